// The composer's steps: the letters of a word, its state after each key, and the one step that applies a
// key to that state. The composer (transform.h) keeps one state per key; its tests and the fuzzer look
// inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "lumaret/core/fixed_vector.h"
#include "lumaret/core/rules.h"
#include "lumaret/syllable/letters.h"
#include "lumaret/syllable/spelling.h"

namespace lumaret::core {

using syllable::Status;
using syllable::ToneStyle;

struct ComposeOptions;
struct TransformResult;

// Only the first 24 keys of a word are stepped; each adds at most one letter, the quick-Telex doubling one
// more.
inline constexpr std::size_t MAX_STEPPED_KEYS = 24;
inline constexpr std::size_t MAX_LETTERS = 32;

struct Letter {
  char32_t base = 0;  // lowercase: "a" for ấ, "d" for đ, "u" for ư
  bool upper = false;
  bool from_shortcut = false;  // typed whole by a w-letter or bracket key
  bool horn_o_only = false;    // this u before a horned o that ends the word shows no horn (thuở)
  std::optional<Mark> mark;

  // The key as a plain letter: lowercased by the simple mapping, with its case in `upper`.
  static Letter literal(char32_t key);

  friend bool operator==(const Letter&, const Letter&) = default;
};

using Letters = FixedVector<Letter, MAX_LETTERS>;
using WordText = FixedText<MAX_LETTERS>;

// The word after some number of keys. The composer keeps one per key.
struct WordState {
  FixedVector<char32_t, 8> undone_keys;  // mark keys undone in this word: plain letters from now on
  std::uint8_t stroke_index = 0;         // where a free stroke was accepted
  std::optional<char32_t> last_undo_key;
  std::optional<char32_t> prev_key;
  Letters letters;
  bool undone = false;       // a repeated key undid a tone or a mark
  bool literal = false;      // every further key is a plain letter
  bool transformed = false;  // a tone, mark, expansion or whole-letter key took effect
  bool free_stroke = false;  // a stroke stood with no vowel beside it, accepted without spelling check
  Tone tone = Tone::Level;
};

// One letter as it is rendered: ưo shows as ươ, and thuở's u drops its horn.
struct DisplayItem {
  char32_t base = 0;
  std::optional<Mark> mark;
  bool upper = false;
};
using Display = FixedVector<DisplayItem, MAX_LETTERS>;

// The letters where the nucleus starts and ends; empty when no vowel follows the onset.
struct ClusterSpan {
  std::size_t start = 0;
  std::size_t end = 0;
};

Display display(const Letters& letters);
WordText toneless_lower(const Letters& letters);
ClusterSpan cluster_span(const Letters& letters);
Status status(const Letters& letters, Tone tone, bool allow_coda_k);

// Applies one key to the word: a tone, a mark, an undo, an expansion, a whole letter, or a plain letter.
void step(WordState& state, char32_t key, const InputMethodSpec& method, const ComposeOptions& opts);

// The text of a snapshot, its spelling status, and whether the raw keys should be given back instead.
TransformResult result(const WordState& state, std::u32string_view raw, const ComposeOptions& opts,
                       bool at_word_end);

}  // namespace lumaret::core
