// Inside the service: the state every handler of the loop touches, and the few steps they share after an
// event (the log and the control socket's watchers told of a mode change, requests flushed).
#pragma once

#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control_server.h"
#include "event_loop.h"
#include "input-method-unstable-v2-client-protocol.h"
#include "lumaret/engine/ports.h"
#include "lumaret/wayland/controller.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wayland_backend.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace lumaret::wayland {

// The activated window's application, as the compositor's toplevel list tells it. Shared between the
// tracker that writes it and the session's application port that reads it.
using ActivatedApp = std::shared_ptr<std::optional<std::string>>;

class ActivatedAppContext final : public engine::AppContext {
 public:
  explicit ActivatedAppContext(ActivatedApp app) : app_(std::move(app)) {}
  std::optional<std::string> current_app() override { return *app_; }

 private:
  ActivatedApp app_;
};

struct App;

// An answer the application owes: when it was asked for, and the size of the report expected.
struct Owed {
  std::chrono::steady_clock::time_point asked;
  std::size_t bytes;
};

// A key event or a modifier change from the keyboard grab, waiting to be taken.
struct WaitingKey {
  bool is_key = true;
  std::uint32_t time = 0, code = 0, state = 0;
  Modifiers modifiers;
};

// One toplevel window: its application id and whether it is activated, as of its last done. Titles are
// neither kept nor logged.
struct Toplevel {
  App* app = nullptr;
  zwlr_foreign_toplevel_handle_v1* handle = nullptr;
  std::optional<std::string> app_id, pending_app_id;
  bool activated = false, pending_activated = false;
};

// Everything the handlers touch. Proxies are released locally when the service stops; no destroy
// or release request is sent.
struct App {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwp_input_method_manager_v2* im_manager = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboard_manager = nullptr;
  zwp_input_method_v2* im = nullptr;
  zwp_virtual_keyboard_v1* keymap_keyboard = nullptr;  // the backend's virtual keyboard, for keymaps
  zwp_input_method_keyboard_grab_v2* grab = nullptr;
  // Grabs forgotten on deactivate. The compositor may keep sending keys on them, so they keep their
  // handlers until the service ends; destroying one would lose every later key.
  std::vector<zwp_input_method_keyboard_grab_v2*> forgotten_grabs;
  zwlr_foreign_toplevel_manager_v1* toplevel_manager = nullptr;
  std::vector<std::unique_ptr<Toplevel>> toplevels;
  ActivatedApp activated_app = std::make_shared<std::optional<std::string>>();
  xkb_context* xkb = nullptr;
  xkb_state* keyboard_state = nullptr;
  std::string passed_keymap;  // the keymap text last handed to the virtual keyboard
  std::string loaded_keymap;  // the text of the keymap in use
  // Whether the compositor hands keys to the grab at all. A keymap comes first when it does; some
  // compositors (phoc 0.24) never hand the grab a keyboard, and every key goes to the application.
  // When the application's text then changes by its own keys, the user is told once.
  bool keymap_seen = false;
  bool keys_bypass_reported = false;
  std::uint32_t pending_cause = 0;            // text_change_cause of the pending state
  std::string pending_text;                   // surrounding text of the pending state
  std::optional<std::string> text_when_done;  // as of the last done since the activation
  std::unique_ptr<WaylandBackend> backend;
  std::size_t keys_unsent = 0;          // keys taken since the loop last sent what they made
  std::deque<WaitingKey> waiting_keys;  // keys and modifier changes not taken yet, in order
  // The answers still owed, oldest first; how many asks they account for; the bytes they will bring.
  std::deque<Owed> owed;
  std::uint64_t asks_seen = 0;
  std::size_t owed_bytes = 0;
  int answer_fd = -1;  // the timer of the patience with an application that owes answers
  bool answer_timer_set = false;
  std::unique_ptr<Controller> controller;
  std::optional<std::string> stop_reason;  // an error ends the service
  bool stop_requested = false;             // a stop signal ends it cleanly
  Sources sources;                         // what the loop waits on besides the connection
  Noted config_changes;                    // the configuration file's watch, looked at with every read
  int signal_fd = -1;
  int repeat_fd = -1;                   // the timer of a held key's repeats
  std::uint64_t repeat_generation = 0;  // of the controller's repeat when the timer was last set
  bool debug = false;
  std::unique_ptr<ControlServer> control;
  std::unique_ptr<ControlServer::Handler> control_commands;
  std::map<int, Sources::Id> control_sources;  // by descriptor: the socket's and its clients'
  bool logged_vietnamese = true;               // the mode as last logged

  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App() {
    if (signal_fd >= 0) close(signal_fd);
    if (repeat_fd >= 0) close(repeat_fd);
    if (answer_fd >= 0) close(answer_fd);
    control.reset();
    controller.reset();
    backend.reset();
    if (keyboard_state) xkb_state_unref(keyboard_state);
    if (xkb) xkb_context_unref(xkb);
    for (auto* g : forgotten_grabs)
      wl_proxy_destroy(reinterpret_cast<wl_proxy*>(g));
    for (const auto& t : toplevels)
      wl_proxy_destroy(reinterpret_cast<wl_proxy*>(t->handle));
    for (wl_proxy* p :
         {reinterpret_cast<wl_proxy*>(grab), reinterpret_cast<wl_proxy*>(keymap_keyboard),
          reinterpret_cast<wl_proxy*>(im), reinterpret_cast<wl_proxy*>(keyboard_manager),
          reinterpret_cast<wl_proxy*>(im_manager), reinterpret_cast<wl_proxy*>(toplevel_manager),
          reinterpret_cast<wl_proxy*>(seat), reinterpret_cast<wl_proxy*>(registry)}) {
      if (p) wl_proxy_destroy(p);
    }
    if (display) wl_display_disconnect(display);
  }
};

// After each event that made requests: they go out now, before the next queued event adds its own.
void flush_requests(App& app);

// Takes the keys waiting in turn: all of them when `all` (something that must come after them is
// about to happen), else as many as the answers the application owes allow.
void take_waiting_keys(App& app, bool all = false);

// After anything that may have changed the mode: the log says so, and watchers are told.
void note_state(App& app);

// The mode logged when it changed since it was last logged.
void log_mode_change(App& app);

// The loop polls the control socket's descriptors as they are now: clients come and go.
void sync_control_sources(App& app);

// Commands from the control socket act as the switch key does, on the focused application.
std::unique_ptr<ControlServer::Handler> control_commands(App& app);

}  // namespace lumaret::wayland
