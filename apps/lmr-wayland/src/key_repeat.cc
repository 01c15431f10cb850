// The repeats of a held key.
#include "lumaret/wayland/key_repeat.h"

namespace lumaret::wayland {

void KeyRepeat::set_info(RepeatInfo info) {
  info_ = info;
  stop();
}

void KeyRepeat::pressed(const KeyEvent& event, bool consumed) {
  stop();
  if (!consumed || info_.rate <= 0) return;
  held_ = event;
  held_->repeat = true;
  repeats_ = 0;
  ++generation_;
}

void KeyRepeat::released(std::uint32_t code) {
  if (held_ && held_->code == code) stop();
}

void KeyRepeat::stop() {
  if (!held_) return;
  held_.reset();
  ++generation_;
}

KeyEvent KeyRepeat::next() {
  KeyEvent event = *held_;
  // The time the repeat is due at, in the grab's milliseconds (which wrap, as the protocol's do).
  const auto due = delay() + interval() * repeats_;
  event.time +=
      static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(due).count());
  ++repeats_;
  return event;
}

std::chrono::nanoseconds KeyRepeat::delay() const {
  return std::chrono::milliseconds(info_.delay_ms > 0 ? info_.delay_ms : 0);
}

std::chrono::nanoseconds KeyRepeat::interval() const {
  if (info_.rate <= 0) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(std::chrono::seconds(1)) / info_.rate;
}

}  // namespace lumaret::wayland
