// lmr-e2e-focus APP_ID: gives the keyboard focus to the window of application APP_ID, as a task switcher
// does, through the compositor's window list (wlr-foreign-toplevel-management). It is how a run moves the
// focus under a compositor without a command socket of its own, such as phoc. It exits 0 once the
// compositor says the window is active, and 1 with a message when there is no such window or the
// compositor goes away.
#include <wayland-client.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace lumaret::e2e {
namespace {

struct Window {
  zwlr_foreign_toplevel_handle_v1* handle = nullptr;
  std::string app_id;
  bool activated = false;          // as of the last done
  bool pending_activated = false;  // as of the last state, until its done
  bool complete = false;           // a first done has arrived
  bool closed = false;
};

struct Globals {
  wl_seat* seat = nullptr;
  zwlr_foreign_toplevel_manager_v1* manager = nullptr;
  std::vector<std::unique_ptr<Window>> windows;
};

void on_title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1*, const char* app_id) {
  static_cast<Window*>(data)->app_id = app_id;
}
void on_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void on_state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
  auto& window = *static_cast<Window*>(data);
  window.pending_activated = false;
  const auto* state = static_cast<const std::uint32_t*>(states->data);
  for (std::size_t i = 0; i < states->size / sizeof *state; ++i) {
    if (state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) window.pending_activated = true;
  }
}
void on_done(void* data, zwlr_foreign_toplevel_handle_v1*) {
  auto& window = *static_cast<Window*>(data);
  window.activated = window.pending_activated;
  window.complete = true;
}
void on_closed(void* data, zwlr_foreign_toplevel_handle_v1*) {
  static_cast<Window*>(data)->closed = true;
}
void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
constexpr zwlr_foreign_toplevel_handle_v1_listener WINDOW = {on_title, on_app_id, on_output, on_output,
                                                             on_state, on_done,   on_closed, on_parent};

void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
  auto& g = *static_cast<Globals*>(data);
  g.windows.push_back(std::make_unique<Window>());
  g.windows.back()->handle = handle;
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &WINDOW, g.windows.back().get());
}
void on_finished(void*, zwlr_foreign_toplevel_manager_v1*) {}
constexpr zwlr_foreign_toplevel_manager_v1_listener MANAGER = {on_toplevel, on_finished};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
  auto& g = *static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && g.seat == nullptr) {
    g.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0) {
    g.manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, 3u)));
    zwlr_foreign_toplevel_manager_v1_add_listener(g.manager, &MANAGER, &g);
  }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener REGISTRY = {on_global, on_global_remove};

int fail(const std::string& message) {
  std::fprintf(stderr, "lmr-e2e-focus: %s\n", message.c_str());
  return 1;
}

int run(std::string_view app_id) {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return fail("cannot connect to the compositor");
  Globals g;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &REGISTRY, &g);
  if (wl_display_roundtrip(display) < 0) return fail("registry round trip failed");
  if (g.seat == nullptr || g.manager == nullptr)
    return fail("no seat or no zwlr_foreign_toplevel_manager_v1");
  // The manager announces every window at once; each one's first done follows.
  if (wl_display_roundtrip(display) < 0 || wl_display_roundtrip(display) < 0)
    return fail("the compositor closed the connection");
  Window* window = nullptr;
  std::string seen;
  for (const auto& w : g.windows) {
    seen += " " + w->app_id;
    if (window == nullptr && w->complete && !w->closed && w->app_id == app_id) window = w.get();
  }
  if (window == nullptr) return fail("no window of " + std::string(app_id) + " among:" + seen);
  if (!window->activated) zwlr_foreign_toplevel_handle_v1_activate(window->handle, g.seat);
  while (!window->activated) {
    if (window->closed) return fail("the window of " + std::string(app_id) + " closed");
    if (wl_display_dispatch(display) < 0) return fail("the compositor closed the connection");
  }
  std::printf("activated %s\n", std::string(app_id).c_str());
  // Released before leaving, so a leak check at exit (the sanitizer build) finds nothing.
  for (const auto& w : g.windows)
    zwlr_foreign_toplevel_handle_v1_destroy(w->handle);
  zwlr_foreign_toplevel_manager_v1_destroy(g.manager);
  wl_seat_destroy(g.seat);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return 0;
}

}  // namespace
}  // namespace lumaret::e2e

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lmr-e2e-focus APP_ID\n");
    return 2;
  }
  return lumaret::e2e::run(argv[1]);
}
