// The service on a Wayland compositor: starting it (binding the globals, the controller and its ports), the
// keyboard-grab, input-method and window-list handlers, stop signals, the held-key timer and the loop.
#include "linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>

#include "control_server.h"
#include "event_loop.h"
#include "keys.h"
#include "logging.h"
#include "lumaret/engine/defaults.h"
#include "scheduling.h"
#include "service.h"
#include "wayland_connection.h"

namespace lumaret::wayland {

// After each event that made requests: they go out now, before the next queued event adds its own.
void flush_requests(App& app) {
  if (app.stop_reason) return;
  if (const std::optional<std::string> error = flush_all(app.display, &app.config_changes)) {
    log().error("flush Wayland lỗi: {}", *error);
    app.stop_reason = "không flush được Wayland";
  }
}

namespace {

constexpr std::uint32_t KEYMAP_FORMAT_NO_KEYMAP = 0;
constexpr std::uint32_t KEYMAP_FORMAT_XKB_V1 = 1;
constexpr std::uint32_t SEAT_MAX_VERSION = 9;
constexpr std::uint32_t TOPLEVEL_MANAGER_MAX_VERSION = 3;
constexpr std::uint32_t TOPLEVEL_STATE_ACTIVATED = 2;
constexpr std::uint32_t TEXT_CHANGE_CAUSE_OTHER = 1;  // not the input method: the application itself

void settime_repeat_timer(App& app, const itimerspec& when) {
  if (timerfd_settime(app.repeat_fd, 0, &when, nullptr) != 0) {
    log().warn("không đặt được hẹn giờ lặp phím: {}", std::strerror(errno));
  }
}

// Sets the repeat timer again when a key started repeating: the first repeat after the keyboard's delay,
// then one per interval. A key that stops repeating leaves the timer as it is: its next expiry finds
// nothing held and disarms it then. While typing, the next press sets it again long before, so a
// keystroke sets the timer once, not twice.
void set_repeat_timer(App& app) {
  const KeyRepeat& repeat = app.controller->repeat();
  if (app.repeat_fd < 0 || repeat.generation() == app.repeat_generation) return;
  app.repeat_generation = repeat.generation();
  if (!repeat.held()) return;
  const auto timespec_of = [](std::chrono::nanoseconds t) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(t);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((t - seconds).count())};
  };
  itimerspec when{};
  // A zero first expiry would disarm the timer: a keyboard without delay repeats after a nanosecond.
  when.it_value = timespec_of(std::max(repeat.delay(), std::chrono::nanoseconds(1)));
  when.it_interval = timespec_of(repeat.interval());
  settime_repeat_timer(app, when);
}

// Keyboard grab events.

void on_keymap(void* data, zwp_input_method_keyboard_grab_v2*, std::uint32_t format, std::int32_t fd,
               std::uint32_t size) {
  App& app = *static_cast<App*>(data);
  take_waiting_keys(app, true);  // under the keymap they came with
  app.keymap_seen = true;
  const auto load = [&]() {
    if (format > KEYMAP_FORMAT_XKB_V1) {
      log().warn("keymap format không hợp lệ");
      return;
    }
    if (format == KEYMAP_FORMAT_NO_KEYMAP) {
      log().warn("bỏ qua keymap không phải XKB");
      return;
    }
    if (size == 0) {
      log().warn("keymap rỗng/không compile được");
      return;
    }
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
      log().warn("không clone được keymap fd");
      return;
    }
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, copy, 0);
    const int map_error = errno;
    close(copy);
    if (mapped == MAP_FAILED) {
      log().warn("không đọc được keymap: {}", std::strerror(map_error));
      return;
    }
    const std::string_view text(static_cast<const char*>(mapped), size - 1);
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(app.xkb, text.data(), text.size(),
                                                    XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr) {
      munmap(mapped, size);
      log().warn("keymap rỗng/không compile được");
      return;
    }
    if (app.keyboard_state) xkb_state_unref(app.keyboard_state);
    app.keyboard_state = xkb_state_new(keymap);
    // A held key means something else under another keymap; the same keymap sent again (as after keys
    // passed on through our own virtual keyboard, repeats included) changes nothing.
    if (text != app.loaded_keymap) {
      app.controller->stop_repeat();
      app.loaded_keymap = text;
    }
    // The compositor sends the grab the keymap of the seat's active keyboard, which is our own virtual
    // keyboard after keys we forward: passing the same keymap on again would make it come straight back.
    if (app.keymap_keyboard && text != app.passed_keymap) {
      zwp_virtual_keyboard_v1_keymap(app.keymap_keyboard, KEYMAP_FORMAT_XKB_V1, fd, size);
      app.passed_keymap = text;
    }
    log().debug("đã nạp keymap {} byte", size);
    xkb_keymap_unref(keymap);
    munmap(mapped, size);
  };
  load();
  close(fd);
  set_repeat_timer(app);
}

