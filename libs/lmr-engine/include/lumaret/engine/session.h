// The engine session: one key in, one action out. It keeps the word being typed, asks the composer what
// the keys spell, and decides whether to show it, commit it, or edit a word that already stands in the
// application.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lumaret/core/transform.h"
#include "lumaret/engine/ports.h"

namespace lumaret::engine {

enum class KeyKind : std::uint8_t {
  Char = 0,
  Backspace = 1,
  Enter = 2,
  Escape = 3,
  Tab = 4,
  Left = 5,
  Right = 6,
  Up = 7,
  Down = 8,
  Home = 9,
  End = 10,
  Delete = 11,
  PageUp = 12,
  PageDown = 13,
  Modifier = 14,  // Shift, Control, ... pressed on its own
  Other = 15,     // any other key that produces no text
};

// A key as the engine sees it; `ch` is the text a Char key produces.
struct Key {
  KeyKind kind = KeyKind::Other;
  char32_t ch = 0;

  static constexpr Key character(char32_t c) { return {KeyKind::Char, c}; }
  friend bool operator==(const Key&, const Key&) = default;
};

// "Backspace", "PageDown", or "Char('a')".
std::string to_string(const Key& key);

// One key press. Shift shows only in the character of a Char key.
struct KeyInput {
  Key key;
  bool ctrl = false;
  bool alt = false;
  bool meta = false;
};

namespace action {
// Nothing visible happened; the key goes to the application unchanged.
struct Pass {
  friend bool operator==(const Pass&, const Pass&) = default;
};
// Show `text` as pre-edit with the caret after `cursor_chars` characters.
struct Preedit {
  std::string text;
  std::uint32_t cursor_chars = 0;
  friend bool operator==(const Preedit&, const Preedit&) = default;
};
// Delete `delete_chars` characters before the cursor, insert `text`, then send the key on when `forward`.
struct Replace {
  std::string text;
  std::uint32_t delete_chars = 0;
  bool forward = false;
  friend bool operator==(const Replace&, const Replace&) = default;
};
// End any pre-edit and commit `text`, then send the key on when `forward`.
struct Commit {
  std::string text;
  bool forward = false;
  friend bool operator==(const Commit&, const Commit&) = default;
};
}  // namespace action

// Every text in an action is already in the configured normalisation form.
using Action = std::variant<action::Pass, action::Preedit, action::Replace, action::Commit>;

// A readable form of an action, for logs and test failures.
std::string to_string(const Action& action);

// The session's outside services. The session owns them for its whole life.
struct Ports {
  std::unique_ptr<ConfigStore> config;
  std::unique_ptr<AppContext> app;
  std::unique_ptr<SurroundingText> surrounding;
  std::unique_ptr<Dictionary> dictionary;
};

// The word committed last by a word end, for taking it up again on Backspace.
struct LastWord {
  std::u32string raw;
  std::string text;
  bool literal = false;
};

// The word being typed. Empty keys mean no word: the default value is the state between words.
struct Word {
  // The word already stands in the application's text and is edited there.
  struct InPlace {
    std::string text;      // what it read there when it was taken up (or last shortened)
    std::size_t keys = 0;  // the keys that typed that text; the keys after them were typed since
  };
  // The word is shown as typed: `base` followed by the keys from `keys` on. The text it showed when it
  // turned literal stays what it shows and commits.
  struct Literal {
    std::string base;
    std::size_t keys = 0;
  };

  std::u32string raw;     // the keys, as typed
  std::string text;       // the word as last shown, before normalisation
  bool composed = false;  // the session's composer holds what the keys compose to, while its keys are `raw`
  std::optional<InPlace> in_place;
  std::optional<Literal> literal;
  // The composer gave the word back as typed after a key typed twice (an undo): a Backspace composes it
  // again.
  bool undone_literal = false;
};

// Where the text stands between sentences, for automatic capitals.
struct Sentence {
  bool capitalize_next = false;  // the next word's first letter is made uppercase
  bool ended = false;            // a sentence-ending mark was typed; the next blank is awaited
};

// `text` in normalisation form C or D. Pure ASCII is returned as it is.
std::string out(UnicodeForm form, std::string_view text);

class ImeSession {
 public:
  // Loads the configuration and resolves the focused application's profile and on/off state.
  explicit ImeSession(Ports ports);

