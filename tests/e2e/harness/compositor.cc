#include "compositor.h"

#include <cstdlib>
#include <fstream>

#include "session.h"

namespace lumaret::e2e {
namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw Failure("cannot write " + path.string());
}

// No key bindings: every key belongs to the test. No Xwayland: nothing here needs it, and it would
// slow every start.
constexpr std::string_view SWAY_CONFIG =
    "xwayland disable\n"
    "output HEADLESS-1 resolution 1280x720\n";

class Sway final : public Compositor {
 public:
  std::string name() const override { return "sway"; }
  std::vector<std::string> prepare(const fs::path& dir) const override {
    write_file(dir / "sway.conf", SWAY_CONFIG);
    // LUMARET_E2E_COMPOSITOR_VERBOSE=1 also logs what Sway and its libraries say of their clients (a
    // client dropped, and why).
    if (std::getenv("LUMARET_E2E_COMPOSITOR_VERBOSE") != nullptr) {
      return {"sway", "--verbose", "-c", (dir / "sway.conf").string()};
    }
    return {"sway", "-c", (dir / "sway.conf").string()};
  }
  // Sway's command socket: it makes it next to its Wayland socket, as sway-ipc.UID.PID.sock.
  void focus_window(Session& session, std::string_view app_id) const override {
    const fs::path runtime = session.dir() / "runtime";
    fs::path socket;
    session.wait_for("Sway's command socket in " + runtime.string(), [&] {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(runtime, error)) {
        if (entry.path().filename().string().starts_with("sway-ipc.") && entry.is_socket(error))
          socket = entry.path();
      }
      return !socket.empty();
    });
    session.run_helper("swaymsg",
                       {"swaymsg", "-s", socket.string(), "[app_id=\"" + std::string(app_id) + "\"] focus"});
  }
  bool relays_keys() const override { return true; }
  bool refocuses_on_new_keyboard() const override { return true; }
};

// phoc reads an ini file: no Xwayland, one output. Its key bindings come from GSettings (the GNOME window
// manager's schemas); a settings file of the run's own clears them, so no key of a test is taken by the
// compositor (Alt+Tab, Alt+Escape, Alt+F4, Super+Space, ... by default).
constexpr std::string_view PHOC_CONFIG =
    "[core]\n"
    "xwayland=false\n"
    "\n"
    "[output:HEADLESS-1]\n"
    "mode=1280x720\n";
constexpr std::string_view PHOC_SETTINGS =
    "[org/gnome/desktop/wm/keybindings]\n"
    "close=@as []\n"
    "cycle-windows=@as []\n"
    "maximize=@as []\n"
    "move-to-monitor-left=@as []\n"
    "move-to-monitor-right=@as []\n"
    "switch-applications=@as []\n"
    "switch-input-source=@as []\n"
    "toggle-fullscreen=@as []\n"
    "toggle-maximized=@as []\n"
    "unmaximize=@as []\n"
    "\n"
    "[org/gnome/mutter/keybindings]\n"
    "toggle-tiled-left=@as []\n"
    "toggle-tiled-right=@as []\n";

class Phoc final : public Compositor {
 public:
  std::string name() const override { return "phoc"; }
  // No -E: phoc ends when that command ends, and the harness starts every program itself once the
  // Wayland socket listens.
  std::vector<std::string> prepare(const fs::path& dir) const override {
    write_file(dir / "phoc.ini", PHOC_CONFIG);
    fs::create_directories(dir / "phoc-settings" / "glib-2.0" / "settings");
    write_file(dir / "phoc-settings" / "glib-2.0" / "settings" / "keyfile", PHOC_SETTINGS);
    return {"phoc", "-C", (dir / "phoc.ini").string()};
  }
  // The settings file is read from XDG_CONFIG_HOME; the applications keep the run's own.
  std::vector<std::string> env(const fs::path& dir) const override {
    return {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + (dir / "phoc-settings").string()};
  }
  // phoc has no command socket: a task switcher's request through the window list moves the focus.
  void focus_window(Session& session, std::string_view app_id) const override {
    session.run_helper("lmr-e2e-focus", {session.program("lmr-e2e-focus").string(), std::string(app_id)});
  }
  // phoc 0.24 sends the input method activation, surrounding text and content type, and takes its
  // commits and pre-edits, but never hands a keyboard to its keyboard grab: it calls none of wlroots'
  // wlr_input_method_keyboard_grab_v2_* functions (`nm -D /usr/bin/phoc`; Sway 1.7 calls three), so the
  // grab gets neither a keymap nor a key.
  bool relays_keys() const override { return false; }
  // A new virtual keyboard only joins the seat: the focused window sees no leave and no enter, so GTK
  // keeps its text input on (the service logs one activation and no deactivation).
  bool refocuses_on_new_keyboard() const override { return false; }
};

}  // namespace

std::vector<std::string> Compositor::env(const fs::path&) const {
  return {};
}

std::unique_ptr<Compositor> make_compositor(std::string_view name) {
  if (name == "sway") return std::make_unique<Sway>();
  if (name == "phoc") return std::make_unique<Phoc>();
  throw Failure("unknown compositor \"" + std::string(name) + "\" (sway or phoc)");
}

std::string compositor_from_env() {
  const char* name = std::getenv("LUMARET_E2E_COMPOSITOR");
  return name != nullptr && *name != '\0' ? name : "sway";
}

}  // namespace lumaret::e2e
