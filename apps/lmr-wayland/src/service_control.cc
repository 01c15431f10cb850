// The control socket as the loop serves it: its descriptors polled, its commands carried out, and the
// mode told to the log and to whoever watches.
#include <poll.h>

#include <algorithm>
#include <span>

#include "control.h"
#include "logging.h"
#include "service.h"

namespace lumaret::wayland {
namespace {

ModeStatus status_of(const App& app) {
  const Controller& c = *app.controller;
  return {c.session().vietnamese(), std::string(c.typing_method()), c.active(), c.field_kind(), c.app_key()};
}

void on_control_ready(App& app, int fd, short revents);

}  // namespace

void sync_control_sources(App& app) {
  std::vector<pollfd> wanted;
  app.control->add_poll_fds(wanted);
  std::erase_if(app.control_sources, [&](const auto& source) {
    if (std::any_of(wanted.begin(), wanted.end(), [&](const pollfd& p) { return p.fd == source.first; }))
      return false;
    app.sources.remove(source.second);
    return true;
  });
  for (const pollfd& p : wanted) {
    if (const auto found = app.control_sources.find(p.fd); found != app.control_sources.end()) {
      app.sources.set_events(found->second, p.events);
    } else {
      app.control_sources.emplace(p.fd, app.sources.add(p.fd, p.events, [&app, fd = p.fd](short revents) {
        on_control_ready(app, fd, revents);
      }));
    }
  }
}

void log_mode_change(App& app) {
  const bool vietnamese = app.controller->session().vietnamese();
  if (vietnamese == app.logged_vietnamese) return;
  app.logged_vietnamese = vietnamese;
  const std::string key = app.controller->app_key();
  log().info("tiếng Việt: {}{}", vietnamese ? "bật" : "tắt", key.empty() ? "" : " (ứng dụng " + key + ")");
}

void note_state(App& app) {
  log_mode_change(app);
  if (app.control && app.control->has_watchers()) {
    app.control->publish(status_json(status_of(app)));
    sync_control_sources(app);  // a watcher that stopped reading is gone
  }
}

namespace {

// Commands from the control socket act as the switch key does, on the focused application.
class ControlCommands final : public ControlServer::Handler {
 public:
  explicit ControlCommands(App& app) : app_(app) {}
  void command(ControlCommand command) override {
    take_waiting_keys(app_, true);
    switch (command) {
      case ControlCommand::Toggle:
        app_.controller->toggle_vietnamese();
        break;
      case ControlCommand::On:
        app_.controller->set_vietnamese(true);
        break;
      case ControlCommand::Off:
        app_.controller->set_vietnamese(false);
        break;
      case ControlCommand::Status:
      case ControlCommand::Watch:
        return;
    }
    log_mode_change(app_);  // before the answer: whoever reads the log after it finds the change there
    flush_requests(app_);
  }
  std::string status_line() override { return status_json(status_of(app_)); }

 private:
  App& app_;
};

void on_control_ready(App& app, int fd, short revents) {
  // What the compositor has sent comes first: a command sent after a focus change acts on the new focus.
  if (wl_display_dispatch_pending(app.display) < 0) {
    app.stop_reason = connection_error(app.display);
    return;
  }
  if (app.stop_reason || app.stop_requested) return;
  const pollfd ready{fd, 0, revents};
  app.control->handle(std::span(&ready, 1), *app.control_commands);
  sync_control_sources(app);
  note_state(app);
}

}  // namespace

std::unique_ptr<ControlServer::Handler> control_commands(App& app) {
  return std::make_unique<ControlCommands>(app);
}

}  // namespace lumaret::wayland