// The keysym a key has without modifiers in the layout in use: the switch key names keys this way, so
// that Shift in a combination does not change which key it is.
xkb_keysym_t first_level_keysym(xkb_state* state, xkb_keycode_t code) {
  xkb_keymap* keymap = xkb_state_get_keymap(state);
  const xkb_layout_index_t layout = xkb_state_key_get_layout(state, code);
  const xkb_keysym_t* syms = nullptr;
  if (layout == XKB_LAYOUT_INVALID || xkb_keymap_key_get_syms_by_level(keymap, code, layout, 0, &syms) != 1) {
    return 0;
  }
  return xkb_keysym_to_lower(syms[0]);
}

// The oldest answer owed has come (or will not).
void answered(App& app) {
  app.owed_bytes -= app.owed.front().bytes;
  app.owed.pop_front();
}

void take_key(App& app, std::uint32_t time, std::uint32_t code, std::uint32_t state) {
  ++app.keys_unsent;
  if (app.keyboard_state == nullptr) {
    log().debug("bỏ qua key {}: chưa có keymap", code);
    return;
  }
  const xkb_keycode_t xkb_code = code + 8;
  const xkb_keysym_t sym = xkb_state_key_get_one_sym(app.keyboard_state, xkb_code);
  char utf8[64];
  const int len = xkb_state_key_get_utf8(app.keyboard_state, xkb_code, utf8, sizeof utf8);
  const std::string_view text(utf8, len > 0 && static_cast<std::size_t>(len) < sizeof utf8 ? len : 0);
  const auto active = [&](const char* name) {
    return xkb_state_mod_name_is_active(app.keyboard_state, name, XKB_STATE_MODS_EFFECTIVE) > 0;
  };
  const KeyEvent event{.key = key_of(sym, text),
                       .code = code,
                       .time = time,
                       .pressed = state == 1,
                       .ctrl = active(XKB_MOD_NAME_CTRL),
                       .alt = active(XKB_MOD_NAME_ALT),
                       .meta = active(XKB_MOD_NAME_LOGO),
                       .shift = active(XKB_MOD_NAME_SHIFT),
                       .keysym = first_level_keysym(app.keyboard_state, xkb_code)};
  if (app.debug && log().should_log(spdlog::level::debug)) {
    log().debug("key code={} {} pressed={} ctrl={} alt={} meta={}", code, engine::to_string(event.key),
                event.pressed, event.ctrl, event.alt, event.meta);
  }
  app.controller->key(event);
  set_repeat_timer(app);
  note_state(app);
  flush_requests(app);
}

void take_modifiers(App& app, const Modifiers& m) {
  app.controller->set_modifiers(m);
  if (app.keyboard_state) {
    xkb_state_update_mask(app.keyboard_state, m.depressed, m.latched, m.locked, 0, 0, m.group);
  }
}

// Answers the application still owes: every state sent and every key passed on that may change its text
// is answered with a report of its text around the cursor (up to 4 KB), which the compositor hands on
// however fast the application makes them, and it drops a client it cannot write to. Keys wait in turn
// while the reports owed could fill much of the connection, so that a burst of keys never brings back
// more at once than the service can take on a busy machine. A report is counted as long as the last one,
// plus what the connection's buffer spends on it besides its text: its other events, and the kernel's
// bookkeeping for a message the compositor sends on its own, about 1 KB however short the message (a
// burst into a short text brings hundreds of short reports that fill the buffer as surely as a few long
// ones).
constexpr std::size_t MOST_BYTES_OWED = 32 * 1024;
constexpr std::size_t REPORT_OVERHEAD_BYTES = 1024;
// An application need not answer a key that changed nothing: an answer not come after this long is
// given up.
constexpr std::chrono::milliseconds ANSWER_PATIENCE{250};

