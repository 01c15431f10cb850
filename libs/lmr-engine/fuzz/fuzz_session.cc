// Arbitrary key sequences through a session typing into a simple text field: characters, named keys,
// modifiers, field-kind changes, switches, clicks and a field that stops reporting its text.
// Checks that a pre-edit caret stays inside its text, that a replacement never deletes more than the word
// standing before the cursor, and that nothing is pending after a word end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "lumaret/core/text.h"
#include "lumaret/engine/defaults.h"
#include "lumaret/engine/session.h"

namespace {

using namespace lumaret::engine;
using lumaret::core::count_chars;
using lumaret::core::to_chars;
using lumaret::core::to_utf8;

// The application's text field as the session sees it: the text as characters, the cursor as an
// index into it, whether it reports its text, whether a forwarded key is still unanswered, and the
// settings the session's store starts from.
struct Field {
  std::u32string text;
  std::size_t cursor = 0;
  bool reports = true;
  bool awaiting = false;
  Config config;
};

class Surrounding final : public SurroundingText {
 public:
  explicit Surrounding(Field& f) : field_(f) {}
  // Returns at most `max_chars` characters ending at the cursor: with the cursor at 5 and
  // `max_chars` 3, `from` is 2 and characters 2 to 4 come back. A field that stops reporting gives
  // nothing.
  std::optional<std::string> before_cursor(std::uint32_t max_chars) override {
    if (!field_.reports) return std::nullopt;
    const std::size_t from = field_.cursor > max_chars ? field_.cursor - max_chars : 0;
    return to_utf8(std::u32string_view(field_.text).substr(from, field_.cursor - from));
  }
  bool awaiting_answer() const override { return field_.awaiting; }

