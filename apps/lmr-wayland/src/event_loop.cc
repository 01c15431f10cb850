// The service's event loop.
#include "event_loop.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lumaret::wayland {

std::string connection_error(wl_display* display) {
  const int error = wl_display_get_error(display);
  return std::strerror(error != 0 ? error : errno);
}

Sources::Id Sources::add(int fd, short events, Ready ready) {
  const Id id = next_id_++;
  sources_.push_back({id, fd, events, std::move(ready)});
  return id;
}

void Sources::remove(Id id) {
  std::erase_if(sources_, [&](const Source& s) { return s.id == id; });
}

void Sources::set_events(Id id, short events) {
  for (Source& s : sources_) {
    if (s.id == id) s.events = events;
  }
}

void Sources::fill(std::vector<pollfd>& fds) {
  polled_.clear();
  for (const Source& s : sources_) {
    fds.push_back({s.fd, s.events, 0});
    polled_.push_back(s.id);
  }
}

void Sources::run_ready(const std::vector<pollfd>& fds, std::size_t first) {
  for (std::size_t i = 0; i < polled_.size() && first + i < fds.size(); ++i) {
    const short revents = fds[first + i].revents;
    if (revents == 0) continue;
    const auto found =
        std::find_if(sources_.begin(), sources_.end(), [&](const Source& s) { return s.id == polled_[i]; });
    if (found == sources_.end()) continue;  // removed by an earlier handler
    // A copy: the handler may add or remove sources, which moves the one it belongs to.
    const Ready ready = found->ready;
    ready(revents);
  }
}

std::optional<std::string> flush_all(wl_display* display, const Noted* noted) {
  // While waiting, what the compositor sends is still read: it cuts off a client that stops reading. The
  // events are read for an empty queue of our own, which is allowed while the main queue is being
  // dispatched, and land on the main queue to be dispatched after the current one.
  wl_event_queue* idle = nullptr;
  std::optional<std::string> error;
  for (bool sent = false;;) {
    if (!sent) {
      if (const int bytes = wl_display_flush(display); bytes >= 0) {
        // Nothing was waiting to be sent: no answer is due to it, and what has come waits for the
        // loop's next read.
        if (bytes == 0 && idle == nullptr) break;
        sent = true;
      } else if (errno != EAGAIN && errno != EINTR) {
        error = connection_error(display);
        break;
      }
    }
    // Once everything is sent, whatever has already arrived is read, without waiting, until the socket is
    // empty: one read takes at most one buffer (4 KB), less than the compositor may send for a single key
    // (the application's text comes back with every change), so a long run of queued keys read once each
    // would leave its answers piling up until the compositor gives up on us.
    if (idle == nullptr) idle = wl_display_create_queue(display);
    const bool reading = idle != nullptr && wl_display_prepare_read_queue(display, idle) == 0;
    if (sent && !reading) break;
    pollfd fds[2] = {
        {wl_display_get_fd(display), static_cast<short>((sent ? 0 : POLLOUT) | (reading ? POLLIN : 0)), 0},
        {noted != nullptr && reading ? noted->fd : -1, POLLIN, 0},
    };
    pollfd& fd = fds[0];
    if (poll(fds, fds[1].fd >= 0 ? 2 : 1, sent ? 0 : -1) < 0 && errno != EINTR) {
      if (reading) wl_display_cancel_read(display);
      error = std::strerror(errno);
      break;
    }
    if (!reading) continue;
    if ((fd.revents & (POLLIN | POLLERR | POLLHUP)) == 0) {
      wl_display_cancel_read(display);
      if (fds[1].revents & POLLIN) noted->ready();
      if (sent) break;
    } else if (wl_display_read_events(display) < 0) {
      error = connection_error(display);
      break;
    } else if (fds[1].revents & POLLIN) {
      noted->ready();
    }
  }
  if (idle != nullptr) wl_event_queue_destroy(idle);
  return error;
}

std::optional<std::string> run_loop(wl_display* display, Sources& sources,
                                    const std::function<bool()>& stopping,
                                    const std::function<void()>& idle) {
  const int display_fd = wl_display_get_fd(display);
  std::vector<pollfd> fds;
  while (true) {
    const int dispatched = wl_display_dispatch_pending(display);
    // A handler that saw the connection fail has said why already.
    if (stopping()) return std::nullopt;
    if (dispatched < 0) return connection_error(display);
    if (dispatched > 0) continue;
    if (idle) {
      idle();
      if (stopping()) return std::nullopt;
    }
    if (wl_display_prepare_read(display) != 0) continue;  // events arrived meanwhile
    short display_events = POLLIN;
    if (wl_display_flush(display) < 0) {
      if (errno == EAGAIN) {
        display_events |= POLLOUT;  // the rest goes once the compositor has read some
      } else if (errno != EINTR) {
        const std::string error = connection_error(display);
        wl_display_cancel_read(display);
        return error;
      }
    }
    fds.assign(1, {display_fd, display_events, 0});
    sources.fill(fds);
    if (poll(fds.data(), fds.size(), -1) < 0) {
      wl_display_cancel_read(display);
      if (errno == EINTR) continue;
      return std::string(std::strerror(errno));
    }
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      if (wl_display_read_events(display) < 0) return connection_error(display);
    } else {
      wl_display_cancel_read(display);
    }
    // The sources' handlers run with no read pending, so they may send requests and flush.
    sources.run_ready(fds, 1);
    if (stopping()) return std::nullopt;
  }
}

}  // namespace lumaret::wayland
