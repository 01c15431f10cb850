// A whole document typed as one session: the sentences file in Telex, the sentences joined by ". ",
// ".<Enter>", ":<Enter>" and "<Tab>" in turn, typed by `lumaret-type --continuous`. Every word must come
// out as it does when its sentence is typed on its own line: what was typed before, on another line or
// before a tab, changes no word. Prints the counts, with the first few words that differ; also how many
// words, typed either way, differ from the text (keys such as "EOF" make Vietnamese in Telex).
//   lumaret-document-check LUMARET_TYPE SENTENCES_FILE
// Exit status: 0 when every word is exact, 1 when one is not, 77 (skipped) without the sentences file.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lumaret/core/rules.h"
#include "lumaret/core/text.h"
#include "lumaret/core/transform.h"

namespace {

using namespace lumaret;

struct Document {
  std::vector<std::string> lines;  // each sentence's keys
  std::string text;                // the sentences joined
};

struct Join {
  std::string_view keys;       // a line break is the Enter that --continuous types between lines
  std::string_view text;       // what the join puts in the field
  std::string_view line_keys;  // typed at the end of the sentence's own line, when typed one a line
  bool enter;                  // the join ends a line
};
constexpr Join JOINS[] = {{". ", ". ", ". ", false},
                          {".\n", ".\n", ".", true},
                          {":\n", ":\n", ":", true},
                          {"<Tab>", "\t", "<Tab>", false}};

// Letters are typed as the keys that make them; everything else as itself.
void append_keys(std::string& keys, std::string_view sentence) {
  const core::ComposeOptions options{.tone_style = core::ToneStyle::New, .spell_check = true};
  for (const core::TypedPiece& piece : core::typed_pieces(sentence, core::TELEX, options)) {
    if (piece.word) {
      keys += piece.keys ? core::to_utf8(*piece.keys) : piece.text;
    } else {
      keys += piece.c == U'<' ? std::string_view("<lt>") : std::string_view(piece.text);
    }
  }
}

Document document_of(std::string_view text) {
  Document d;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view sentence = text.substr(at, end - at);
    at = end + 1;
    if (sentence.empty()) continue;
    if (!d.lines.empty()) d.text += JOINS[(d.lines.size() - 1) % std::size(JOINS)].text;
    d.text += sentence;
    append_keys(d.lines.emplace_back(), sentence);
  }
  return d;
}

// The sentences' keys joined into one document, or one sentence a line.
std::string keys_of(const Document& d, bool joined) {
  std::string keys;
  for (std::size_t i = 0; i < d.lines.size(); ++i) {
    if (i > 0 && joined) keys += JOINS[(i - 1) % std::size(JOINS)].keys;
    keys += d.lines[i];
    // Typed one a line, each sentence ends as it does in the document, without the line break.
    if (!joined && i + 1 < d.lines.size()) keys += std::string(JOINS[i % std::size(JOINS)].line_keys) + "\n";
  }
  return keys + "\n";
}

std::string unescape(std::string_view line) {
  std::string text;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      const char c = line[++i];
      text += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      text += line[i];
    }
  }
  return text;
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs lumaret-type with `options` on `keys`; its output lines, or nothing when it fails.
std::optional<std::vector<std::string>> type(const char* tool, const std::string& options,
                                             const std::string& keys) {
  char path[] = "/tmp/lumaret-document-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  std::ofstream(path, std::ios::binary) << keys;
  const std::string command = std::string(tool) + " " + options + " < " + path;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[1 << 16];
  for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.append(buffer, n);
  const int status = pipe ? ::pclose(pipe) : -1;
  std::remove(path);
  if (status != 0) return std::nullopt;
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    lines.push_back(unescape(line));
  return lines;
}

std::size_t words_differing(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::size_t n = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    n += a[i] != b[i];
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s LUMARET_TYPE SENTENCES_FILE\n", argv[0]);
    return 2;
  }
  const std::string sentences = read_file(argv[2]);
  if (sentences.empty()) {
    std::printf("no sentences file at %s: skipped\n", argv[2]);
    return 77;
  }
  const Document d = document_of(sentences);
  const std::optional<std::vector<std::string>> one_by_one = type(argv[1], "", keys_of(d, false));
  const std::string document_keys = keys_of(d, true);
  const std::optional<std::vector<std::string>> document = type(argv[1], "--continuous", document_keys);
  if (!one_by_one || one_by_one->size() != d.lines.size() || !document || document->size() != 1) {
    std::printf("lumaret-type failed\n");
    return 1;
  }
  std::string expected;
  for (std::size_t i = 0; i < one_by_one->size(); ++i) {
    expected += (*one_by_one)[i];
    if (i + 1 < one_by_one->size() && JOINS[i % std::size(JOINS)].enter) expected += '\n';
  }

  const std::vector<std::string> want = words_of(expected);
  const std::vector<std::string> got = words_of(document->front());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    const std::string w = i < want.size() ? want[i] : "", g = i < got.size() ? got[i] : "";
    if (w == g) continue;
    if (++wrong <= 10) std::printf("word %zu: want \"%s\", got \"%s\"\n", i + 1, w.c_str(), g.c_str());
  }
  const std::vector<std::string> source = words_of(d.text);
  std::printf(
      "%zu keys, %zu sentences, %zu words typed as one document: %zu differ from the sentences typed "
      "one a line%s\n",
      static_cast<std::size_t>(core::count_chars(document_keys)), d.lines.size(), want.size(), wrong,
      document->front() == expected ? "; the text is exact" : "");
  std::printf("words that differ from the text typed either way (keys that make other words): %zu\n",
              words_differing(source, want));
  return wrong == 0 && document->front() == expected ? 0 : 1;
}
