// Whether the configuration file may have changed, told by the kernel (inotify) instead of asked of the
// file system at every key. The file's directory is watched, so that a file created, replaced by a rename
// or deleted there is seen, and the file itself, so that a change to the file a symbolic link leads to is
// seen as well. A directory that does not exist yet is waited for from the nearest one that does. Where
// inotify cannot be had, the file's modification time is compared instead, at every look.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumaret::wayland {

class ConfigWatch {
 public:
  explicit ConfigWatch(std::filesystem::path file);
  ~ConfigWatch();
  ConfigWatch(const ConfigWatch&) = delete;
  ConfigWatch& operator=(const ConfigWatch&) = delete;

  // The descriptor for an event loop to poll, -1 without one. From the first call on, the loop reads the
  // events (`read_events`) whenever the descriptor is readable, and `changed` stops reading them itself:
  // a look at every key then costs no system call.
  int poll_fd();
  // Takes the events that have come: they tell whether the file may have changed.
  void read_events();
  // Whether the file may have changed since it was last read (`reading`). Without a loop polling the
  // descriptor, the events that have come are read first.
  bool changed();
  // The file is about to be read, or was just written by us: what happened to it so far is known.
  void reading();

 private:
  // (Re)places the watches where the file and its directory are now.
  void watch();
  void unwatch();
  // The file's modification time, for when inotify cannot be had.
  std::optional<std::filesystem::file_time_type> modification_time() const;

  std::filesystem::path file_;
  std::filesystem::path dir_;
  std::string name_;         // the file's name in its directory
  int fd_ = -1;              // the inotify instance
  bool by_time_ = false;     // no inotify: modification times are compared
  bool polled_ = false;      // an event loop reads the events
  bool changed_ = false;     // an event since the file was last read
  int dir_wd_ = -1;          // the file's directory
  int file_wd_ = -1;         // the file, or what its symbolic link leads to
  int waiting_wd_ = -1;      // the nearest existing directory while the file's directory is missing
  std::string waiting_for_;  // the name that directory waits for on the way to the file's directory
  std::optional<std::filesystem::file_time_type> mtime_;
};

}  // namespace lumaret::wayland