// The bytes of reports still owed: those asked for since the last look are added, those asked for
// longer ago than the patience are given up.
std::size_t bytes_owed(App& app) {
  const auto now = std::chrono::steady_clock::now();
  for (; app.asks_seen < app.backend->answers_asked(); ++app.asks_seen) {
    app.owed.push_back({now, app.pending_text.size() + REPORT_OVERHEAD_BYTES});
    app.owed_bytes += app.owed.back().bytes;
  }
  while (!app.owed.empty() && now - app.owed.front().asked >= ANSWER_PATIENCE)
    answered(app);
  return app.owed_bytes;
}

}  // namespace

void take_waiting_keys(App& app, bool all) {
  while (!app.waiting_keys.empty() && !app.stop_reason && (all || bytes_owed(app) < MOST_BYTES_OWED)) {
    const WaitingKey k = app.waiting_keys.front();
    app.waiting_keys.pop_front();
    if (k.is_key) {
      take_key(app, k.time, k.code, k.state);
    } else {
      take_modifiers(app, k.modifiers);
    }
  }
  if (app.waiting_keys.empty() || app.answer_fd < 0 || app.answer_timer_set || app.owed.empty()) return;
  // Again when the oldest answer owed is given up.
  const auto left = app.owed.front().asked + ANSWER_PATIENCE - std::chrono::steady_clock::now();
  itimerspec when{};
  when.it_value.tv_nsec =
      std::max<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count(), 1);
  app.answer_timer_set = timerfd_settime(app.answer_fd, 0, &when, nullptr) == 0;
}

namespace {

void on_key(void* data, zwp_input_method_keyboard_grab_v2*, std::uint32_t, std::uint32_t time,
            std::uint32_t code, std::uint32_t state) {
  App& app = *static_cast<App*>(data);
  app.waiting_keys.push_back({.is_key = true, .time = time, .code = code, .state = state, .modifiers = {}});
  take_waiting_keys(app);
}

void on_modifiers(void* data, zwp_input_method_keyboard_grab_v2*, std::uint32_t, std::uint32_t depressed,
                  std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
  App& app = *static_cast<App*>(data);
  app.waiting_keys.push_back(
      {.is_key = false, .time = 0, .code = 0, .state = 0, .modifiers = {depressed, latched, locked, group}});
  take_waiting_keys(app);
}

void on_repeat_info(void* data, zwp_input_method_keyboard_grab_v2*, std::int32_t rate, std::int32_t delay) {
  App& app = *static_cast<App*>(data);
  take_waiting_keys(app, true);
  app.controller->set_repeat_info({rate, delay});
  set_repeat_timer(app);
}

constexpr zwp_input_method_keyboard_grab_v2_listener GRAB_LISTENER = {on_keymap, on_key, on_modifiers,
                                                                      on_repeat_info};

// Toplevel windows.

// The application of the window activated now; when it changes, its settings apply.
void update_activated_app(App& app) {
  std::optional<std::string> now;
  for (const auto& t : app.toplevels) {
    if (t->activated) now = t->app_id;
  }
  if (now == *app.activated_app) return;
  take_waiting_keys(app, true);
  *app.activated_app = now;
  const std::string id = now ? engine::normalize_app_id(*now) : std::string();
  const bool lags = now && reports_lag_behind(id);
  // The id as the compositor reports it, and as app_modes, app_profiles and excluded_apps name it.
  log().debug("ứng dụng đang dùng: {}{}{}", now.value_or("(không rõ)"),
              now && id != *now ? " (trong cấu hình: " + id + ")" : std::string(),
              lags ? " (không sửa từ tại chỗ: văn bản ứng dụng báo về chậm)" : "");
  if (app.controller) {
    app.controller->app_changed(now);
    note_state(app);
    flush_requests(app);
  }
}

void on_toplevel_title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
void on_toplevel_app_id(void* data, zwlr_foreign_toplevel_handle_v1*, const char* app_id) {
  static_cast<Toplevel*>(data)->pending_app_id = app_id ? std::optional<std::string>(app_id) : std::nullopt;
}
void on_toplevel_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void on_toplevel_state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
  bool activated = false;
  const auto* state = static_cast<const std::uint32_t*>(states->data);
  for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
    if (state[i] == TOPLEVEL_STATE_ACTIVATED) activated = true;
  }
  static_cast<Toplevel*>(data)->pending_activated = activated;
}
void on_toplevel_done(void* data, zwlr_foreign_toplevel_handle_v1*) {
  Toplevel& t = *static_cast<Toplevel*>(data);
  t.app_id = t.pending_app_id;
  t.activated = t.pending_activated;
  update_activated_app(*t.app);
}
void on_toplevel_closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
  App& app = *static_cast<Toplevel*>(data)->app;
  zwlr_foreign_toplevel_handle_v1_destroy(handle);
  std::erase_if(app.toplevels, [&](const auto& t) { return t->handle == handle; });
  update_activated_app(app);
}
void on_toplevel_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

