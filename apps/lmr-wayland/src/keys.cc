// Keysyms and their text as the engine's keys.
#include "keys.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include "lumaret/core/text.h"

namespace lumaret::wayland {
namespace {

using engine::Key;
using engine::KeyKind;

// A keysym paired with the engine key kind it stands for; key_of checks every pair before it looks
// at any text.
struct NamedSym {
  xkb_keysym_t sym;
  KeyKind kind;
};

constexpr NamedSym NAMED_SYMS[] = {
    {XKB_KEY_BackSpace, KeyKind::Backspace},
    {XKB_KEY_Tab, KeyKind::Tab},
    {XKB_KEY_Return, KeyKind::Enter},
    {XKB_KEY_KP_Enter, KeyKind::Enter},
    {XKB_KEY_Escape, KeyKind::Escape},
    {XKB_KEY_Home, KeyKind::Home},
    {XKB_KEY_Left, KeyKind::Left},
    {XKB_KEY_Up, KeyKind::Up},
    {XKB_KEY_Right, KeyKind::Right},
    {XKB_KEY_Down, KeyKind::Down},
    {XKB_KEY_Prior, KeyKind::PageUp},
    {XKB_KEY_Next, KeyKind::PageDown},
    {XKB_KEY_End, KeyKind::End},
    {XKB_KEY_Delete, KeyKind::Delete},
};

// Shift, Control, Caps Lock, Meta, Alt and Super; Shift Lock (between them) is not one of them.
bool is_modifier(xkb_keysym_t sym) {
  return (sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Caps_Lock) ||
         (sym >= XKB_KEY_Meta_L && sym <= XKB_KEY_Super_R);
}

}  // namespace

Key key_of(xkb_keysym_t sym, std::string_view utf8) {
  for (const NamedSym& n : NAMED_SYMS) {
    if (n.sym == sym) return {n.kind, 0};
  }
  // Modifier keysyms are checked after the named table and before the text, so a modifier never
  // becomes a character.
  if (is_modifier(sym)) return {KeyKind::Modifier, 0};
  // next_char moves at past the first character; comparing at with the text's size afterwards
  // rejects text holding more than one character.
  std::size_t at = 0;
  const std::optional<char32_t> c = utf8.empty() ? std::nullopt : core::next_char(utf8, at);
  // Control characters (below 0x20, and 0x7F through 0x9F), undecodable text and text of two or
  // more characters all become Other with no character.
  if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F) || at != utf8.size()) return {KeyKind::Other, 0};
  return Key::character(*c);
}

}  // namespace lumaret::wayland
