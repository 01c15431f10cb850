// What the service's one thread waits on: the compositor connection and every other descriptor a part of
// the service watches (stop signals, and whatever else joins: a timer, a socket and its clients). One poll
// over all of them, with no timeout; anything that must happen later has a descriptor of its own, so the
// service never sleeps and never runs a second thread.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct wl_display;

namespace lumaret::wayland {

// Descriptors watched besides the compositor connection, each with the handler that runs on the loop's
// thread when poll reports it ready.
class Sources {
 public:
  using Id = std::uint32_t;
  // Gets what poll reported for the descriptor (POLLIN, POLLOUT, POLLERR, POLLHUP, ...).
  using Ready = std::function<void(short revents)>;

  // Watches `fd`, which stays the caller's, for `events`. Returns the id that removes it again.
  Id add(int fd, short events, Ready ready);
  // Safe from inside any handler, the source's own included: a removed source's handler never runs again.
  void remove(Id id);
  void set_events(Id id, short events);
  std::size_t size() const { return sources_.size(); }

  // Appends a poll entry for every source, in order.
  void fill(std::vector<pollfd>& fds);
  // Runs the handler of every source that `fds` reports ready; `fds` as `fill` left it, its entries for
  // the sources starting at `first`. Sources added meanwhile wait for the next poll.
  void run_ready(const std::vector<pollfd>& fds, std::size_t first);

 private:
  struct Source {
    Id id;
    int fd;
    short events;
    Ready ready;
  };
  std::vector<Source> sources_;
  std::vector<Id> polled_;  // the ids `fill` put in the poll set, in order
  Id next_id_ = 1;
};

// The connection's error, as text.
std::string connection_error(wl_display* display);

// A descriptor looked at whenever the compositor's events are read, so that what it tells is known before
// the events read with it are dispatched. `ready` runs when it is readable, and only takes note: it sends
// no request and dispatches nothing.
struct Noted {
  int fd = -1;
  std::function<void()> ready;
};

// Sends every request made so far. When the socket is full the compositor has not read our earlier
// requests yet: wait until it can take more, then go on. Returns the error when the connection failed.
std::optional<std::string> flush_all(wl_display* display, const Noted* noted = nullptr);

// Dispatches the compositor's events and runs the sources' handlers until a handler has made `stopping`
// true (returns nothing) or the connection fails (returns its error text). `idle` runs whenever every
// queued event has been dispatched, before the loop waits for more. Requests are flushed before every
// wait; while the socket is full, the wait is also for the connection to take more.
std::optional<std::string> run_loop(wl_display* display, Sources& sources,
                                    const std::function<bool()>& stopping,
                                    const std::function<void()>& idle = {});

}  // namespace lumaret::wayland
