// The service's end of the control socket: it accepts a few clients, reads their command lines and
// writes the answers, all on non-blocking descriptors that the service's one loop polls. Nothing a client
// does can block the loop: a line that grows too long ends its connection, a client that stops reading
// is dropped once a bounded amount of output waits for it, and a client beyond the limit is turned away.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "control.h"

namespace lumaret::wayland {

class ControlServer {
 public:
  static constexpr std::size_t MAX_CLIENTS = 8;
  static constexpr std::size_t MAX_LINE_BYTES = 256;
  // Output waiting for a client that does not read; past it the client is dropped.
  static constexpr std::size_t MAX_PENDING_BYTES = 64 * 1024;

  // What the commands act on: the service.
  class Handler {
   public:
    virtual ~Handler() = default;
    virtual void command(ControlCommand command) = 0;
    virtual std::string status_line() = 0;  // without its line feed
  };

  // Why no socket was opened.
  struct OpenError {
    std::string message;
    bool another_service = false;  // a running service answers there
  };

  // Listens at `path`, making its folder (mode 0700) when missing; the socket is 0600. A socket left
  // behind by a service that has ended is replaced; one that a running service answers on is refused.
  static std::variant<std::unique_ptr<ControlServer>, OpenError> open(std::filesystem::path path);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::size_t client_count() const { return clients_.size(); }
  bool has_watchers() const;

  // Appends the descriptors to wait on: the socket and every client, for reading and, while output
  // waits, for writing.
  void add_poll_fds(std::vector<pollfd>& fds) const;
  // Acts on what poll reported for the server's descriptors; other entries are ignored.
  void handle(std::span<const pollfd> fds, Handler& handler);
  // Sends `line` to every watcher that has not been sent it last.
  void publish(std::string_view line);

 private:
  struct Client {
    int fd = -1;
    std::string in;   // bytes of a line not yet ended
    std::string out;  // answers not yet written
    std::string last_line;
    bool watching = false;
    bool dropped = false;
  };

  ControlServer(std::filesystem::path path, int fd, dev_t device, ino_t inode);
  void accept_clients();
  void read_from(Client& client, Handler& handler);
  void answer(Client& client, std::string_view line, Handler& handler);
  void send(Client& client, std::string_view line);
  void write_out(Client& client);
  void remove_dropped();

  std::filesystem::path path_;
  int fd_ = -1;
  dev_t device_ = 0;  // of the socket file made, so that only ours is removed at the end
  ino_t inode_ = 0;
  std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace lumaret::wayland
