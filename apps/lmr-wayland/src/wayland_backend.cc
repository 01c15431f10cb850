/*
 * Turns the controller's requests into input-method-v2 and virtual-keyboard-v1 requests. Every
 * state sent goes through commit_state, which commits with the given serial and counts one answer
 * the application may owe; forward_key_event counts one more for each non-modifier key pressed.
 * Committed text is split by wire_pieces into rounds that each get their own commit, with a flush
 * before each later round. Commits clear the pre-edit in the same state, so the text replaces what
 * was shown rather than adding to it.
 */
#include "wayland_backend.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <string>
#include <vector>

#include "event_loop.h"
#include "logging.h"

namespace lumaret::wayland {
namespace {

// A modifier alone changes no text: the application has nothing to report.
bool is_modifier(std::uint32_t code) {
  // Only these eight evdev codes count as modifiers; any other key, Caps Lock included, is counted
  // as one the application may answer.
  switch (code) {
    case KEY_LEFTSHIFT:
    case KEY_RIGHTSHIFT:
    case KEY_LEFTCTRL:
    case KEY_RIGHTCTRL:
    case KEY_LEFTALT:
    case KEY_RIGHTALT:
    case KEY_LEFTMETA:
    case KEY_RIGHTMETA:
      return true;
    default:
      return false;
  }
}

}  // namespace

void WaylandBackend::commit(std::string_view text, std::uint32_t serial) {
  // Clearing the pre-edit in the same state as the commit makes the committed text take its place.
  zwp_input_method_v2_set_preedit_string(im_, "", -1, -1);
  commit_pieces(text, serial);
}

void WaylandBackend::clear_preedit(std::uint32_t serial) {
  zwp_input_method_v2_set_preedit_string(im_, "", -1, -1);
  commit_state(serial);
}

void WaylandBackend::show_preedit(std::string_view text, std::int32_t caret_bytes, std::uint32_t serial) {
  // The controller commits a word before its pre-edit grows this long; cut rather than break the wire.
  const std::string_view shown = wire_pieces(text).front();
  caret_bytes = std::min(caret_bytes, static_cast<std::int32_t>(shown.size()));
  zwp_input_method_v2_set_preedit_string(im_, std::string(shown).c_str(), caret_bytes, caret_bytes);
  commit_state(serial);
}

void WaylandBackend::replace_before_cursor(std::uint32_t delete_bytes, std::string_view text,
                                           std::uint32_t serial) {
  zwp_input_method_v2_set_preedit_string(im_, "", -1, -1);
  // Deletes delete_bytes before the cursor and none after it; the pre-edit is cleared first so the
  // deletion counts from the committed text.
  zwp_input_method_v2_delete_surrounding_text(im_, delete_bytes, 0);
  commit_pieces(text, serial);
}

void WaylandBackend::commit_typed(std::uint32_t delete_bytes, std::string_view text, std::uint32_t serial) {
  // Unlike replace_before_cursor, the pre-edit is left as it is, and a zero count sends no
  // deletion at all.
  if (delete_bytes > 0) zwp_input_method_v2_delete_surrounding_text(im_, delete_bytes, 0);
  // With no text to insert, a state is still committed so that the deletion takes effect.
  if (text.empty()) {
    commit_state(serial);
  } else {
    commit_pieces(text, serial);
  }
}

void WaylandBackend::forward_key_event(std::uint32_t code, std::uint32_t time, bool pressed,
                                       const Modifiers& m) {
  if (keyboard_ == nullptr) {
    log().debug("forward key {} bỏ qua: compositor không có virtual-keyboard-v1", code);
    return;
  }
  zwp_virtual_keyboard_v1_modifiers(keyboard_, m.depressed, m.latched, m.locked, m.group);
  zwp_virtual_keyboard_v1_key(keyboard_, time, code, pressed ? 1 : 0);
  // Releases and modifiers change no text, so only the press of another key is counted as asking
  // for an answer.
  if (pressed && !is_modifier(code)) ++answers_asked_;
}

void WaylandBackend::commit_pieces(std::string_view text, std::uint32_t serial) {
  const std::vector<std::string_view> pieces = wire_pieces(text);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Each later round is flushed before it is added, so a long text never piles up in the
    // connection's buffer.
    if (i > 0) flush_all(display_);  // a failure shows at the flush after the event
    zwp_input_method_v2_commit_string(im_, std::string(pieces[i]).c_str());
    commit_state(serial);
  }
}

void WaylandBackend::commit_state(std::uint32_t serial) {
  zwp_input_method_v2_commit(im_, serial);
  // One per commit: a text of three pieces adds three.
  ++answers_asked_;
}

}  // namespace lumaret::wayland
