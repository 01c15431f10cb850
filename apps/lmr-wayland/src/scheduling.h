// How the service's one thread asks the kernel to be run: promptly when woken, in short turns.
#pragma once

#include <cstdint>
#include <optional>

namespace lumaret::wayland {

// The shortest turn the kernel grants. The service's work for one key takes a few tens of microseconds;
// anything longer is simply done over several turns.
inline constexpr std::uint64_t SHORT_TURN_NS = 100'000;

// The compositor hands keys on as fast as a keyboard sends them and drops a client that falls a buffer
// behind: a burst from a program that types (an auto-typer, a text expander) overfills the connection
// within milliseconds while the service waits for a processor. Asks the scheduler for short turns, which
// it gives before those of busier programs when the service wakes; the service's share of the processor
// stays the same, and so do the priority and policy the user gave it. Kernels without such turns (before
// Linux 6.12) ignore the request. Returns whether it was granted. Applies to the calling thread.
bool ask_for_short_turns();

// How the calling thread is scheduled, as the kernel reports it.
struct ThreadScheduling {
  int policy = 0;
  int nice = 0;
  std::uint64_t turn_ns = 0;  // 0 where the kernel has no turns of its own for the policy
};
std::optional<ThreadScheduling> thread_scheduling();

}  // namespace lumaret::wayland