constexpr zwlr_foreign_toplevel_handle_v1_listener TOPLEVEL_LISTENER = {
    on_toplevel_title, on_toplevel_app_id, on_toplevel_output, on_toplevel_output,
    on_toplevel_state, on_toplevel_done,   on_toplevel_closed, on_toplevel_parent};

void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
  App& app = *static_cast<App*>(data);
  auto t = std::make_unique<Toplevel>();
  t->app = &app;
  t->handle = handle;
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &TOPLEVEL_LISTENER, t.get());
  app.toplevels.push_back(std::move(t));
}
void on_toplevel_manager_finished(void*, zwlr_foreign_toplevel_manager_v1*) {}

constexpr zwlr_foreign_toplevel_manager_v1_listener TOPLEVEL_MANAGER_LISTENER = {
    on_toplevel, on_toplevel_manager_finished};

// Input method events.

void on_activate(void* data, zwp_input_method_v2*) {
  App& app = *static_cast<App*>(data);
  log().debug("input method activate");
  take_waiting_keys(app, true);
  app.controller->activate(*app.activated_app);
  app.text_when_done.reset();
  if (app.grab == nullptr) {
    app.grab = zwp_input_method_v2_grab_keyboard(app.im);
    zwp_input_method_keyboard_grab_v2_add_listener(app.grab, &GRAB_LISTENER, &app);
  }
  set_repeat_timer(app);
  note_state(app);
  flush_requests(app);
}

void on_deactivate(void* data, zwp_input_method_v2*) {
  App& app = *static_cast<App*>(data);
  log().debug("input method deactivate");
  take_waiting_keys(app, true);
  app.controller->deactivate();
  set_repeat_timer(app);
  if (app.grab) app.forgotten_grabs.push_back(std::exchange(app.grab, nullptr));
  note_state(app);
  flush_requests(app);
}

void on_surrounding_text(void* data, zwp_input_method_v2*, const char* text, std::uint32_t cursor,
                         std::uint32_t anchor) {
  App& app = *static_cast<App*>(data);
  app.pending_text = text ? text : "";
  app.controller->surrounding_text(app.pending_text, cursor, anchor);
}

void on_text_change_cause(void* data, zwp_input_method_v2*, std::uint32_t cause) {
  static_cast<App*>(data)->pending_cause = cause;
}

// The application's text changed by something other than the input method while the grab has never
// had a keyboard: keys typed there went straight to the application.
void notice_keys_bypassing(App& app) {
  if (app.grab == nullptr || app.keymap_seen || app.keys_bypass_reported) return;
  const bool changed_by_others = app.pending_cause == TEXT_CHANGE_CAUSE_OTHER && app.text_when_done &&
                                 *app.text_when_done != app.pending_text;
  app.text_when_done = app.pending_text;
  if (!changed_by_others) return;
  app.keys_bypass_reported = true;
  log().warn(
      "compositor không chuyển phím cho input method (keyboard grab chưa nhận keymap nào, chữ trong ứng dụng "
      "đổi mà không qua Lumaret): với compositor này không gõ tiếng Việt được");
}

void on_content_type(void* data, zwp_input_method_v2*, std::uint32_t hint, std::uint32_t purpose) {
  App& app = *static_cast<App*>(data);
  if (field_kind_of(hint, purpose) != app.controller->field_kind()) take_waiting_keys(app, true);
  app.controller->content_type(hint, purpose);
  note_state(app);
  flush_requests(app);
}

void on_done(void* data, zwp_input_method_v2*) {
  App& app = *static_cast<App*>(data);
  notice_keys_bypassing(app);
  app.controller->done();
  flush_requests(app);
  bytes_owed(app);
  if (!app.owed.empty()) answered(app);
  take_waiting_keys(app);
}

void on_unavailable(void* data, zwp_input_method_v2*) {
  log().error("compositor không cung cấp input-method-v2 cho seat này");
  static_cast<App*>(data)->stop_reason = "input-method-v2 unavailable";
}

constexpr zwp_input_method_v2_listener IM_LISTENER = {
    on_activate,     on_deactivate, on_surrounding_text, on_text_change_cause,
    on_content_type, on_done,       on_unavailable};

