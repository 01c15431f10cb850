// The control socket's server.
#include "control_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lumaret::wayland {
namespace {

// Bytes read from one client per readiness: a client that floods cannot keep the loop to itself.
constexpr std::size_t READ_BUDGET = 16 * 1024;

// Gives the strerror text for an errno value that callers capture right after the failing call.
std::string system_error(int error) {
  return std::strerror(error);
}

// The folder for the sockets: ours alone.
std::optional<std::string> make_private_dir(const std::filesystem::path& dir) {
  // Only the last component is made, so a missing parent gives an error. An existing entry is
  // examined with lstat so a symbolic link is not followed; the S_ISDIR test then rejects it. It
  // must belong to the effective user, and any group or other bits are removed with chmod.
  if (::mkdir(dir.c_str(), 0700) == 0) return std::nullopt;
  if (errno != EEXIST) return "không tạo được " + dir.string() + ": " + system_error(errno);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return "không đọc được " + dir.string() + ": " + system_error(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return dir.string() + " không phải thư mục riêng của người dùng này";
  }
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return "không đặt được quyền 0700 cho " + dir.string() + ": " + system_error(errno);
  }
  return std::nullopt;
}

// Fails when the path plus its NUL does not fit in sun_path; the address is zeroed before it is
// filled.
bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Whether a service answers at `address`.
bool answered(const sockaddr_un& address) {
  // A successful connect means a live listener. A socket file left by an ended process refuses the
  // connection. The probe is closed in both cases.
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return connected;
}

// Trailing CR, space and tab (so CRLF clients work) and leading space and tab are removed before
// the exact match, so "  on\r" reads as "on".
std::optional<ControlCommand> command_of(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
    line.remove_prefix(1);
  return control_command(line);
}

}  // namespace

std::variant<std::unique_ptr<ControlServer>, ControlServer::OpenError> ControlServer::open(
    std::filesystem::path path) {
  // Steps run in order: folder, address, socket, bind, listen. Each failure returns an OpenError,
  // and from the socket onward `fail` closes the descriptor.
  if (auto problem = make_private_dir(path.parent_path())) return OpenError{*std::move(problem)};
  sockaddr_un address{};
  if (!fill_address(path, address)) return OpenError{"đường dẫn socket quá dài: " + path.string()};
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return OpenError{"không tạo được socket: " + system_error(errno)};

  // umask 0177 removes execute and all group and other bits, so bind creates the file as 0600.
  // errno is saved across the umask restore so the caller's check sees bind's own error.
  const auto bind_private = [&] {
    // The socket file is made readable and writable by its owner only; the loop is single-threaded,
    // so changing the process's mask for this one call disturbs nothing.
    const mode_t mask = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::umask(mask);
    errno = error;
    return bound == 0;
  };
  const auto fail = [&](std::string message, bool another_service = false) {
    ::close(fd);
    return OpenError{std::move(message), another_service};
  };
  // EADDRINUSE means something already exists at the path. If a listener answers there, another
  // service owns it and another_service is set; otherwise the path is treated as left behind.
  if (!bind_private()) {
    if (errno != EADDRINUSE) return fail("không mở được " + path.string() + ": " + system_error(errno));
    if (answered(address)) {
      return fail(
          "đã có lumaret-wayland khác đang chạy trên Wayland display này (socket " + path.string() + ")",
          true);
    }
    // Left behind by a service that ended without removing it: replace it, but never anything else.
    struct stat st {};
    // If lstat fails (for example, the entry vanished meanwhile), the code goes on to unlink and
    // binds again.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
      return fail(path.string() + " đã có và không phải socket");
    }
    ::unlink(path.c_str());
    if (!bind_private()) return fail("không mở được " + path.string() + ": " + system_error(errno));
  }
  // The backlog is MAX_CLIENTS. On failure the socket file just made is removed before the
  // descriptor is closed.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, static_cast<int>(MAX_CLIENTS)) != 0) {
    const std::string message = "không mở được " + path.string() + ": " + system_error(errno);
    ::unlink(path.c_str());
    return fail(message);
  }
  // The bound file's device and inode are recorded so that the destructor can tell this socket
  // from one that replaced it.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return std::unique_ptr<ControlServer>(new ControlServer(std::move(path), fd, st.st_dev, st.st_ino));
}

ControlServer::ControlServer(std::filesystem::path path, int fd, dev_t device, ino_t inode)
    : path_(std::move(path)), fd_(fd), device_(device), inode_(inode) {}

// Client descriptors are closed first, then the listener. The path is unlinked only when lstat
// still finds the same device and inode.
ControlServer::~ControlServer() {
  for (const auto& client : clients_)
    ::close(client->fd);
  ::close(fd_);
  // Only our own socket: another service may have replaced it since.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_)
    ::unlink(path_.c_str());
}

// Clients already marked dropped still count here until remove_dropped erases them.
bool ControlServer::has_watchers() const {
  return std::any_of(clients_.begin(), clients_.end(), [](const auto& c) { return c->watching; });
}

// POLLOUT is asked for only while output waits; a writable socket would otherwise wake poll on
// every pass.
void ControlServer::add_poll_fds(std::vector<pollfd>& fds) const {
  fds.push_back({fd_, POLLIN, 0});
  for (const auto& client : clients_) {
    fds.push_back({client->fd, static_cast<short>(POLLIN | (client->out.empty() ? 0 : POLLOUT)), 0});
  }
}

