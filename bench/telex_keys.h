// The benchmarks' text as the keys a user types for it in Telex: the letters of each word become the keys
// that type it, everything else is typed as it is, and a line end is Enter.
#pragma once

#include <string>
#include <vector>

#include "lumaret/core/rules.h"
#include "lumaret/core/transform.h"
#include "lumaret/engine/session.h"
#include "sentences.h"

namespace lumaret::bench {

inline std::vector<engine::KeyInput> telex_stream() {
  using engine::Key;
  using engine::KeyInput;
  const core::ComposeOptions opts{.tone_style = core::ToneStyle::New, .spell_check = true};
  const std::string text = read_sentences();
  std::vector<KeyInput> keys;
  for (const core::TypedPiece& piece : core::typed_pieces(text, core::TELEX, opts)) {
    if (piece.word) {
      for (char32_t k : piece.keys.value_or(std::u32string()))
        keys.push_back({Key::character(k)});
    } else {
      keys.push_back(piece.c == U'\n' ? KeyInput{Key{engine::KeyKind::Enter, 0}}
                                      : KeyInput{Key::character(piece.c)});
    }
  }
  return keys;
}

}  // namespace lumaret::bench
