// Composing one word from keystrokes: letters with marks and one tone, and the text the word shows.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumaret/core/rules.h"
#include "lumaret/core/step.h"
#include "lumaret/syllable/spelling.h"

namespace lumaret::core {

// What the user chose about typing, besides the method.
struct ComposeOptions {
  ToneStyle tone_style = ToneStyle::Old;
  bool spell_check = false;   // marks, tones and w-letters must keep the word spellable
  bool w_as_u = false;        // w types ư
  bool bracket_keys = false;  // [ types ơ, ] types ư
  bool quick_telex = false;   // cc -> ch, nn -> ng, ...
  bool allow_coda_k = false;  // k is a final consonant
};

// What a word shows after its keys.
struct TransformResult {
  std::string text;          // UTF-8: the word to show or commit
  std::string literal_text;  // equal to text when an undo turned the word into literal typing, else empty
  bool is_raw = false;       // text is the raw keys, restored because the word cannot be Vietnamese
  Status status = Status::Incomplete;

  friend bool operator==(const TransformResult&, const TransformResult&) = default;
};

// With digit keys, a doubled digit types one digit (a11 -> a1) and two trailing tone digits stay as typed.
std::optional<std::string> vni_literal(std::u32string_view raw, bool digit_keys);

// The keys of one word under composition, and a snapshot per stepped key.
class Composer {
 public:
  static Composer with_raw(const InputMethodSpec& method, const ComposeOptions& opts,
                           std::u32string_view keys);

  void push(char32_t key);
  TransformResult result(bool at_word_end) const;
  // Starts the word again from `keys` under the given method and options, keeping the buffers: a session
  // types every word with one composer and allocates nothing once it has seen its longest word.
  void restart(const InputMethodSpec& method, const ComposeOptions& opts, std::u32string_view keys);

  std::u32string_view raw() const { return raw_; }
  std::span<const WordState> states() const { return states_; }
  const InputMethodSpec& spec() const { return *spec_; }
  const ComposeOptions& opts() const { return opts_; }

 private:
  Composer(const InputMethodSpec& method, const ComposeOptions& opts);

  std::u32string raw_;
  std::vector<WordState> states_;  // never empty: the empty word, then one per stepped key
  const InputMethodSpec* spec_;
  ComposeOptions opts_;
};

// The keys that type `word` (UTF-8) again under the method, checked by typing them; nothing when none do.
std::optional<std::u32string> rebuild(std::string_view word, const InputMethodSpec& method,
                                      const ComposeOptions& opts);

// A piece of text as it is typed: a word (letters and combining marks) with the keys that type it again, or
// one character between words.
struct TypedPiece {
  std::string text;  // UTF-8: the word, or the character
  bool word = false;
  std::optional<std::u32string> keys;  // a word's keys; nothing for a character or a word no keys type
  char32_t c = 0;                      // the character between words
};

// The words of UTF-8 text, each with its keys under the method, and the characters between them, in order;
// ill-formed bytes are left out. For tools that type a whole text.
std::vector<TypedPiece> typed_pieces(std::string_view text, const InputMethodSpec& method,
                                     const ComposeOptions& opts);

}  // namespace lumaret::core