 private:
  Field& field_;
};

// Aborts so that the fuzzer records the input as a crash, with the broken rule printed first.
void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Characters of the word that stands right before the cursor.
std::size_t word_before_cursor(const Field& f) {
  // Counts back from the cursor until a space or a newline. Only these two separate words here, so
  // in "ab cd" with the cursor at 5 the result is 2, while "a,b" counts 3.
  std::size_t n = 0;
  while (n < f.cursor && f.text[f.cursor - n - 1] != U' ' && f.text[f.cursor - n - 1] != U'\n')
    ++n;
  return n;
}

// UTF-8 that does not convert inserts nothing. The cursor ends after the inserted characters.
void insert(Field& f, std::string_view utf8) {
  const std::u32string chars = to_chars(utf8).value_or(std::u32string());
  f.text.insert(f.cursor, chars);
  f.cursor += chars.size();
}

// The application's own handling of a key sent on to it. A character with Control, Alt or Meta
// types nothing. Backspace and Left at the start, Right at the end, and every other named key
// leave the field unchanged.
void press(Field& f, const KeyInput& k) {
  if (k.key.kind == KeyKind::Char && !k.ctrl && !k.alt && !k.meta) {
    f.text.insert(f.cursor++, 1, k.key.ch);
  } else if (k.key.kind == KeyKind::Backspace && f.cursor > 0) {
    f.text.erase(--f.cursor, 1);
  } else if (k.key.kind == KeyKind::Enter) {
    f.text.insert(f.cursor++, 1, U'\n');
  } else if (k.key.kind == KeyKind::Left && f.cursor > 0) {
    --f.cursor;
  } else if (k.key.kind == KeyKind::Right && f.cursor < f.text.size()) {
    ++f.cursor;
  }
}

// Checks the action against the rules, then mirrors it on the field. A pre-edit changes nothing in
// the field. A Pass sends the key on.
void apply(Field& f, const Action& a, const KeyInput* key, std::size_t standing_chars) {
  if (const auto* p = std::get_if<action::Preedit>(&a)) {
    if (p->cursor_chars > count_chars(p->text)) fail("pre-edit caret beyond its text");
  } else if (const auto* r = std::get_if<action::Replace>(&a)) {
    if (r->delete_chars > standing_chars) fail("replacement deletes more than the word in place");
    // The deletion is limited to the cursor, so the erase stays inside the text even when fewer
    // characters stand before it.
    const std::size_t n = std::min<std::size_t>(r->delete_chars, f.cursor);
    f.text.erase(f.cursor - n, n);
    f.cursor -= n;
    insert(f, r->text);
    if (r->forward && key) press(f, *key);
  } else if (const auto* c = std::get_if<action::Commit>(&a)) {
    insert(f, c->text);
    if (c->forward && key) press(f, *key);
  } else if (key) {
    press(f, *key);
  }
}

// The literal ends in a null character, which the alphabet view leaves out by taking one character
// fewer.
constexpr char32_t LETTERS[] = U"abcdeghiklmnopqrstuvwxyzADEOUW0123456789[]^(+~`'?.-/@ ,!\"";
// Backspace is listed twice, so two of the ten named-key bytes press it.
constexpr KeyKind NAMED[] = {KeyKind::Backspace, KeyKind::Enter,    KeyKind::Escape, KeyKind::Left,
                             KeyKind::Right,     KeyKind::Home,     KeyKind::Tab,    KeyKind::Modifier,
                             KeyKind::Other,     KeyKind::Backspace};
constexpr const char* METHODS[] = {"telex", "simple_telex", "vni", "viqr"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first two bytes hold the settings; each byte after them is one event.
  if (size < 2) return 0;
  Field field;
  Config& c = field.config;
  c = Config::defaults();
  c.input_method = METHODS[data[0] & 3];
  c.auto_capitalize = data[0] & 4;
  c.smart_caps = data[0] & 8;
  c.unicode_form = (data[0] & 16) ? UnicodeForm::Nfd : UnicodeForm::Nfc;
  c.macro_digits = data[0] & 32;
  // Spell check, restore after space and editing the previous word are on when their bit is clear.
  c.spell_check = !(data[0] & 64);
  c.bracket_keys = data[0] & 128;
  c.w_as_u = data[1] & 1;
  c.quick_telex = data[1] & 2;
  c.restore_after_space = !(data[1] & 4);
  c.edit_previous_word = !(data[1] & 8);
  if (data[1] & 16) c.macros = {{"ko", "không"}, {"dd", "đã"}, {"k2", "Không"}, {"vn", "Việt Nam"}};
  field.reports = !(data[1] & 32);

  ImeSession session(Ports{std::make_unique<MemoryConfigStore>(field.config),
                           std::make_unique<StaticAppContext>(), std::make_unique<Surrounding>(field),
                           std::make_unique<SharedWordLists>()});
  for (std::size_t i = 2; i < size; ++i) {
    const std::uint8_t b = data[i];
    // In a password, number or e-mail field the session lets every key through and keeps its word.
    const FieldKind kind = session.field_kind();
    const bool enabled = !is_disabled(kind);
    const std::size_t standing =
        session.in_place() ? count_chars(session.shown()) : word_before_cursor(field);
    // Byte ranges: below 160 a character, 160 to 199 a named key, 200 to 207 a field kind, 208 to
    // 215 a switch or flush, 216 to 223 a reload or focus change, 224 to 247 a click, 248 and up a
    // flip of `awaiting`.
    if (b < 160) {
      // Printable keys of the alphabet stand for themselves, so seeds read as typed text.
      const std::u32string_view alphabet(LETTERS, std::size(LETTERS) - 1);
      // 'f' is not in the alphabet, so byte 102 maps to index 102 % 57 = 45, which is '~'.
      const char32_t ch = alphabet.find(static_cast<char32_t>(b)) != std::u32string_view::npos
                              ? static_cast<char32_t>(b)
                              : alphabet[b % alphabet.size()];
      KeyInput k{Key::character(ch)};
      // Bytes 150 to 154 add Control and bytes 155 to 159 add Alt; either one ends the word.
      k.ctrl = b >= 150 && b < 155;
      k.alt = b >= 155;
      const Action a = session.process_key(k);
      // The bound is the larger of the two counts, so the key may replace either the word the
      // session edits in place or the word standing in the field.
      apply(field, a, &k, std::max(standing, word_before_cursor(field)));
      const bool ends = k.key.ch == U' ' || k.key.ch == U',' || k.key.ch == U'!' || k.ctrl || k.alt;
      // Skipped in disabled fields, where the session keeps its word.
      if (enabled && (ends || std::holds_alternative<action::Commit>(a)) && session.composing()) {
        fail("a word is pending after its end");
      }
    } else if (b < 200) {
      const KeyInput k{Key{NAMED[b % std::size(NAMED)], 0}};
      const Action a = session.process_key(k);
      apply(field, a, &k, std::max(standing, word_before_cursor(field)));
      // Backspace, Right, Home and the other named keys are not treated as word ends.
      const bool ends = k.key.kind == KeyKind::Enter || k.key.kind == KeyKind::Escape ||
                        k.key.kind == KeyKind::Left || k.key.kind == KeyKind::Tab;
      if (enabled && (ends || std::holds_alternative<action::Commit>(a)) && session.composing()) {
        fail("a word is pending after its end");
      }
    } else if (b < 208) {
      // Modulo 6 covers all six field kinds.
      session.set_field_kind(static_cast<FieldKind>(b % 6));
    } else if (b < 216) {
      // Odd bytes switch Vietnamese input and even bytes flush. No key goes with either action.
      const Action a = b & 1 ? session.toggle_vietnamese() : session.flush();
      apply(field, a, nullptr, standing);
      if (session.composing()) fail("a word is pending after a switch");
    } else if (b < 224) {
      const Action a = b & 1 ? session.reload_config() : session.focus_changed(std::nullopt);
      apply(field, a, nullptr, standing);
      if (session.composing()) fail("a word is pending after a switch");
    } else if (b < 248) {
      // Moves the cursor to any position from 0 to the text's length without telling the session.
      // A text of more than 23 characters is reached only up to position 23.
      field.cursor = field.text.empty() ? 0 : (b - 224u) % (field.text.size() + 1);  // a click
    } else {
      field.awaiting = !field.awaiting;
    }
  }
  return 0;
}
