// The built lumaret-wayland's command line: help, version, refused arguments, where the configuration is
// looked for, check mode, probe mode, and what happens with no compositor to talk to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <variant>

#include "compositor/process.h"
#include "compositor/test_compositor.h"
#include "lumaret/engine/config_file.h"

namespace lumaret::wayland::testing {
namespace {

namespace fs = std::filesystem;

// Runs the built binary to its end with `args`; by default it changes no environment variables and
// sets no working directory, and each call starts a new process.
Exit run(const std::vector<std::string>& args, const EnvChanges& env = {},
         const std::optional<fs::path>& cwd = std::nullopt) {
  return run_to_end(LUMARET_WAYLAND_BINARY, args, env, cwd);
}

// Labels a case in failure messages by putting each argument in brackets, so an empty argument
// still shows: {"--check", ""} gives "[--check], []", and no arguments give "(no arguments)".
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args)
    text += (text.empty() ? "[" : ", [") + arg + "]";
  return text.empty() ? "(no arguments)" : text;
}

// Binary mode keeps the bytes exactly as given, such as "\r\n" or bytes that are not UTF-8; the
// temporary stream closes at the end of the statement, so the file is complete before the binary
// is run.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The stdout line check mode prints, with status 0, when nothing exists at `path`; the reason
// comes from the same strerror text for ENOENT, so the test does not spell it out itself.
std::string missing_line(const std::string& path) {
  return "config chưa có (" + path + "): dùng default (" + std::strerror(ENOENT) + ")\n";
}

// The exact text that help mode must print to stdout; any change to the binary's help has to be
// copied here byte for byte.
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

// The first of --help, -h or --version wins: the process prints one text, exits 0 and writes
// nothing to stderr, and nothing after that argument is looked at.
TEST(CommandLine, HelpAndVersionPrintAndStopTheScan) {
  // LUMARET_VERSION is a string literal joined to the others at compile time, so the version line
  // matches the one the binary was built with.
  const std::string version = "lumaret-wayland " LUMARET_VERSION "\n";
  const struct {
    std::vector<std::string> args;
    std::string_view out;
  } cases[] = {
      {{"--help"}, HELP},
      {{"-h"}, HELP},
      {{"--help", "--no-such-option"}, HELP},  // the scan stops at help
      {{"--debug", "--check", "-h"}, HELP},    // flags before it change nothing
      {{"--version"}, version},
      {{"--version", "--help"}, version},
      {{"--help", "--version"}, HELP},
  };
  // Each case runs a fresh process, so one case's output cannot leak into the next.
  for (const auto& c : cases) {
    const Exit exit = run(c.args);
    EXPECT_EQ(exit.status, 0) << joined(c.args) << "\n" << describe(exit);
    EXPECT_EQ(exit.out, c.out) << joined(c.args);
    EXPECT_EQ(exit.err, "") << joined(c.args);
  }
}

// The first argument the scan does not know ends the run with status 2, one line on stderr and
// nothing on stdout, before any mode or help runs.
TEST(CommandLine, AnUnrecognisedArgumentIsReportedWithStatus2) {
  const struct {
    std::vector<std::string> args;
    std::string reported;
  } cases[] = {
      {{"--debug=1"}, "--debug=1"},
      {{"--Debug"}, "--Debug"},
      {{"-d"}, "-d"},
      {{"-H"}, "-H"},
      {{""}, ""},  // the message ends right after the colon and blank
      {{"--config=x"}, "--config=x"},
      {{"check"}, "check"},
      {{"--no-such-option", "--help"}, "--no-such-option"},  // reported before help is reached
      {{"--check", "--what"}, "--what"},                     // before any mode runs
      // --config with nothing after it: a path the user meant to give is missing.
      {{"--check", "--config"}, "--config cần một đường dẫn"},
      {{"--check", "--config", "a.json", "--config"}, "--config cần một đường dẫn"},
  };
  for (const auto& c : cases) {
    const Exit exit = run(c.args);
    EXPECT_EQ(exit.status, 2) << joined(c.args) << "\n" << describe(exit);
    // The line is the fixed prefix followed by the argument as given; when --config has no path
    // after it, the fixed phrase about the missing path takes the place of the argument.
    EXPECT_EQ(exit.err, "tham số không hợp lệ: " + c.reported + "\n") << joined(c.args);
    EXPECT_EQ(exit.out, "") << joined(c.args);
  }
}

