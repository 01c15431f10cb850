// The configuration file's watch.
#include "lumaret/wayland/config_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace lumaret::wayland {
namespace {

// What happens in a directory to the names in it (the file's among them), and to the directory itself.
// A new modification time alone comes as a modification; a file being written may be seen half written,
// and then again once its writer closes it.
constexpr std::uint32_t DIR_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                     IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// What happens to the file's contents.
constexpr std::uint32_t FILE_EVENTS = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// A directory on the way to the missing one: only a new name in it matters, and its own end.
constexpr std::uint32_t WAITING_EVENTS = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The watch is gone (removed, or its file or directory is): the watches are placed again.
constexpr std::uint32_t GONE = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

}  // namespace

ConfigWatch::ConfigWatch(std::filesystem::path file)
    : file_(std::move(file)),
      dir_(file_.has_parent_path() ? file_.parent_path() : std::filesystem::path(".")),
      name_(file_.filename().string()),
      fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      by_time_(fd_ < 0) {
  watch();
  mtime_ = modification_time();
}

ConfigWatch::~ConfigWatch() {
  if (fd_ >= 0) close(fd_);
}

int ConfigWatch::poll_fd() {
  polled_ = fd_ >= 0;
  return fd_;
}

void ConfigWatch::unwatch() {
  for (int* wd : {&dir_wd_, &file_wd_, &waiting_wd_}) {
    if (*wd >= 0) inotify_rm_watch(fd_, *wd);
    *wd = -1;
  }
  waiting_for_.clear();
}

void ConfigWatch::watch() {
  if (by_time_) return;
  unwatch();
  std::filesystem::path dir = dir_;
  std::string below;  // the name in `dir` on the way to the file's directory
  while (true) {
    const int wd = inotify_add_watch(fd_, dir.c_str(), dir == dir_ ? DIR_EVENTS : WAITING_EVENTS);
    if (wd >= 0) {
      if (dir == dir_) {
        dir_wd_ = wd;
        // Missing is fine: the directory's watch sees the file come.
        file_wd_ = inotify_add_watch(fd_, file_.c_str(), FILE_EVENTS);
        return;
      }
      waiting_wd_ = wd;
      waiting_for_ = below;
      // Made meanwhile: go on down to it.
      std::error_code error;
      if (!std::filesystem::is_directory(dir / below, error)) return;
      inotify_rm_watch(fd_, waiting_wd_);
      waiting_wd_ = -1;
      dir = dir_;
      below.clear();
      continue;
    }
    if (errno != ENOENT && errno != ENOTDIR) break;
    std::filesystem::path up = dir.has_parent_path() ? dir.parent_path() : std::filesystem::path(".");
    if (up == dir) break;
    below = dir.filename().string();
    dir = std::move(up);
  }
  // Nothing on the way can be watched (no permission, or the kernel's limit of watches is reached):
  // times are compared from now on. The descriptor stays open, as a loop may be polling it.
  unwatch();
  by_time_ = true;
}

void ConfigWatch::read_events() {
  if (by_time_) return;
  bool rewatch = false;
  alignas(inotify_event) char buffer[4096];
  while (true) {
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
      if (event->mask & IN_Q_OVERFLOW) {
        // Events were lost: anything may have happened.
        changed_ = true;
        rewatch = true;
      } else if (event->wd == file_wd_) {
        changed_ = true;
        rewatch |= (event->mask & GONE) != 0;
      } else if (event->wd == dir_wd_) {
        if (event->mask & GONE) {
          changed_ = true;
          rewatch = true;
        } else if (name == name_) {
          changed_ = true;
          // The name may stand for another file now.
          rewatch |= (event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0;
        }
      } else if (event->wd == waiting_wd_ && ((event->mask & GONE) || name == waiting_for_)) {
        changed_ = true;
        rewatch = true;
      }
    }
  }
  if (rewatch) watch();
}

bool ConfigWatch::changed() {
  if (by_time_) return modification_time() != mtime_;
  if (!polled_) read_events();
  return changed_;
}

void ConfigWatch::reading() {
  read_events();
  changed_ = false;
  if (by_time_) mtime_ = modification_time();
}

std::optional<std::filesystem::file_time_type> ConfigWatch::modification_time() const {
  std::error_code error;
  const auto time = std::filesystem::last_write_time(file_, error);
  if (error) return std::nullopt;
  return time;
}

}  // namespace lumaret::wayland