  Action process_key(const KeyInput& input);

  // Forgets the current word; keeps settings, the last word and the capitalisation state.
  void reset();
  // Ends the pending word without a boundary: commits it unless it already stands in the application.
  Action flush();
  // The user put the cursor elsewhere while a word was pending: the word ends as `flush` ends it, and the
  // next key starts a new word instead of taking up the one now before the cursor.
  Action end_word_moved();
  // A different application or field has the focus: its profile and on/off state apply.
  Action focus_changed(std::optional<std::string_view> app_id);
  // The user's switch: Vietnamese input on or off, remembered per application when one is known.
  Action toggle_vietnamese();
  // The configuration file changed: read it again.
  Action reload_config();

  std::string out(std::string_view text) const { return engine::out(config_.unicode_form, text); }

  const Config& config() const { return config_; }
  const AppProfile& profile() const { return profile_; }
  bool vietnamese() const { return vietnamese_; }
  FieldKind field_kind() const { return field_kind_; }
  void set_field_kind(FieldKind kind) { field_kind_ = kind; }
  // The current word as last shown, before normalisation; empty when no word is being typed.
  std::string_view text() const { return word_.text; }
  // The current word as the application shows it (in output form); empty when no word is being typed.
  std::string shown() const { return out(word_.text); }
  bool composing() const { return !word_.raw.empty(); }
  // The current word already stands in the application's text and is edited there.
  bool in_place() const { return word_.in_place.has_value(); }
  // The focus is on a terminal: a terminal field, or an application known as a terminal.
  bool in_terminal() const { return field_kind_ == FieldKind::Terminal || terminal_app_; }
  const std::optional<LastWord>& last_word() const { return last_word_; }

 private:
  bool capitalizes() const;  // whether a sentence start gets an automatic capital here
  Action letter(char32_t c);
  Action separator(char32_t c);
  Action escape();
  Action boundary_passthrough();
  // After a key that ends a line or moves the cursor: what was committed last no longer leads into
  // the next word.
  void end_context(KeyKind kind);
  Action word_end(std::optional<char32_t> boundary);
  bool english_restore(std::string_view composed, std::optional<char32_t> boundary) const;
  Action finish(std::string_view final_text, std::optional<char32_t> boundary, bool forward);
  Action backspace();
  Action show_after_backspace(bool keep_in_place);
  Action show(std::string t);
  std::string compute(bool at_word_end);
  bool is_word_char(char32_t c) const;
  bool take_up_previous_word();
  bool doubled_key_since_take_up() const;
  // Smart capitals show these keys as typed.
  bool keeps_capitals(std::u32string_view keys) const;
  // The keys that type `word` back exactly as it reads, smart capitals included; nothing when none do.
  std::optional<std::u32string> keys_for(std::string_view word) const;
  bool still_in_application(std::string_view word, bool allow_extra_char) const;
  void set_literal(std::string base, std::size_t keys);
  std::optional<std::string> macro_text(std::string_view source, std::string_view lookup) const;
  // What was committed last, of which only the last character matters (a link or path goes on).
  void append_tail(std::string_view text);
  void remember_last_word();
  void forget_last_word();
  const core::InputMethodSpec& im() const;
  core::ComposeOptions opt() const;

  Config config_;
  Word word_;
  Sentence sentence_;
  char32_t tail_last_ = 0;   // the last character committed or typed between words; 0 for none
  core::Composer composer_;  // one for every word, so that its buffers are reused
  AppProfile profile_;
  std::optional<LastWord> last_word_;
  LastWord spare_last_word_;  // the buffers of a forgotten last word, for the next one
  Ports ports_;
  bool vietnamese_ = true;
  FieldKind field_kind_ = FieldKind::Normal;
  bool terminal_app_ = false;     // the focused application is a terminal
  bool new_word_next_ = false;    // the next key starts a new word (set by `end_word_moved`)
  bool starts_new_word_ = false;  // the key being handled starts a new word
};

}  // namespace lumaret::engine
