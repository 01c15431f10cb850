// Keys from the keyboard, and the repeats of a key held down. The application repeats the keys it
// receives; a key the input method consumed never reached it, so the input method repeats that key
// itself, at the keyboard's rate and after its delay. Each repeat is the same press again.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "lumaret/engine/session.h"

namespace lumaret::wayland {

// A key event from the keyboard grab, translated by the keymap.
struct KeyEvent {
  engine::Key key;
  std::uint32_t code = 0;  // evdev
  std::uint32_t time = 0;  // milliseconds, from the grab
  bool pressed = true;
  bool ctrl = false;
  bool alt = false;
  bool meta = false;
  // A repeat of a held key: when it is passed on, its release goes with it, so that the application,
  // which never saw the key go down, does not start repeating it as well.
  bool repeat = false;
  bool shift = false;
  // The key's keysym on the first level of its layout, whatever the modifiers (the comma key's is ','
  // with Shift held too); 0 when not known, and then a Char key stands for itself.
  std::uint32_t keysym = 0;
};

// How held keys repeat, as the keyboard grab's repeat_info gives it.
struct RepeatInfo {
  std::int32_t rate = 0;      // repeats per second; 0 (or less): keys do not repeat
  std::int32_t delay_ms = 0;  // from the press to the first repeat
};

// When a held key repeats, what is repeated and when it stops. The caller runs a timer by `delay` and
// `interval` whenever `generation` changes, and calls `next` each time it expires.
class KeyRepeat {
 public:
  // Keys pressed from now on repeat this way; a key held now stops repeating.
  void set_info(RepeatInfo info);
  const RepeatInfo& info() const { return info_; }

  // A press went through the session: when it was consumed (the application never saw it) and keys
  // repeat, it is held and repeated; any other held key stops.
  void pressed(const KeyEvent& event, bool consumed);
  // A key went up: the repeats of that key end.
  void released(std::uint32_t code);
  // Another key, a focus change or a new keymap: nothing repeats until the next press.
  void stop();

  const std::optional<KeyEvent>& held() const { return held_; }
  // The next repeat of the held key, carrying the time it is due at. Only while a key is held.
  KeyEvent next();

  // From the press to the first repeat, and between repeats.
  std::chrono::nanoseconds delay() const;
  std::chrono::nanoseconds interval() const;
  // Changes each time a key starts or stops repeating: the timer must be set again.
  std::uint64_t generation() const { return generation_; }

 private:
  RepeatInfo info_;
  std::optional<KeyEvent> held_;
  std::uint64_t repeats_ = 0;  // of the held key so far
  std::uint64_t generation_ = 0;
};

}  // namespace lumaret::wayland