// SIGTERM (logout, a service manager's stop), SIGINT (Control+C in a terminal) and SIGHUP (the terminal
// closed) reach the loop as a descriptor: the word being typed is committed before the service ends.
constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

bool watch_stop_signals(App& app) {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : STOP_SIGNALS)
    sigaddset(&set, s);
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  app.signal_fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (app.signal_fd < 0) return false;
  app.sources.add(app.signal_fd, POLLIN, [&app](short) {
    signalfd_siginfo info;
    while (read(app.signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      log().info("nhận tín hiệu SIG{}: ghi từ đang gõ rồi dừng",
                 sigabbrev_np(static_cast<int>(info.ssi_signo)));
      app.stop_requested = true;
    }
    if (!app.stop_requested) return;
    take_waiting_keys(app, true);
    app.controller->commit_pending();
    flush_requests(app);
  });
  return true;
}

// Held keys need a timer: the application cannot repeat keys it never saw. Its expiries run on the
// loop's thread like every other event; those that piled up while the loop was busy all count, up to
// one second's worth, so a key held one second repeats as often however busy the machine was.
bool watch_repeat_timer(App& app) {
  app.repeat_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (app.repeat_fd < 0) return false;
  app.sources.add(app.repeat_fd, POLLIN, [&app](short) {
    std::uint64_t expiries = 0;
    if (read(app.repeat_fd, &expiries, sizeof expiries) != static_cast<ssize_t>(sizeof expiries)) return;
    if (!app.controller->repeat().held()) {
      settime_repeat_timer(app, itimerspec{});  // the key went up since the timer was set: disarmed
      return;
    }
    const std::uint64_t most = std::max<std::int32_t>(app.controller->repeat().info().rate, 1);
    for (std::uint64_t i = 0; i < std::min(expiries, most) && app.controller->repeat().held(); ++i)
      app.controller->repeat_held_key();
    set_repeat_timer(app);
    flush_requests(app);
  });
  return true;
}

// The patience with an application that owes answers: when it runs out, the keys waiting go on.
bool watch_answers(App& app) {
  app.answer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (app.answer_fd < 0) return false;
  app.sources.add(app.answer_fd, POLLIN, [&app](short) {
    std::uint64_t expiries = 0;
    if (read(app.answer_fd, &expiries, sizeof expiries) != static_cast<ssize_t>(sizeof expiries)) return;
    app.answer_timer_set = false;
    take_waiting_keys(app);
  });
  return true;
}

