// Writes the benchmark text as Telex key lines for lumaret-type, repeated until at least N keys
// (default 1,000,000): `lumaret-telex-input [N] > keys.txt`. Letters are rebuilt into the keys that type
// them; everything else is typed as it is.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "lumaret/core/rules.h"
#include "lumaret/core/text.h"
#include "lumaret/core/transform.h"
#include "sentences.h"

int main(int argc, char** argv) {
  using namespace lumaret;
  const std::size_t wanted = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const std::string text = bench::read_sentences();
  const core::ComposeOptions opts{.tone_style = core::ToneStyle::New, .spell_check = true};
  const std::vector<core::TypedPiece> pieces = core::typed_pieces(text, core::TELEX, opts);
  std::string out;
  std::size_t keys = 0;
  while (keys < wanted) {
    bool after_word = false;  // a word and the character after it are typed together
    for (const core::TypedPiece& piece : pieces) {
      if (keys >= wanted && !after_word) break;
      after_word = piece.word;
      if (piece.word) {
        out += piece.keys ? core::to_utf8(*piece.keys) : piece.text;
        keys += piece.keys ? piece.keys->size() : core::count_chars(piece.text);
        continue;
      }
      out += piece.c == U'<' ? std::string_view("<lt>") : std::string_view(piece.text);
      if (piece.c != U'\n') ++keys;
    }
    if (!out.empty() && out.back() != '\n') out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fprintf(stderr, "%zu keys\n", keys);
  return 0;
}