// --config rules, seen through the path that check mode names.
TEST(CommandLine, ConfigOptionTakesTheNextArgumentWhateverItIs) {
  const ScratchDir dir;
  // Two valid files whose paths differ, so the check line shows which --config the binary kept.
  const std::string a = (dir.path() / "a.json").string(), b = (dir.path() / "b.json").string();
  write_file(a, "{}");
  write_file(b, "{}");
  // The default path under XDG_CONFIG_HOME, never created, so check mode reports it as missing.
  const std::string default_path = (dir.path() / "xdg" / "lumaret" / "config.json").string();
  // Pointing XDG_CONFIG_HOME into the scratch directory keeps the developer's own configuration
  // out of the cases that use the default.
  const EnvChanges env{{"XDG_CONFIG_HOME", (dir.path() / "xdg").string()}};
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--config", a, "--check"}, "config OK: " + a + "\n"},
      {{"--config", a, "--config", b, "--check"}, "config OK: " + b + "\n"},  // the later one wins
      {{"--config", "--debug", "--check"}, missing_line("--debug")},          // a path, not the flag
      {{"--check"}, missing_line(default_path)},
      // Check mode wins over probe mode in either order: no compositor is needed.
      {{"--probe", "--check", "--config", a}, "config OK: " + a + "\n"},
      {{"--config", a, "--check", "--probe"}, "config OK: " + a + "\n"},
  };
  for (const auto& c : cases) {
    // The scratch directory is also the working directory, so no case depends on where the tests
    // were started.
    const Exit exit = run(c.args, env, dir.path());
    EXPECT_EQ(exit.status, 0) << joined(c.args) << "\n" << describe(exit);
    EXPECT_EQ(exit.out, c.out) << joined(c.args);
    EXPECT_EQ(exit.err, "") << joined(c.args);
  }
}

