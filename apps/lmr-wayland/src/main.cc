// lumaret-wayland: the command line, the configuration check, the compositor probe, and the service.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "control.h"
#include "linux.h"
#include "logging.h"
#include "lumaret/core/text.h"
#include "lumaret/engine/config_file.h"
#include "lumaret/engine/defaults.h"

namespace lumaret::wayland {
namespace {

// LUMARET_VERSION is joined to the text at compile time; the trailing newline lets it be written
// unchanged.
constexpr std::string_view VERSION = "lumaret-wayland " LUMARET_VERSION "\n";
// Written byte for byte with fwrite, so no character in it is read as a format directive.
constexpr std::string_view HELP =
    "lumaret-wayland [--config PATH] [--debug] [--check] [--probe]\n"
    "lumaret-wayland status|toggle|on|off|watch [--json]\n"
    "lumaret-wayland --version | --help\n"
    "\n"
    "Adapter Wayland standalone cho Lumaret.\n"
    "Cần compositor hỗ trợ zwp_input_method_v2 + zwp_virtual_keyboard_v1\n"
    "(Sway, Hyprland, niri, wlroots khác).\n"
    "\n"
    "Tùy chọn:\n"
    "  --config PATH   đọc cấu hình từ PATH; mặc định $XDG_CONFIG_HOME/lumaret/config.json\n"
    "                  (hoặc ~/.config/lumaret/config.json)\n"
    "  --debug         ghi log mức debug: từng phím, ứng dụng đang dùng, keymap\n"
    "  --check         kiểm tra tệp cấu hình rồi thoát (không cần compositor)\n"
    "  --probe         cho biết compositor có các giao thức cần thiết không rồi thoát\n"
    "  --version       in phiên bản rồi thoát\n"
    "  -h, --help      in trợ giúp này rồi thoát\n";

// An environment variable that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  // An unset variable and one that is not valid UTF-8 both come back as nothing, so no path or
  // output is built from text that cannot be decoded.
  const char* value = std::getenv(name);
  if (value == nullptr || !core::is_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Tries an absolute XDG_CONFIG_HOME, then HOME, then a relative name. XDG_CONFIG_HOME=/x gives
// /x/lumaret/config.json; XDG_CONFIG_HOME=rel with HOME=/home/u gives
// /home/u/.config/lumaret/config.json.
std::filesystem::path default_config_path() {
  // A relative XDG_CONFIG_HOME is invalid by the XDG rules and ignored, as if it were not set.
  if (const auto xdg = env_text("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg) / "lumaret" / "config.json";
  }
  if (const auto home = env_text("HOME"))
    return std::filesystem::path(*home) / ".config" / "lumaret" / "config.json";
  // With neither variable usable, the name is taken relative to the working directory.
  return "lumaret.json";
}

// Returns the exit status: 0 for a missing file or one that reads, warnings or not, and 1 for one
// that does not. The verdict and application ids go to stdout, warnings and errors to stderr.
int check(const std::filesystem::path& path) {
  engine::ConfigNotes notes;
  const auto read = engine::read_config_file(path, &notes);
  // A missing file is no error: the defaults the service would use are what the user expects.
  if (const auto* none = std::get_if<engine::NoConfigFile>(&read)) {
    std::printf("config chưa có (%s): dùng default (%s)\n", path.c_str(), none->reason.c_str());
    return 0;
  }
  // A file the service cannot use is an error: the service would run on defaults while the user believes
  // the file is in force.
  if (const auto* error = std::get_if<engine::ConfigError>(&read)) {
    std::fprintf(stderr, "config lỗi %s: %s\n", path.c_str(), error->message.c_str());
    return 1;
  }
  // Skipped members and unknown typing methods are no error (a newer version's file may carry keys this one
  // does not know), but they are most often typing mistakes.
  const auto place = [](const std::string& within) {
    return within.empty() ? std::string() : " trong " + within;
  };
  const auto guess = [](const std::string& suggestion) {
    return suggestion.empty() ? std::string() : "; có phải ý bạn là " + suggestion + "?";
  };
  struct Warning {
    std::size_t line, column;
    std::string text;
  };
  // Gathered from both lists so they print in the file's order rather than by kind.
  std::vector<Warning> warnings;
  for (const auto& k : notes.unknown_keys) {
    warnings.push_back(
        {k.line, k.column,
         "khóa không biết `" + k.key + "`" + place(k.within) + ", bị bỏ qua" + guess(k.suggestion)});
  }
  for (const auto& m : notes.unknown_methods) {
    warnings.push_back({m.line, m.column,
                        "input_method `" + m.name + "`" + place(m.within) +
                            " không phải kiểu gõ nào (telex, simple_telex, vni, viqr): dùng Telex" +
                            guess(m.suggestion)});
  }
  // Orders by (line, column): a method at 2:10 prints before a key at 3:5. Being stable, an equal
  // position keeps the unknown key ahead of the method.
  std::stable_sort(warnings.begin(), warnings.end(), [](const Warning& a, const Warning& b) {
    return std::tie(a.line, a.column) < std::tie(b.line, b.column);
  });
  for (const Warning& w : warnings) {
    std::fprintf(stderr, "config cảnh báo %s: dòng %zu cột %zu: %s\n", path.c_str(), w.line, w.column,
                 w.text.c_str());
  }
  // Printed even after warnings; only an unreadable file fails.
  std::printf("config OK: %s\n", path.c_str());
  // The application ids the service will compare with the focused application's (normalised the same way).
  for (const char* field : {"app_modes", "app_profiles", "excluded_apps"}) {
    std::string line;
    for (const auto& id : notes.app_ids) {
      if (id.field != field) continue;
      // A separator goes only between entries, never before the first.
      line += line.empty() ? "" : ", ";
      line += id.id.empty() ? "(trống: không khớp ứng dụng nào)" : id.id;
      // When the id as written differs from the id compared, both are shown so the user sees what
      // will be matched.
      if (id.written != id.id) line += " (viết " + id.written + ")";
    }
    if (!line.empty()) std::printf("%s: %s\n", field, line.c_str());
  }
  return 0;
}

// Exits 1 when the connection or its round trip fails, or when the input method manager is
// missing; the four lines are printed in every other case, and the other three interfaces are only
// reported.
int run_probe() {
  const Probe found = probe();
  if (!found.error.empty()) {
    std::fprintf(stderr, "probe lỗi: %s\n", found.error.c_str());
    return 1;
  }
  const auto offered = [&](std::string_view name) {
    return std::find(found.interfaces.begin(), found.interfaces.end(), name) != found.interfaces.end();
  };
  std::printf("WAYLAND_DISPLAY=%s\n", env_text("WAYLAND_DISPLAY").value_or("").c_str());
  std::printf("zwp_input_method_manager_v2: %s\n", offered("zwp_input_method_manager_v2") ? "true" : "false");
  std::printf("zwp_virtual_keyboard_manager_v1: %s\n",
              offered("zwp_virtual_keyboard_manager_v1") ? "true" : "false");
  std::printf("wl_seat: %s\n", offered("wl_seat") ? "true" : "false");
  std::printf("zwlr_foreign_toplevel_manager_v1: %s\n",
              offered("zwlr_foreign_toplevel_manager_v1") ? "true" : "false");
  if (!offered("zwp_input_method_manager_v2")) {
    // stdout is flushed first so the report comes before the error when both go to one place.
    std::fflush(stdout);
    std::fprintf(stderr, "probe lỗi: compositor không hỗ trợ zwp_input_method_manager_v2\n");
    return 1;
  }
  return 0;
}

// Exit status 2 for bad arguments, 1 for an error, 0 otherwise. Arguments are read in order, so
// --version or --help exits before any later bad argument is seen.
int run(int argc, char** argv) {
  // Writing to a connection the compositor has closed must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::filesystem::path config_path = default_config_path();
  bool debug = false, check_mode = false, probe_mode = false, json = false;
  std::optional<ControlCommand> command;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Only the first command word is taken; a second one matches no option below and is refused,
    // so "status toggle" exits 2 at "toggle".
    if (const auto word = control_command(arg); word && !command) {
      command = word;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--config") {
      // --config as the last argument has no path to take.
      if (i + 1 == argc) {
        std::fprintf(stderr, "tham số không hợp lệ: --config cần một đường dẫn\n");
        return 2;
      }
      // A later --config replaces an earlier one.
      config_path = argv[++i];
    } else if (arg == "--debug") {
      debug = true;
    } else if (arg == "--check") {
      check_mode = true;
    } else if (arg == "--probe") {
      probe_mode = true;
    } else if (arg == "--version") {
      std::fwrite(VERSION.data(), 1, VERSION.size(), stdout);
      return 0;
    } else if (arg == "--help" || arg == "-h") {
      std::fwrite(HELP.data(), 1, HELP.size(), stdout);
      return 0;
    } else {
      std::fprintf(stderr, "tham số không hợp lệ: %s\n", argv[i]);
      return 2;
    }
  }
  // --json only shapes a command's answer, so without a command it is refused.
  if (json && !command) {
    std::fprintf(stderr, "tham số không hợp lệ: --json (chỉ dùng với status, toggle, on, off, watch)\n");
    return 2;
  }
  // The commands talk to the running service; they neither log nor read the configuration.
  if (command) return run_control_command(*command, json);
  setup_logging(debug);
  // --check is taken before --probe; with both, only the check runs.
  if (check_mode) return check(config_path);
  if (probe_mode) return run_probe();
  // run_inner returns an error message when the service ends on one; config_path is moved since
  // nothing reads it afterwards.
  if (const std::optional<std::string> error = run_inner(std::move(config_path), debug)) {
    std::fprintf(stderr, "lumaret-wayland lỗi: %s\n", error->c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace lumaret::wayland

int main(int argc, char** argv) {
  return lumaret::wayland::run(argc, argv);
}
