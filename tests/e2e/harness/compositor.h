// The compositor an end-to-end run is under: headless Sway (wlroots 0.15) or headless phoc (wlroots 0.16,
// the compositor of the Phosh mobile shell). Each relays the input method in its own way, so the same
// scenarios run under both. The harness asks only what is below of it: how to start it and how to move
// the keyboard focus to an application's window; everything else goes through the Wayland socket.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumaret::e2e {

class Session;

class Compositor {
 public:
  virtual ~Compositor() = default;
  // "sway", "phoc".
  virtual std::string name() const = 0;
  // Writes its configuration into the run's folder `dir` and returns its command line.
  virtual std::vector<std::string> prepare(const std::filesystem::path& dir) const = 0;
  // The variables it needs besides the run's own.
  virtual std::vector<std::string> env(const std::filesystem::path& dir) const;
  // Gives the keyboard focus to the window of application `app_id`, as a click on it would. Returns once
  // the compositor has done it.
  virtual void focus_window(Session& session, std::string_view app_id) const = 0;
  // Whether it hands the keys to the input method's keyboard grab. When it does not, the input method
  // still follows the focus and the text, but every key goes straight to the application.
  virtual bool relays_keys() const = 0;
  // Whether a keyboard joining the seat makes it send the keyboard focus again (leave, then enter);
  // toolkits then turn their text input off and on.
  virtual bool refocuses_on_new_keyboard() const = 0;
};

// "sway" or "phoc"; anything else throws.
std::unique_ptr<Compositor> make_compositor(std::string_view name);
// The compositor named by LUMARET_E2E_COMPOSITOR, Sway when it is unset. CTest runs every end-to-end
// scenario once with each.
std::string compositor_from_env();

}  // namespace lumaret::e2e