// Works out the search order for the default file: an absolute XDG_CONFIG_HOME, then HOME, then a
// path relative to the working directory.
TEST(CommandLine, DefaultConfigPathFromTheEnvironment) {
  const ScratchDir dir;
  // Only names: neither directory is created, so every case ends in the missing-file line that
  // names the path looked for.
  const std::string xdg = (dir.path() / "xdg").string(), home = (dir.path() / "home").string();
  const struct {
    const char* name;
    EnvChanges env;
    std::string path;
  } cases[] = {
      {"XDG_CONFIG_HOME first", {{"XDG_CONFIG_HOME", xdg}, {"HOME", home}}, xdg + "/lumaret/config.json"},
      {"empty XDG_CONFIG_HOME falls through",
       {{"XDG_CONFIG_HOME", ""}, {"HOME", home}},
       home + "/.config/lumaret/config.json"},
      {"XDG_CONFIG_HOME not UTF-8 falls through",
       {{"XDG_CONFIG_HOME", "\xff\xfe"}, {"HOME", home}},
       home + "/.config/lumaret/config.json"},
      {"HOME alone",
       {{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", home}},
       home + "/.config/lumaret/config.json"},
      // The XDG rules make a relative path invalid: it is ignored.
      {"relative XDG_CONFIG_HOME falls through",
       {{"XDG_CONFIG_HOME", "rel"}, {"HOME", home}},
       home + "/.config/lumaret/config.json"},
      {"empty HOME is a relative path",
       {{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", ""}},
       ".config/lumaret/config.json"},
      {"neither: the working directory",
       {{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}},
       "lumaret.json"},
  };
  for (const auto& c : cases) {
    // With no file present, the only visible result is the path named in the missing-file line.
    const Exit exit = run({"--check"}, c.env, dir.path());
    EXPECT_EQ(exit.status, 0) << c.name << "\n" << describe(exit);
    EXPECT_EQ(exit.out, missing_line(c.path)) << c.name;
  }
  // The relative default is taken against the working directory.
  write_file(dir.path() / "lumaret.json", "{}");
  // With both variables unset the default is the relative "lumaret.json"; it now exists in the
  // working directory, so the check succeeds and names the path as given.
  const Exit exit = run({"--check"}, {{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}}, dir.path());
  EXPECT_EQ(exit.out, "config OK: lumaret.json\n") << describe(exit);
}

// Every error message that check mode prints must be the very text that engine::read_config gives
// for the same bytes.
TEST(CommandLine, CheckModeReportsTheFileWithTheServicesOwnReader) {
  const ScratchDir dir;
  // What the service's reader says about a text: check mode must use the very same parse.
  const auto reader_error = [](std::string_view text) {
    // Parses the text in the test process; a ConfigError gives its message, and anything else
    // gives a placeholder that can never match what the binary prints, so the case fails visibly.
    const auto read = engine::read_config(text);
    const auto* error = std::get_if<engine::ConfigError>(&read);
    return error ? error->message : std::string("(the reader accepts this text)");
  };
  // What is placed at the case's path before the run: nothing, a file with the case's text, or a
  // directory.
  enum class Kind { Missing, File, Directory };
  const struct {
    const char* name;
    Kind kind;
    std::string text;
    int status;
    std::string out;  // with PATH standing for the file's path
    std::string err;
  } cases[] = {
      {"missing", Kind::Missing, "", 0, missing_line("PATH"), ""},
      {"valid", Kind::File, R"({"input_method": "vni", "macros": {"ko": "không"}})", 0, "config OK: PATH\n",
       ""},
      {"valid, blank lines after", Kind::File, "{}\n\n\r\n\t \n", 0, "config OK: PATH\n", ""},
      {"trailing comma", Kind::File, "{\"spell_check\": true,}", 1, "",
       "config lỗi PATH: " + reader_error("{\"spell_check\": true,}") + "\n"},
      {"trailing text", Kind::File, "{}\nx", 1, "", "config lỗi PATH: " + reader_error("{}\nx") + "\n"},
      {"wrong case of an enumeration, named with the accepted spellings", Kind::File,
       R"({"tone_style": "Old"})", 1, "",
       "config lỗi PATH: unknown variant `Old`, expected `old` or `new` at line 1 column 20\n"},
      // Skipped members and unknown typing methods: warned about, in the order of the file, still valid.
      {"a misspelt key, a method in capitals, a key of a newer version", Kind::File,
       "{\n  \"input_methd\": \"vni\",\n  \"input_method\": \"VNI\",\n  \"colour_theme\": 1,\n"
       "  \"app_profiles\": {\"kitty\": {\"wait_ak\": true}}\n}",
       0, "config OK: PATH\napp_profiles: kitty\n",
       "config cảnh báo PATH: dòng 2 cột 3: khóa không biết `input_methd`, bị bỏ qua; có phải ý bạn là "
       "input_method?\n"
       "config cảnh báo PATH: dòng 3 cột 19: input_method `VNI` không phải kiểu gõ nào (telex, simple_telex, "
       "vni, "
       "viqr): dùng Telex; có phải ý bạn là vni?\n"
       "config cảnh báo PATH: dòng 4 cột 3: khóa không biết `colour_theme`, bị bỏ qua\n"
       "config cảnh báo PATH: dòng 5 cột 30: khóa không biết `wait_ak` trong app_profiles.kitty, bị bỏ qua; "
       "có "
       "phải ý bạn là wait_ack?\n"},
      // The application ids the service will match, with the spelling they were written in when it differs.
      {"application ids", Kind::File,
       R"({"app_modes": {"org.gnome.TextEditor": false, "foot": true}, "excluded_apps": ["/usr/bin/Game.exe"],
           "app_profiles": {"org.mozilla.firefox": {}}})",
       0,
       "config OK: PATH\napp_modes: texteditor (viết org.gnome.TextEditor), foot\n"
       "app_profiles: firefox (viết org.mozilla.firefox)\nexcluded_apps: game (viết /usr/bin/Game.exe)\n",
       ""},
      {"two spellings of one application", Kind::File, R"({"app_modes": {"Foot": true, "foot": false}})", 1,
       "",
       "config lỗi PATH: `Foot` and `foot` in app_modes are the same application `foot` at line 1 column "
       "35\n"},
      {"a switch key that is no combination", Kind::File, "{\n  \"switch_key\": \"ctrl+foo\"\n}", 1, "",
       "config lỗi PATH: invalid value: string \"ctrl+foo\", expected a key combination such as "
       "\"alt+comma\", "
       "\"ctrl+space\" or \"ctrl+shift+z\" at line 2 column 26\n"},
      {"a switch key", Kind::File, R"({"switch_key": "ctrl+shift+z"})", 0, "config OK: PATH\n", ""},
      {"no switch key", Kind::File, R"({"switch_key": null})", 0, "config OK: PATH\n", ""},
      {"a directory", Kind::Directory, "", 1, "",
       "config lỗi PATH: " + std::string(std::strerror(EISDIR)) + "\n"},
  };
  for (const auto& c : cases) {
    // Each case gets its own file named after the case, so cases cannot see one another's files.
    const fs::path path = dir.path() / (std::string(c.name) + ".json");
    if (c.kind == Kind::File) write_file(path, c.text);
    if (c.kind == Kind::Directory) fs::create_directory(path);
    // Puts the real path in place of every "PATH" in an expected text; 4 is the length of "PATH".
    const auto with_path = [&](std::string text) {
      for (std::size_t at; (at = text.find("PATH")) != std::string::npos;)
        text.replace(at, 4, path.string());
      return text;
    };
    // No environment changes are given: with an explicit --config, only that path matters.
    const Exit exit = run({"--config", path.string(), "--check"});
    EXPECT_EQ(exit.status, c.status) << c.name << "\n" << describe(exit);
    EXPECT_EQ(exit.out, with_path(c.out)) << c.name;
    EXPECT_EQ(exit.err, with_path(c.err)) << c.name;
  }
}

// A file that exists but cannot be used is an error, not "no configuration yet": the service would
// silently fall back to defaults while the user believes the file is in force.
TEST(CommandLine, CheckModeRefusesAFileThatExistsButCannotBeRead) {
  const ScratchDir dir;
  const struct {
    const char* name;
    std::string text;
    fs::perms perms;
  } cases[] = {
      {"not UTF-8", "{\"macros\": {\"ko\": \"kh\xf4ng\"}}", fs::perms::owner_read | fs::perms::owner_write},
      {"unreadable", "{}", fs::perms::none},
  };
  for (const auto& c : cases) {
    // Root reads a file whatever its permissions: that case shows nothing there.
    if (c.perms == fs::perms::none && ::geteuid() == 0) continue;
    // Each case gets its own file named after the case.
    const fs::path path = dir.path() / (std::string(c.name) + ".json");
    write_file(path, c.text);
    // Permissions are set only after writing, so the write works even for the case with no
    // permissions at all.
    fs::permissions(path, c.perms);
    const Exit exit = run({"--config", path.string(), "--check"});
    EXPECT_EQ(exit.status, 1) << c.name << "\n" << describe(exit);
    EXPECT_EQ(exit.out, "") << c.name;
    // Only the start of the line is fixed, because the reason (a decoding error or an error text
    // from the system) is not spelled out here.
    const std::string prefix = "config lỗi " + path.string() + ": ";
    // rfind with position 0 tests for a prefix: it returns 0 only when err starts with `prefix`.
    EXPECT_EQ(exit.err.rfind(prefix, 0), 0u) << c.name << "\n" << describe(exit);
    // At least one character beyond the prefix and the final newline, so that an empty reason
    // fails.
    EXPECT_GT(exit.err.size(), prefix.size() + 1) << c.name << ": the error has no text";
  }
}

// What the service would refuse, check mode refuses with the same words, at once: a FIFO is not waited on
// and a device is not read without end.
TEST(CommandLine, CheckModeRefusesWhatTheServiceRefuses) {
  const ScratchDir dir;
  // The FIFO and the symlink to /dev/zero share this message: the link is followed, and what it
  // points to is a character device.
  const std::string not_regular = "không phải tệp thường (FIFO, thiết bị hay socket)";
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string error;  // the end of the line after "config lỗi PATH: "
  } cases[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, not_regular},
      {"zero device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, not_regular},
      {"oversized", [](const fs::path& p) { write_file(p, "{}" + std::string(2 << 20, ' ')); },
       "tệp quá lớn (hơn 1048576 byte)"},
      {"empty array", [](const fs::path& p) { write_file(p, "[]"); },
       "invalid type: sequence, expected a configuration object at line 1 column 1"},
      {"array of fields", [](const fs::path& p) { write_file(p, R"(["vni"])"); },
       "invalid type: sequence, expected a configuration object at line 1 column 1"},
      {"NUL in a macro", [](const fs::path& p) { write_file(p, R"({"macros": {"ko": "kh\u0000ng"}})"); },
       "NUL character in a string at line 1 column 30"},
  };
  // Each case builds its own special file, then runs check mode on it.
  for (const auto& c : cases) {
    const fs::path path = dir.path() / (std::string(c.name) + ".json");
    c.make(path);
    const Exit exit = run({"--config", path.string(), "--check"});
    EXPECT_EQ(exit.status, 1) << c.name << "\n" << describe(exit);
    EXPECT_EQ(exit.out, "") << c.name;
    EXPECT_EQ(exit.err, "config lỗi " + path.string() + ": " + c.error + "\n") << c.name;
  }
}

// Probe mode always lists the four globals in a fixed order, each followed by true or false; the
// exit status depends only on the input-method manager, so a missing seat or virtual keyboard
// manager still gives 0.
TEST(Probe, ReportsWhichGlobalsTheCompositorOffers) {
  const struct {
    const char* name;
    Globals globals;
    int status;
  } cases[] = {
      {"all three", {true, true, true}, 0},
      {"all three and the window list", {true, true, true, true}, 0},
      {"no virtual keyboard manager", {true, true, false}, 0},
      {"no seat", {false, true, true}, 0},
      {"the window list without an input-method manager", {true, false, true, true}, 1},
      {"nothing", {false, false, false}, 1},
  };
  // The words probe mode prints for an offered or a missing global.
  const auto answer = [](bool offered) { return offered ? std::string("true") : std::string("false"); };
  for (const auto& c : cases) {
    // A fresh compositor for each case, offering only the globals the case turns on.
    TestCompositor compositor(c.globals);
    Exit exit;
    // run() keeps dispatching while the probe runs, so the probe's registry requests get answers.
    ASSERT_TRUE(compositor.run({"--probe"}, exit)) << c.name;
    EXPECT_EQ(exit.status, c.status) << c.name << "\n" << describe(exit);
    EXPECT_EQ(exit.out, "WAYLAND_DISPLAY=" + compositor.display_name() + "\n" +
                            "zwp_input_method_manager_v2: " + answer(c.globals.input_method_manager) + "\n" +
                            "zwp_virtual_keyboard_manager_v1: " + answer(c.globals.virtual_keyboard_manager) +
                            "\n" + "wl_seat: " + answer(c.globals.seat) + "\n" +
                            "zwlr_foreign_toplevel_manager_v1: " + answer(c.globals.toplevel_manager) + "\n")
        << c.name;
    EXPECT_EQ(exit.err,
              c.status == 0 ? "" : "probe lỗi: compositor không hỗ trợ zwp_input_method_manager_v2\n")
        << c.name;
    // Every bind handler records a "bind(...)" request, so an empty list shows that the probe only
    // listed the globals and bound none of them.
    EXPECT_EQ(compositor.take(), std::vector<std::string>()) << c.name << ": probe mode binds nothing";
  }
}

// With no compositor listening, both probe mode and the service exit with status 1, print nothing
// on stdout and end stderr with an error line.
TEST(NoCompositor, ProbeAndServiceFailWithStatus1) {
  const ScratchDir dir;
  // The runtime directory is empty, so nothing listens on the named display; WAYLAND_SOCKET is
  // unset so that libwayland goes by WAYLAND_DISPLAY; XDG_CONFIG_HOME keeps the developer's
  // configuration out of the run.
  const EnvChanges env{{"XDG_RUNTIME_DIR", dir.path().string()},
                       {"WAYLAND_DISPLAY", "wayland-nobody-listens"},
                       {"WAYLAND_SOCKET", std::nullopt},
                       {"XDG_CONFIG_HOME", (dir.path() / "xdg").string()}};
  const struct {
    std::vector<std::string> args;
    std::string prefix;
  } cases[] = {
      {{"--probe"}, "probe lỗi: "},
      {{}, "lumaret-wayland lỗi: "},
      {{"--debug"}, "lumaret-wayland lỗi: "},
  };
  for (const auto& c : cases) {
    const Exit exit = run(c.args, env);
    EXPECT_EQ(exit.status, 1) << joined(c.args) << "\n" << describe(exit);
    EXPECT_EQ(exit.out, "") << joined(c.args);
    // The last line is the error: a prefix and the connection's own error text.
    ASSERT_FALSE(exit.err.empty()) << joined(c.args);
    ASSERT_EQ(exit.err.back(), '\n') << joined(c.args);
    // Looks for the newline before the final one: for "a\nb\n" (size 4), rfind('\n', 2) finds 1
    // and the last line is "b\n"; with a single line it finds npos and the whole of err is taken.
    const std::size_t start = exit.err.rfind('\n', exit.err.size() - 2);
    const std::string last = exit.err.substr(start == std::string::npos ? 0 : start + 1);
    // The last line must start with the mode's prefix and carry some text after it besides the
    // newline.
    EXPECT_EQ(last.rfind(c.prefix, 0), 0u) << joined(c.args) << "\n" << describe(exit);
    EXPECT_GT(last.size(), c.prefix.size() + 1) << joined(c.args) << ": the error has no text";
  }
}

}  // namespace
}  // namespace lumaret::wayland::testing
