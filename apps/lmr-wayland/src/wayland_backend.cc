#include "wayland_backend.h"

#include <algorithm>
#include <string>
#include <vector>

#include "event_loop.h"
#include "logging.h"

namespace lumaret::wayland {

void WaylandBackend::commit(std::string_view text, std::uint32_t serial) {
  zwp_input_method_v2_set_preedit_string(im_, "", -1, -1);
  commit_pieces(text, serial);
}

void WaylandBackend::clear_preedit(std::uint32_t serial) {
  zwp_input_method_v2_set_preedit_string(im_, "", -1, -1);
  zwp_input_method_v2_commit(im_, serial);
}

void WaylandBackend::show_preedit(std::string_view text, std::int32_t caret_bytes, std::uint32_t serial) {
  // The controller commits a word before its pre-edit grows this long; cut rather than break the wire.
  const std::string_view shown = wire_pieces(text).front();
  caret_bytes = std::min(caret_bytes, static_cast<std::int32_t>(shown.size()));
  zwp_input_method_v2_set_preedit_string(im_, std::string(shown).c_str(), caret_bytes, caret_bytes);
  zwp_input_method_v2_commit(im_, serial);
}

void WaylandBackend::replace_before_cursor(std::uint32_t delete_bytes, std::string_view text,
                                           std::uint32_t serial) {
  zwp_input_method_v2_set_preedit_string(im_, "", -1, -1);
  zwp_input_method_v2_delete_surrounding_text(im_, delete_bytes, 0);
  commit_pieces(text, serial);
}

void WaylandBackend::forward_key_event(std::uint32_t code, std::uint32_t time, bool pressed,
                                       const Modifiers& m) {
  if (keyboard_ == nullptr) {
    log().debug("forward key {} bỏ qua: compositor không có virtual-keyboard-v1", code);
    return;
  }
  zwp_virtual_keyboard_v1_modifiers(keyboard_, m.depressed, m.latched, m.locked, m.group);
  zwp_virtual_keyboard_v1_key(keyboard_, time, code, pressed ? 1 : 0);
}

void WaylandBackend::commit_pieces(std::string_view text, std::uint32_t serial) {
  const std::vector<std::string_view> pieces = wire_pieces(text);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) flush_all(display_);  // a failure shows at the flush after the event
    zwp_input_method_v2_commit_string(im_, std::string(pieces[i]).c_str());
    zwp_input_method_v2_commit(im_, serial);
  }
}

}  // namespace lumaret::wayland