std::optional<std::string> loop(App& app) {
  if (!watch_stop_signals(app)) {
    log().warn("không theo dõi được tín hiệu dừng: {}", std::strerror(errno));
  }
  if (!watch_answers(app)) {
    log().warn("không tạo được hẹn giờ: phím gõ dồn không chờ ứng dụng trả lời: {}", std::strerror(errno));
  }
  if (!watch_repeat_timer(app)) {
    log().warn("không tạo được hẹn giờ: phím giữ sẽ không lặp: {}", std::strerror(errno));
  }
  if (app.control) {
    app.control_commands = control_commands(app);
    sync_control_sources(app);
  }
  ask_for_short_turns();
  const std::optional<std::string> error = run_loop(
      app.display, app.sources, [&] { return app.stop_reason.has_value() || app.stop_requested; },
      [&] {
        flush_requests(app);
        // For whoever waits on the log: every key taken so far has had its answer sent.
        if (app.keys_unsent > 0 && app.debug) log().debug("đã gửi kết quả của {} phím", app.keys_unsent);
        app.keys_unsent = 0;
      });
  if (error) return error;
  if (app.stop_reason) return app.stop_reason;
  // A compositor that sees the connection close may drop what it has not read yet, the last word with
  // it: wait until it has answered a round trip. A second stop signal ends the process at once.
  sigset_t set;
  sigemptyset(&set);
  for (const int s : STOP_SIGNALS)
    sigaddset(&set, s);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  wl_event_queue* queue = wl_display_create_queue(app.display);
  const int answered = wl_display_roundtrip_queue(app.display, queue);
  wl_event_queue_destroy(queue);
  if (answered < 0) return connection_error(app.display);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> run_inner(std::filesystem::path config_path, bool debug) {
  App app;
  app.debug = debug;
  // One service per display: a second one is refused here, before it takes anything from the
  // first or from the compositor.
  std::optional<std::string> no_control;
  auto where = control_socket_path();
  if (auto* path = std::get_if<std::filesystem::path>(&where)) {
    auto opened = ControlServer::open(*path);
    if (auto* server = std::get_if<std::unique_ptr<ControlServer>>(&opened)) {
      app.control = std::move(*server);
    } else if (const auto& error = std::get<ControlServer::OpenError>(opened); error.another_service) {
      return error.message;
    } else {
      no_control = error.message;
    }
  } else {
    no_control = std::get<std::string>(where);
  }
  std::string error;
  app.display = connect_display(error);
  if (app.display == nullptr) return error;

  std::vector<Global> globals;
  app.registry = wl_display_get_registry(app.display);
  collect_globals(app.registry, globals);
  if (wl_display_roundtrip(app.display) < 0) return connection_error(app.display);

  app.seat = bind_global<wl_seat>(app.registry, globals, wl_seat_interface, SEAT_MAX_VERSION, error);
  if (app.seat == nullptr) return error;
  app.im_manager = bind_global<zwp_input_method_manager_v2>(app.registry, globals,
                                                            zwp_input_method_manager_v2_interface, 1, error);
  if (app.im_manager == nullptr) return error;
  app.keyboard_manager = bind_global<zwp_virtual_keyboard_manager_v1>(
      app.registry, globals, zwp_virtual_keyboard_manager_v1_interface, 1, error);
  if (app.keyboard_manager == nullptr) {
    log().warn(
        "compositor không có zwp_virtual_keyboard_manager_v1: phím pass-through/Backspace sẽ không tới app");
  }

  std::string no_toplevels;
  app.toplevel_manager = bind_global<zwlr_foreign_toplevel_manager_v1>(
      app.registry, globals, zwlr_foreign_toplevel_manager_v1_interface, TOPLEVEL_MANAGER_MAX_VERSION,
      no_toplevels);
  if (app.toplevel_manager) {
    zwlr_foreign_toplevel_manager_v1_add_listener(app.toplevel_manager, &TOPLEVEL_MANAGER_LISTENER, &app);
  }

  app.im = zwp_input_method_manager_v2_get_input_method(app.im_manager, app.seat);
  zwp_input_method_v2_add_listener(app.im, &IM_LISTENER, &app);
  if (app.keyboard_manager) {
    app.keymap_keyboard =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(app.keyboard_manager, app.seat);
  }

  app.backend = std::make_unique<WaylandBackend>(app.display, app.im, app.keymap_keyboard);
  // A file that is there but refused is named at start and at every reload, with the check's words.
  auto refused = [path = config_path.string()](const engine::ConfigError& why) {
    log().warn("config lỗi {}: {} (dùng cấu hình mặc định; tệp này sẽ không bị ghi đè)", path, why.message);
  };
  ControllerPorts ports{std::make_unique<engine::JsonFileConfigStore>(config_path, std::move(refused)),
                        std::make_unique<ActivatedAppContext>(app.activated_app),
                        std::make_unique<engine::WordListDictionary>(engine::WordListDictionary::defaults())};
  app.controller = std::make_unique<Controller>(*app.backend, std::move(ports), config_path);
  app.controller->set_notice([](std::string_view line) { log().info("{}", line); });
  // Changes to the configuration file are learnt by the loop, so the key that reads them costs no look at
  // the file. Keys read while requests are flushed wait for no poll of the loop: the watch is looked at
  // then as well, so that a key sent after a change always comes after it.
  if (ConfigWatch* watch = app.controller->config_watch(); watch && watch->poll_fd() >= 0) {
    app.config_changes = {watch->poll_fd(), [watch] { watch->read_events(); }};
    app.sources.add(watch->poll_fd(), POLLIN, [watch](short) { watch->read_events(); });
  }

  app.xkb = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
  if (app.xkb == nullptr) return "không tạo được XKB context";

  app.logged_vietnamese = app.controller->session().vietnamese();

  log().info("lumaret-wayland đang chạy (config {})", config_path.string());
  if (app.control) {
    log().info("socket điều khiển: {} (lumaret-wayland status|toggle|on|off|watch)",
               app.control->path().string());
  } else {
    log().warn("không có socket điều khiển: {}", *no_control);
  }
  log().info(
      app.toplevel_manager
          ? "biết ứng dụng đang dùng (zwlr_foreign_toplevel_manager_v1): cấu hình theo ứng dụng có hiệu lực"
          : "compositor không có zwlr_foreign_toplevel_manager_v1: chỉ dùng cấu hình chung");
  return loop(app);
}

}  // namespace lumaret::wayland
