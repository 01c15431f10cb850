// The controller's requests as protocol requests: the input method's pre-edit, commits and deletions, and
// the virtual keyboard for keys passed on.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <string_view>

#include "input-method-unstable-v2-client-protocol.h"
#include "lumaret/wayland/controller.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace lumaret::wayland {

// Requests go to the input method; forwarded keys to the virtual keyboard when there is one.
// No request may exceed the wire's limit: a longer text is committed in several rounds, and the rounds
// go out one by one so that a macro of any length never overfills the connection's buffer.
class WaylandBackend final : public Backend {
 public:
  WaylandBackend(wl_display* display, zwp_input_method_v2* im, zwp_virtual_keyboard_v1* keyboard)
      : display_(display), im_(im), keyboard_(keyboard) {}

  void commit(std::string_view text, std::uint32_t serial) override;
  void clear_preedit(std::uint32_t serial) override;
  void show_preedit(std::string_view text, std::int32_t caret_bytes, std::uint32_t serial) override;
  void replace_before_cursor(std::uint32_t delete_bytes, std::string_view text,
                             std::uint32_t serial) override;
  void commit_typed(std::uint32_t delete_bytes, std::string_view text, std::uint32_t serial) override;
  void forward_key_event(std::uint32_t code, std::uint32_t time, bool pressed, const Modifiers& m) override;

  // States committed and keys passed on that the application may answer with a report of its text.
  std::uint64_t answers_asked() const { return answers_asked_; }

 private:
  void commit_pieces(std::string_view text, std::uint32_t serial);
  void commit_state(std::uint32_t serial);

  wl_display* display_;
  zwp_input_method_v2* im_;
  zwp_virtual_keyboard_v1* keyboard_;
  std::uint64_t answers_asked_ = 0;
};

}  // namespace lumaret::wayland
