/*
 * Opens the connection to the compositor and learns the globals it announces. A registry listener
 * appends each announced global to a caller's vector, and the list fills only when the caller
 * dispatches, usually with a round trip. probe uses this on a connection of its own: one round
 * trip, then the interface names or the error, then disconnects.
 */
#include "wayland_connection.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "event_loop.h"
#include "linux.h"

namespace lumaret::wayland {
namespace {

void on_global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
  static_cast<std::vector<Global>*>(data)->push_back({name, interface, version});
}
// Removals are ignored: a global stays in the list once announced.
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener REGISTRY_LISTENER = {on_global, on_global_remove};

}  // namespace

wl_display* connect_display(std::string& error) {
  // With a null name, libwayland picks the socket from WAYLAND_DISPLAY.
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    // errno still holds the connect failure's cause here; nothing has run since to change it.
    error = std::string("không kết nối được compositor Wayland (WAYLAND_DISPLAY=") + (name ? name : "") +
            "): " + std::strerror(errno);
  }
  return display;
}

void collect_globals(wl_registry* registry, std::vector<Global>& globals) {
  // The listener keeps a pointer to `globals`, which must outlive every dispatch on this registry.
  wl_registry_add_listener(registry, &REGISTRY_LISTENER, &globals);
}

Probe probe() {
  Probe result;
  wl_display* display = connect_display(result.error);
  if (display == nullptr) return result;
  std::vector<Global> globals;
  wl_registry* registry = wl_display_get_registry(display);
  collect_globals(registry, globals);
  // One round trip is enough for the compositor to announce every global it has.
  if (wl_display_roundtrip(display) < 0) {
    result.error = connection_error(display);
  } else {
    for (const Global& g : globals)
      result.interfaces.push_back(g.interface);
  }
  // The registry proxy goes before the display that owns it.
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return result;
}

}  // namespace lumaret::wayland