// Entries are matched to clients by descriptor, and unknown ones are skipped. Pending output is
// written before reading. POLLHUP and POLLERR go to read_from, where recv reports the end or error
// and marks the client dropped. Dropped clients are erased only after the loop.
void ControlServer::handle(std::span<const pollfd> fds, Handler& handler) {
  for (const pollfd& p : fds) {
    if (p.revents == 0) continue;
    if (p.fd == fd_) {
      accept_clients();
      continue;
    }
    const auto found =
        std::find_if(clients_.begin(), clients_.end(), [&](const auto& c) { return c->fd == p.fd; });
    if (found == clients_.end()) continue;
    Client& client = **found;
    if (client.dropped) continue;
    if ((p.revents & POLLOUT) != 0) write_out(client);
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !client.dropped) read_from(client, handler);
  }
  remove_dropped();
}

// Accepts until accept4 fails (EAGAIN once the queue is empty). A connection beyond MAX_CLIENTS
// gets one best-effort error line and is closed.
void ControlServer::accept_clients() {
  while (true) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN when no one else waits; any other error is the client's loss
    if (clients_.size() >= MAX_CLIENTS) {
      const std::string busy = error_json("quá nhiều kết nối") + "\n";
      [[maybe_unused]] const ssize_t ignored = ::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL);
      ::close(fd);
      continue;
    }
    auto client = std::make_unique<Client>();
    client->fd = fd;
    clients_.push_back(std::move(client));
  }
}

// At most READ_BUDGET bytes are read per call; the rest stays queued, and poll reports the
// descriptor again. A piece without a line feed waits in `in`. The length check counts bytes
// without the line feed: 200 bytes waiting plus a 60-byte piece makes 260 > 256, so the client
// gets an error and is dropped.
void ControlServer::read_from(Client& client, Handler& handler) {
  char buffer[4096];
  for (std::size_t budget = READ_BUDGET; budget > 0 && !client.dropped;) {
    const ssize_t n = ::recv(client.fd, buffer, std::min(sizeof buffer, budget), 0);
    // recv returns 0 once the client has closed its end.
    if (n == 0) {
      client.dropped = true;  // the client closed; what it asked has been answered
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) client.dropped = true;
      return;
    }
    budget -= static_cast<std::size_t>(n);
    std::string_view data(buffer, static_cast<std::size_t>(n));
    while (!data.empty() && !client.dropped) {
      const std::size_t end = data.find('\n');
      const std::string_view piece = data.substr(0, end);
      if (client.in.size() + piece.size() > MAX_LINE_BYTES) {
        // No command is this long: answer once and hang up rather than keep collecting.
        send(client, error_json("dòng quá dài"));
        client.dropped = true;
        return;
      }
      client.in.append(piece);
      if (end == std::string_view::npos) break;
      data.remove_prefix(end + 1);
      // A moved-from string's contents are unspecified, so clear() makes `in` surely empty for the
      // next line.
      const std::string line = std::move(client.in);
      client.in.clear();
      answer(client, line, handler);
    }
  }
}

// An invalid line gets an error and the connection stays open. The handler acts before the status
// is read, so the answer shows the state after the command. last_line keeps publish from repeating
// this same state.
void ControlServer::answer(Client& client, std::string_view line, Handler& handler) {
  const std::optional<ControlCommand> command = command_of(line);
  if (!command) {
    send(client, error_json("lệnh không hợp lệ (status, toggle, on, off, watch)"));
    return;
  }
  handler.command(*command);
  if (*command == ControlCommand::Watch) client.watching = true;
  const std::string status = handler.status_line();
  client.last_line = status;
  send(client, status);
}

// Only watchers whose last line differs get the new line, so each state reaches a client once.
void ControlServer::publish(std::string_view line) {
  for (const auto& client : clients_) {
    if (!client->watching || client->dropped || client->last_line == line) continue;
    client->last_line = line;
    send(*client, line);
  }
  remove_dropped();
}

// The +1 is the line feed. A line that would push the queue past MAX_PENDING_BYTES is not queued,
// and the client is dropped; otherwise a write is tried at once.
void ControlServer::send(Client& client, std::string_view line) {
  if (client.out.size() + line.size() + 1 > MAX_PENDING_BYTES) {
    client.dropped = true;  // it has stopped reading; waiting for it would hold the others back
    return;
  }
  client.out.append(line);
  client.out += '\n';
  write_out(client);
}

// A partial send erases only the written prefix. EAGAIN leaves the rest for POLLOUT, and any other
// error drops the client.
void ControlServer::write_out(Client& client) {
  while (!client.out.empty()) {
    const ssize_t n = ::send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) client.dropped = true;
      return;
    }
    client.out.erase(0, static_cast<std::size_t>(n));
  }
}

// Closes each dropped client's descriptor and erases it in the same pass.
void ControlServer::remove_dropped() {
  std::erase_if(clients_, [](const auto& c) {
    if (!c->dropped) return false;
    ::close(c->fd);
    return true;
  });
}

}  // namespace lumaret::wayland
