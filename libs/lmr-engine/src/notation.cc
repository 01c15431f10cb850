// Keys written as text.
#include "lumaret/engine/notation.h"

#include <algorithm>
#include <optional>

#include "lumaret/core/text.h"

namespace lumaret::engine {
namespace {

// Each kind appears once here, so the table serves both ways: parse_key looks keys up by name and
// to_notation by kind.
struct NamedKey {
  std::string_view name;
  KeyKind kind;
};

constexpr NamedKey NAMED_KEYS[] = {
    {"BS", KeyKind::Backspace},  {"Enter", KeyKind::Enter},    {"Esc", KeyKind::Escape},
    {"Tab", KeyKind::Tab},       {"Left", KeyKind::Left},      {"Right", KeyKind::Right},
    {"Up", KeyKind::Up},         {"Down", KeyKind::Down},      {"Home", KeyKind::Home},
    {"End", KeyKind::End},       {"Del", KeyKind::Delete},     {"PgUp", KeyKind::PageUp},
    {"PgDn", KeyKind::PageDown}, {"Shift", KeyKind::Modifier},
};

std::optional<Key> named_key(std::string_view name) {
  // "<" itself opens a bracketed name, so the character is written <lt>.
  if (name == "lt") return Key::character(U'<');
  for (const NamedKey& k : NAMED_KEYS) {
    // Named keys carry no character; ch stays 0.
    if (k.name == name) return Key{k.kind, 0};
  }
  return std::nullopt;
}

// The single character that makes up all of `text`, if it is one.
std::optional<char32_t> single_char(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t at = 0;
  const std::optional<char32_t> c = core::next_char(text, at);
  // A position short of the end means more than one character, so nothing is returned.
  if (at != text.size()) return std::nullopt;
  return c;
}

}  // namespace

std::variant<ParsedKey, NotationError> parse_key(std::string_view text) {
  // Columns here are always 1; parse_keys rewrites them to the position of this key in its whole
  // text.
  if (text.empty()) return NotationError{1, "thiếu phím"};
  if (text[0] != '<') {
    std::size_t at = 0;
    const std::optional<char32_t> c = core::next_char(text, at);
    if (!c) return NotationError{1, "không phải UTF-8"};
    // Text not starting with "<" is one plain character; the bytes consumed are its UTF-8 length,
    // 2 for "ê".
    return ParsedKey{{Key::character(*c)}, at};
  }
  KeyInput input;
  std::size_t at = 1;
  // Modifier prefixes repeat in any order: "<C-A-x>" sets ctrl and alt and leaves at at 5. The
  // bound keeps a byte after the dash for the name.
  while (at + 2 < text.size() && text[at + 1] == '-' &&
         (text[at] == 'C' || text[at] == 'A' || text[at] == 'M')) {
    (text[at] == 'C' ? input.ctrl : text[at] == 'A' ? input.alt : input.meta) = true;
    at += 2;
  }
  // The name or character runs to the next ">" after its first byte, so <C->> is Control with ">".
  const std::size_t close = text.find('>', at + 1);
  if (close == std::string_view::npos) return NotationError{1, "thiếu '>'"};
  const std::string_view inner = text.substr(at, close - at);
  if (const std::optional<Key> named = named_key(inner)) {
    input.key = *named;
  } else if (const std::optional<char32_t> c = single_char(inner);
             c && (input.ctrl || input.alt || input.meta)) {
    input.key = Key::character(*c);
  } else {
    return NotationError{1, "phím không rõ <" + std::string(inner) + ">"};
  }
  // The bytes consumed include the closing ">".
  return ParsedKey{input, close + 1};
}

std::variant<std::vector<KeyInput>, NotationError> parse_keys(std::string_view text) {
  std::vector<KeyInput> keys;
  // Columns count characters, not bytes: in "ê<Q>" the bad key is at column 2.
  std::size_t column = 1;
  while (!text.empty()) {
    auto parsed = parse_key(text);
    if (auto* error = std::get_if<NotationError>(&parsed)) {
      error->column = column;
      // Keys parsed before the error are dropped.
      return std::move(*error);
    }
    const ParsedKey& key = std::get<ParsedKey>(parsed);
    keys.push_back(key.input);
    column += core::count_chars(text.substr(0, key.bytes));
    text.remove_prefix(key.bytes);
  }
  return keys;
}

std::string to_notation(const KeyInput& input) {
  std::string mods;
  if (input.ctrl) mods += "C-";
  if (input.alt) mods += "A-";
  if (input.meta) mods += "M-";
  std::string name;
  if (input.key.kind == KeyKind::Char) {
    // Only an unmodified "<" needs <lt>: with modifiers "<C-<>" reads back, since the name runs to
    // the next ">" after its first byte.
    if (input.key.ch == U'<' && mods.empty()) return "<lt>";
    name = core::to_utf8(std::u32string_view(&input.key.ch, 1));
    if (mods.empty()) return name;
  } else {
    const auto* named = std::find_if(std::begin(NAMED_KEYS), std::end(NAMED_KEYS),
                                     [&](const NamedKey& k) { return k.kind == input.key.kind; });
    // A kind missing from NAMED_KEYS, such as Other, gets the name Other.
    name = named != std::end(NAMED_KEYS) ? std::string(named->name) : "Other";
  }
  return "<" + mods + name + ">";
}

// The readable forms of keys and actions, as tests and traces show them.
std::string to_string(const Key& key) {
  constexpr std::string_view NAMES[] = {"Char",   "Backspace", "Enter",    "Escape", "Tab", "Left",
                                        "Right",  "Up",        "Down",     "Home",   "End", "Delete",
                                        "PageUp", "PageDown",  "Modifier", "Other"};
  // NAMES is indexed by the kind's numeric value, so its order follows KeyKind.
  std::string name(NAMES[static_cast<std::size_t>(key.kind)]);
  if (key.kind == KeyKind::Char) name += "('" + core::to_utf8(std::u32string_view(&key.ch, 1)) + "')";
  return name;
}

std::string to_string(const Action& a) {
  struct Visitor {
    std::string operator()(const action::Pass&) const { return "pass"; }
    std::string operator()(const action::Preedit& p) const {
      std::string s = "pre \"" + p.text + "\"";
      // The cursor is shown only when it is not at the end of the text: pre "viet" @2.
      if (p.cursor_chars != core::count_chars(p.text)) s += " @" + std::to_string(p.cursor_chars);
      return s;
    }
    std::string operator()(const action::Replace& r) const {
      // Deleted characters show as a negative count, as in replace -3 "ệt" fwd.
      return "replace -" + std::to_string(r.delete_chars) + " \"" + r.text + "\"" + (r.forward ? " fwd" : "");
    }
    std::string operator()(const action::Commit& c) const {
      return "commit \"" + c.text + "\"" + (c.forward ? " fwd" : "");
    }
  };
  return std::visit(Visitor{}, a);
}

}  // namespace lumaret::engine
