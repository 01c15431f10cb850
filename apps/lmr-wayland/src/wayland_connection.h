// The connection to the compositor: connecting, the globals it announces, and binding one of them.
#pragma once

#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace lumaret::wayland {

struct Global {
  std::uint32_t name;
  std::string interface;
  std::uint32_t version;
};

// Connects to the display WAYLAND_DISPLAY names; nothing, with the reason in `error`, when that fails.
wl_display* connect_display(std::string& error);

// Collects into `globals` what the registry announces (after the next round trip).
void collect_globals(wl_registry* registry, std::vector<Global>& globals);

// The first global with that interface, bound at `version` (capped at what it announces).
template <typename T>
T* bind_global(wl_registry* registry, const std::vector<Global>& globals, const wl_interface& interface,
               std::uint32_t version, std::string& error) {
  for (const Global& g : globals) {
    if (g.interface != interface.name) continue;
    if (g.version == 0) {
      error = std::string("global ") + interface.name + " phiên bản 0 không được hỗ trợ";
      return nullptr;
    }
    return static_cast<T*>(wl_registry_bind(registry, g.name, &interface, std::min(version, g.version)));
  }
  error = std::string("compositor không có global ") + interface.name;
  return nullptr;
}

}  // namespace lumaret::wayland
