// The simulated application.
#include "simulated_app.h"

#include <algorithm>

#include "lumaret/core/text.h"
#include "lumaret/engine/notation.h"

namespace lumaret::type {
namespace {

using engine::KeyKind;

// A character key's code is this base plus its code point, which keeps it clear of the named
// codes; forward_key_event reverses this for any code not in NAMED_CODES.
constexpr std::uint32_t CHAR_CODE_BASE = 0x10000;
// modifiers_of sets these bits in Modifiers::depressed, and forward_key_event tests them both for
// shortcuts and for the trace notation.
constexpr std::uint32_t CONTROL = 1u << 2;
constexpr std::uint32_t MOD1 = 1u << 3;
constexpr std::uint32_t MOD4 = 1u << 6;

struct NamedCode {
  KeyKind kind;
  std::uint32_t code;
};

// key_code and kind_of both scan this table linearly, so each kind and each code must appear only
// once.
constexpr NamedCode NAMED_CODES[] = {
    {KeyKind::Escape, 1},     {KeyKind::Backspace, 14}, {KeyKind::Tab, 15},    {KeyKind::Enter, 28},
    {KeyKind::Modifier, 42},  {KeyKind::Home, 102},     {KeyKind::Up, 103},    {KeyKind::PageUp, 104},
    {KeyKind::Left, 105},     {KeyKind::Right, 106},    {KeyKind::End, 107},   {KeyKind::Down, 108},
    {KeyKind::PageDown, 109}, {KeyKind::Delete, 111},   {KeyKind::Other, 240},
};

// nullopt means the code belongs to a character key.
std::optional<KeyKind> kind_of(std::uint32_t code) {
  for (const NamedCode& n : NAMED_CODES) {
    if (n.code == code) return n.kind;
  }
  return std::nullopt;
}

// Byte offsets of the character boundary before and after `at`.
std::uint32_t previous_boundary(std::string_view text, std::uint32_t at) {
  // The prefix up to `at` is shortened by one character, which gives the start of the character
  // that ends at `at`.
  return static_cast<std::uint32_t>(core::drop_last_char(text.substr(0, at)).size());
}

std::uint32_t next_boundary(std::string_view text, std::uint32_t at) {
  return static_cast<std::uint32_t>(core::next_boundary(text, at));
}

// The byte offset of character `chars` (the end when the text is shorter).
std::uint32_t offset_of(std::string_view text, std::uint32_t chars) {
  // Walks from the start one character at a time; in "việt", where ệ takes 3 bytes, character 3 is
  // at byte 5, and character 9 stops at the length, 6.
  std::uint32_t at = 0;
  for (std::uint32_t i = 0; i < chars && at < text.size(); ++i)
    at = next_boundary(text, at);
  return at;
}

// Escapes only newline, double quote and backslash; tabs and all other bytes are written as they
// are.
void print_quoted(std::FILE* out, std::string_view text) {
  std::fputc('"', out);
  for (char c : text) {
    if (c == '\n') {
      std::fputs("\\n", out);
    } else if (c == '"' || c == '\\') {
      std::fputc('\\', out);
      std::fputc(c, out);
    } else {
      std::fputc(c, out);
    }
  }
  std::fputc('"', out);
}

}  // namespace

std::uint32_t key_code(const engine::Key& key) {
  // Any kind without an entry in NAMED_CODES falls back to 240, the code the table gives Other.
  if (key.kind == KeyKind::Char) return CHAR_CODE_BASE + static_cast<std::uint32_t>(key.ch);
  for (const NamedCode& n : NAMED_CODES) {
    if (n.kind == key.kind) return n.code;
  }
  return 240;
}

wayland::Modifiers modifiers_of(const engine::KeyInput& k) {
  wayland::Modifiers m;
  if (k.ctrl) m.depressed |= CONTROL;
  if (k.alt) m.depressed |= MOD1;
  if (k.meta) m.depressed |= MOD4;
  return m;
}

void press_key(wayland::Controller& controller, SimulatedApp& app, HeldKey& held,
               const engine::KeyInput& input, std::uint32_t repeats, std::uint32_t& time, std::FILE* trace,
               const std::function<void()>& handled) {
  if (trace) std::fprintf(trace, "key %s\n", engine::to_notation(input).c_str());
  // The press takes the next millisecond and the release below takes another.
  wayland::KeyEvent event{input.key, key_code(input.key), ++time, true, input.ctrl, input.alt, input.meta};
  // The new key means the earlier key was released, so HeldKey forgets that press and the
  // application cannot go on repeating it.
  held.next_key();
  // The modifiers reach the controller before the key, so the key is handled with them already
  // down.
  controller.set_modifiers(modifiers_of(input));
  controller.key(event);
  if (handled) handled();
  if (trace && repeats > 0) std::fprintf(trace, "repeat %u\n", repeats);
  // Checked after the press is handled. When the controller holds the key, it repeats the key
  // itself; otherwise HeldKey replays the last press forwarded to the application, and a key that
  // was consumed gets no repeats.
  const bool repeated_by_input_method = controller.repeat().held().has_value();
  for (std::uint32_t n = 0; n < repeats; ++n) {
    // What the held key does is reported while it is down, unless reports lag: then with the next key.
    if (app.reporting() == Reporting::Immediate) app.report(controller);
    if (repeated_by_input_method) {
      controller.repeat_held_key();
      if (handled) handled();
    } else {
      held.repeat(1, time);
    }
  }
  // The release reuses the press event with a new time; the modifiers are cleared afterwards, so
  // the next key starts with none down.
  event.pressed = false;
  event.time = ++time;
  controller.key(event);
  controller.set_modifiers({});
  // Not at_once: with lagging reports this sends the previous key's state and holds back this
  // key's state.
  app.report(controller);
}

void SimulatedApp::erase_selection() {
  // Cursor and anchor may come in either order; when they are equal, nothing is erased.
  const std::uint32_t from = std::min(cursor_bytes_, anchor_bytes_);
  const std::uint32_t to = std::max(cursor_bytes_, anchor_bytes_);
  text_.erase(from, to - from);
  cursor_bytes_ = anchor_bytes_ = from;
}

void SimulatedApp::insert(std::string_view utf8) {
  // Leaves the cursor collapsed just after the inserted text.
  erase_selection();
  text_.insert(cursor_bytes_, utf8);
  cursor_bytes_ += static_cast<std::uint32_t>(utf8.size());
  anchor_bytes_ = cursor_bytes_;
}

void SimulatedApp::commit(std::string_view text, std::uint32_t) {
  if (trace_) {
    std::fputs("  commit ", trace_);
    print_quoted(trace_, text);
    std::fputc('\n', trace_);
  }
  // A commit replaces any pre-edit; the text goes in at the cursor, over any selection.
  preedit_.clear();
  insert(text);
}

void SimulatedApp::clear_preedit(std::uint32_t) {
  if (trace_ && !preedit_.empty()) std::fputs("  preedit \"\"\n", trace_);
  preedit_.clear();
}

void SimulatedApp::show_preedit(std::string_view text, std::int32_t caret_bytes, std::uint32_t) {
  if (trace_) {
    std::fputs("  preedit ", trace_);
    print_quoted(trace_, text);
    std::fprintf(trace_, " caret %d\n", caret_bytes);
  }
  // The pre-edit is kept apart from text_ and never changes it; the caret position is only traced.
  preedit_ = text;
}

void SimulatedApp::replace_before_cursor(std::uint32_t delete_bytes, std::string_view text, std::uint32_t) {
  if (trace_) {
    std::fprintf(trace_, "  delete %u bytes, commit ", delete_bytes);
    print_quoted(trace_, text);
    std::fputc('\n', trace_);
  }
  preedit_.clear();
  // The deletion is relative to the cursor; a selection is deselected first, as applications do.
  anchor_bytes_ = cursor_bytes_;
  // The deletion stops at the start of the text: with the cursor at 3 and delete_bytes 5, bytes 0
  // to 3 go.
  const std::uint32_t from = cursor_bytes_ >= delete_bytes ? cursor_bytes_ - delete_bytes : 0;
  text_.erase(from, cursor_bytes_ - from);
  cursor_bytes_ = anchor_bytes_ = from;
  insert(text);
}

void SimulatedApp::commit_typed(std::uint32_t delete_bytes, std::string_view text, std::uint32_t) {
  if (trace_) {
    if (delete_bytes > 0) std::fprintf(trace_, "  delete %u bytes\n", delete_bytes);
    if (!text.empty()) {
      std::fputs("  commit ", trace_);
      print_quoted(trace_, text);
      std::fputc('\n', trace_);
    }
  }
  // A pre-edit the application still shows stays: this request does not touch it. Text alone replaces a
  // selection; a deletion is relative to the cursor, and a selection is deselected first.
  if (delete_bytes > 0) {
    // The cursor collapses at the start of the deletion, so insert then erases nothing more; with
    // no deletion, insert replaces the selection.
    const std::uint32_t from = cursor_bytes_ >= delete_bytes ? cursor_bytes_ - delete_bytes : 0;
    text_.erase(from, cursor_bytes_ - from);
    cursor_bytes_ = anchor_bytes_ = from;
  }
  insert(text);
}

void SimulatedApp::forward_key_event(std::uint32_t code, std::uint32_t, bool pressed,
                                     const wayland::Modifiers& modifiers) {
  // Releases do nothing, so each press, including each repeat the application makes through
  // HeldKey, acts once.
  if (!pressed) return;
  // Control, Alt or Super makes the key a shortcut: it is still traced but changes neither text
  // nor cursor.
  const bool held = modifiers.depressed & (CONTROL | MOD1 | MOD4);
  if (trace_) {
    engine::KeyInput input;
    if (const std::optional<KeyKind> kind = kind_of(code)) {
      input.key = {*kind, 0};
    } else {
      input.key = engine::Key::character(static_cast<char32_t>(code - CHAR_CODE_BASE));
    }
    input.ctrl = modifiers.depressed & CONTROL;
    input.alt = modifiers.depressed & MOD1;
    input.meta = modifiers.depressed & MOD4;
    std::fprintf(trace_, "  forward %s\n", engine::to_notation(input).c_str());
  }
  if (held) return;  // shortcuts do nothing to the text here
  const std::optional<KeyKind> kind = kind_of(code);
  if (!kind) {
    // Any code not in the table is taken as a character key, and its code point goes in as UTF-8.
    const char32_t c = static_cast<char32_t>(code - CHAR_CODE_BASE);
    insert(core::to_utf8(std::u32string_view(&c, 1)));
    return;
  }
  switch (*kind) {
    case KeyKind::Backspace:
      // Backspace erases a selection if there is one, otherwise the character before the cursor;
      // at the start of the text it does nothing.
      if (cursor_bytes_ != anchor_bytes_) {
        erase_selection();
      } else if (cursor_bytes_ > 0) {
        const std::uint32_t from = previous_boundary(text_, cursor_bytes_);
        text_.erase(from, cursor_bytes_ - from);
        cursor_bytes_ = anchor_bytes_ = from;
      }
      break;
    case KeyKind::Delete:
      if (cursor_bytes_ != anchor_bytes_) {
        erase_selection();
      } else {
        text_.erase(cursor_bytes_, next_boundary(text_, cursor_bytes_) - cursor_bytes_);
      }
      break;
    case KeyKind::Enter:
      insert("\n");
      break;
    case KeyKind::Tab:
      insert("\t");
      break;
    case KeyKind::Left:
      // With a selection the cursor goes to its start, else one character back.
      cursor_bytes_ = anchor_bytes_ = cursor_bytes_ != anchor_bytes_
                                          ? std::min(cursor_bytes_, anchor_bytes_)
                                          : previous_boundary(text_, cursor_bytes_);
      break;
    // With a selection the cursor moves to the selection's end; otherwise it moves one character
    // forward.
    case KeyKind::Right:
      cursor_bytes_ = anchor_bytes_ = cursor_bytes_ != anchor_bytes_ ? std::max(cursor_bytes_, anchor_bytes_)
                                                                     : next_boundary(text_, cursor_bytes_);
      break;
    // Home and End go to the start and end of the whole text, and both collapse a selection.
    case KeyKind::Home:
      cursor_bytes_ = anchor_bytes_ = 0;
      break;
    case KeyKind::End:
      cursor_bytes_ = anchor_bytes_ = static_cast<std::uint32_t>(text_.size());
      break;
    // Up, Down, PageUp, PageDown, Escape, Shift and Other change nothing.
    default:
      break;
  }
}

// A pending pre-edit stays: the application shows it at the cursor, wherever the cursor goes.
void SimulatedApp::click(std::uint32_t chars) {
  cursor_bytes_ = anchor_bytes_ = offset_of(text_, chars);
}

void SimulatedApp::select(std::uint32_t from_chars, std::uint32_t to_chars) {
  // <select:5,2> puts the cursor before character 2 and the anchor before character 5.
  anchor_bytes_ = offset_of(text_, from_chars);
  cursor_bytes_ = offset_of(text_, to_chars);
}

void SimulatedApp::send(wayland::Controller& controller, const State& s) {
  // A state the controller already heard is not sent again, so a key that changed nothing causes
  // no surrounding_text and no done.
  if (reported_ == s) return;
  reported_ = s;
  // The offsets are bytes into the whole text; the pre-edit is never part of the report.
  controller.surrounding_text(s.text, s.cursor_bytes, s.anchor_bytes);
  controller.done();
}

void SimulatedApp::report(wayland::Controller& controller, bool at_once) {
  // With Never, held_ and reported_ stay empty for good.
  if (reporting_ == Reporting::Never) return;
  if (reporting_ == Reporting::Immediate || at_once) {
    // A held lagging state goes first, so the controller still sees the states in order before it
    // catches up.
    if (held_) send(controller, *std::exchange(held_, std::nullopt));
    send(controller, state());
    return;
  }
  // Lagging: what the previous key did arrives now; what this key did waits for the next one.
  if (held_) send(controller, *held_);
  // The state held back until the next report is this key's state.
  held_ = state();
}

void SimulatedApp::clear() {
  text_.clear();
  preedit_.clear();
  cursor_bytes_ = anchor_bytes_ = 0;
  // Forgetting reported_ makes the next report get through even when it equals the last state
  // sent; dropping held_ keeps an old session's state out of the new one.
  reported_.reset();
  held_.reset();
}

}  // namespace lumaret::type
