// The built lumaret-wayland's control socket under the test compositor: what `status` says before and
// after a switch, `toggle` acting as the switch key does, `watch` seeing each change, one socket per
// display, and clients that misbehave leaving the service answering and typing.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <variant>

#include "compositor/requests.h"
#include "compositor/service_fixture.h"
#include "compositor/test_compositor.h"
#include "lumaret/engine/config_file.h"
#include "socket_client.h"

namespace lumaret::wayland::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t ACTIVATED = TestCompositor::TOPLEVEL_ACTIVATED;

// Used to find a part anywhere in the service's log or error output.
bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// getline drops each newline, and a final newline adds no empty last entry, so the count equals
// the lines written.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The control socket's client, waiting while the compositor's loop turns.
class Client : public SocketClient {
 public:
  using SocketClient::SocketClient;

  ::testing::AssertionResult line(TestCompositor& c, std::string& got) {
    // wait_for turns the compositor's loop while checking the predicate, so the service keeps
    // running while the client reads. `got` is set only if a line arrived; the returned result
    // reports a timeout.
    std::optional<std::string> taken;
    auto waited = c.wait_for(
        [&] {
          read_available();
          taken = take_line();
          return taken.has_value();
        },
        "a line from the control socket");
    if (taken) got = *taken;
    return waited;
  }
  ::testing::AssertionResult closed(TestCompositor& c) {
    // read_available returns false once the service has closed the connection.
    return c.wait_for([&] { return !read_available(); }, "the service to close the connection");
  }
};

class ControlService : public ServiceFixture {
 protected:
  // The socket is expected in the lumaret folder inside the compositor's directory, named after
  // its display.
  fs::path socket_path() const { return c->dir() / "lumaret" / (c->display_name() + ".sock"); }

  // Runs `lumaret-wayland ARGS` against the running service; its standard output.
  std::string command(const std::vector<std::string>& args, int status = 0) {
    // The binary runs as a client. A wrong exit status is reported with describe(exit) but does
    // not stop the test, and standard output is returned either way.
    Exit exit;
    EXPECT_TRUE(c->run(args, exit));
    EXPECT_EQ(exit.status, status) << describe(exit);
    return exit.out;
  }
};

TEST_F(ControlService, StatusBeforeAndAfterTheSwitchKeyAndToggle) {
  // The macro in the configuration is checked again after a later save rewrites the file.
  ASSERT_NO_FATAL_FAILURE(make(R"({"macros": {"ko": "không"}})"));
  c->open_app("org.example.Editor", {ACTIVATED});
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string err = c->service_err();
  // The service logs where its socket is.
  EXPECT_TRUE(contains(err, "INFO  lumaret_wayland::linux] socket điều khiển: " + socket_path().string()))
      << err;

  // Before a field is focused, active is false. The application appears as editor for the app id
  // org.example.Editor.
  EXPECT_EQ(command({"status"}), "mode=vietnamese method=telex active=false field=normal app=editor\n");
  focus();
  EXPECT_EQ(command({"status"}), "mode=vietnamese method=telex active=true field=normal app=editor\n");
  EXPECT_EQ(
      command({"status", "--json"}),
      R"({"text":"VI","alt":"vietnamese","class":["vietnamese"],"tooltip":"Lumaret: tiếng Việt (telex)\nỨng dụng: editor"})"
      "\n");

  press_switch();
  // The switch key itself sends nothing to the application.
  EXPECT_EQ(settled(), Requests());
  EXPECT_EQ(command({"status"}), "mode=english method=telex active=true field=normal app=editor\n");

  // From outside, a word under way is committed first, as with the switch key.
  EXPECT_EQ(command({"toggle"}), "mode=vietnamese method=telex active=true field=normal app=editor\n");
  // Three keys give three preedits. The toggle that follows commits "vie" before switching to
  // English, just as the switch key would.
  c->type("vie");
  EXPECT_EQ(settled(), preedits({"v", "vi", "vie"}, 1));
  EXPECT_EQ(
      command({"toggle", "--json"}),
      R"({"text":"EN","alt":"english","class":["english"],"tooltip":"Lumaret: tắt tiếng Việt (telex)\nỨng dụng: editor"})"
      "\n");
  EXPECT_EQ(settled(), committed("vie", 1));
  // Typing afterwards must give the requests type_as builds for the English mode.
  Requests expected = type_as(false, 1);
  EXPECT_EQ(settled(), expected);

  // off while already English and a second on change nothing, yet both still answer with the
  // state.
  EXPECT_EQ(command({"off"}), "mode=english method=telex active=true field=normal app=editor\n");
  EXPECT_EQ(command({"on"}), "mode=vietnamese method=telex active=true field=normal app=editor\n");
  EXPECT_EQ(command({"on"}), "mode=vietnamese method=telex active=true field=normal app=editor\n");
  expected = type_as(true, 1);
  EXPECT_EQ(settled(), expected);

  // Remembered for the application and saved, as the switch key does.
  EXPECT_EQ(command({"off"}), "mode=english method=telex active=true field=normal app=editor\n");
  // The last off is written to the configuration as editor:false in app_modes, and the earlier
  // macro survives the rewrite.
  const auto saved = engine::read_config(read_file(config_path));
  ASSERT_TRUE(std::holds_alternative<engine::Config>(saved)) << read_file(config_path);
  EXPECT_EQ(std::get<engine::Config>(saved).app_modes,
            (std::map<std::string, bool, std::less<>>{{"editor", false}}));
  EXPECT_EQ(std::get<engine::Config>(saved).macros.at("ko"), "không");

  // Each change is in the log, with the application.
  const std::vector<std::string> log = lines_of(c->service_err());
  std::vector<std::string> changes;
  for (const std::string& line : log) {
    // Everything up to the first "] " is the log's prefix and is cut off.
    if (contains(line, "] tiếng Việt: ")) changes.push_back(line.substr(line.find("] ") + 2));
  }
  EXPECT_EQ(changes, (std::vector<std::string>{
                         "tiếng Việt: tắt (ứng dụng editor)", "tiếng Việt: bật (ứng dụng editor)",
                         "tiếng Việt: tắt (ứng dụng editor)", "tiếng Việt: bật (ứng dụng editor)",
                         "tiếng Việt: tắt (ứng dụng editor)"}))
      << c->service_err();
}

TEST_F(ControlService, ToggleActsOnTheFocusedApplication) {
  ASSERT_NO_FATAL_FAILURE(make("{}"));
  // editor starts activated. mail is opened too, but its own state is untouched until it is
  // focused.
  const std::size_t editor = c->open_app("editor", {ACTIVATED}), mail = c->open_app("mail");
  ASSERT_NO_FATAL_FAILURE(start());
  focus();
  EXPECT_EQ(command({"toggle"}), "mode=english method=telex active=true field=normal app=editor\n");
  c->focus_toplevel(mail);
  // mail was never toggled, so it is still in Vietnamese.
  EXPECT_EQ(command({"status"}), "mode=vietnamese method=telex active=true field=normal app=mail\n");
  Requests expected = type_as(true, 1);
  EXPECT_EQ(settled(), expected) << "the mail application keeps its own state";
  c->focus_toplevel(editor);
  expected = type_as(false, 1);
  EXPECT_EQ(settled(), expected) << "the editor stays switched off";
  // With no field focused, the activated window's application is still the one switched.
  c->deactivate();
  c->focus_toplevel(mail);
  EXPECT_EQ(command({"off"}), "mode=english method=telex active=false field=normal app=mail\n");
  focus();
  expected = type_as(false, 1);
  EXPECT_EQ(settled(), expected);
}

TEST_F(ControlService, WatchPrintsEachChange) {
  // app_modes starts the application game in English.
  ASSERT_NO_FATAL_FAILURE(make(R"({"app_modes": {"game": false}})"));
  const std::size_t window = c->open_app("editor", {ACTIVATED});
  ASSERT_NO_FATAL_FAILURE(start());
  focus();
  // The window's application changes in one step, so that every step is one change.
  const auto app_becomes = [&](const char* app) {
    c->toplevel_app_id(window, app);
    c->toplevel_done(window);
  };
  // One watcher prints the JSON (waybar) form and one the plain form, and both must see the same
  // seven changes.
  Child watch(LUMARET_WAYLAND_BINARY, {"watch", "--json"}, c->client_env(), c->dir(), "watch");
  Child plain(LUMARET_WAYLAND_BINARY, {"watch"}, c->client_env(), c->dir(), "watch-plain");
  // Waits until each watcher has at least n lines. The lines accumulate, so n counts every change
  // since the start.
  const auto wait_lines = [&](std::size_t n) {
    return c->wait_for([&] { return lines_of(watch.out()).size() >= n && lines_of(plain.out()).size() >= n; },
                       std::to_string(n) + " lines from watch");
  };
  ASSERT_TRUE(wait_lines(1));
  press_switch();
  settled();
  ASSERT_TRUE(wait_lines(2));
  EXPECT_EQ(command({"toggle"}), "mode=vietnamese method=telex active=true field=normal app=editor\n");
  ASSERT_TRUE(wait_lines(3));
  // Renaming the window to game switches it to English from app_modes. Deactivating then changes
  // only active, and renaming back to editor restores the Vietnamese mode set by the toggle
  // before.
  app_becomes("game");
  settled();
  ASSERT_TRUE(wait_lines(4));
  c->deactivate();
  settled();
  ASSERT_TRUE(wait_lines(5));
  app_becomes("editor");
  settled();
  ASSERT_TRUE(wait_lines(6));
  focus();
  ASSERT_TRUE(wait_lines(7));
  // Typing a word changes nothing shown in a line, so the seventh line stays the last.
  c->type("as ");
  settled();
  EXPECT_EQ(
      lines_of(watch.out()),
      (std::vector<std::string>{
          R"({"text":"VI","alt":"vietnamese","class":["vietnamese"],"tooltip":"Lumaret: tiếng Việt (telex)\nỨng dụng: editor"})",
          R"({"text":"EN","alt":"english","class":["english"],"tooltip":"Lumaret: tắt tiếng Việt (telex)\nỨng dụng: editor"})",
          R"({"text":"VI","alt":"vietnamese","class":["vietnamese"],"tooltip":"Lumaret: tiếng Việt (telex)\nỨng dụng: editor"})",
          R"({"text":"EN","alt":"english","class":["english"],"tooltip":"Lumaret: tắt tiếng Việt (telex)\nỨng dụng: game"})",
          R"({"text":"EN","alt":"english","class":["english","inactive"],"tooltip":"Lumaret: tắt tiếng Việt (telex)\nỨng dụng: game\nKhông có ô nhập nào đang dùng"})",
          R"({"text":"VI","alt":"vietnamese","class":["vietnamese","inactive"],"tooltip":"Lumaret: tiếng Việt (telex)\nỨng dụng: editor\nKhông có ô nhập nào đang dùng"})",
          R"({"text":"VI","alt":"vietnamese","class":["vietnamese"],"tooltip":"Lumaret: tiếng Việt (telex)\nỨng dụng: editor"})",
      }))
      << "typing changes nothing a bar shows";
  EXPECT_EQ(lines_of(plain.out()), (std::vector<std::string>{
                                       "mode=vietnamese method=telex active=true field=normal app=editor",
                                       "mode=english method=telex active=true field=normal app=editor",
                                       "mode=vietnamese method=telex active=true field=normal app=editor",
                                       "mode=english method=telex active=true field=normal app=game",
                                       "mode=english method=telex active=false field=normal app=game",
                                       "mode=vietnamese method=telex active=false field=normal app=editor",
                                       "mode=vietnamese method=telex active=true field=normal app=editor",
                                   }));

  // When the service ends, so does watch, with status 1.
  c->disconnect_service();
  Exit service;
  ASSERT_TRUE(c->wait_service_exit(service));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The compositor is dispatched in 5 ms steps while both children are polled, for at most ten
  // seconds.
  while (!(watch.poll() && plain.poll()) && std::chrono::steady_clock::now() < until)
    c->dispatch(5);
  ASSERT_TRUE(watch.ended() && plain.ended()) << "watch goes on after the service has ended";
  // A watcher whose service ends exits with status 1 and prints the error prefix.
  EXPECT_EQ(watch.exit().status, 1);
  EXPECT_TRUE(contains(watch.err(), "lumaret-wayland lỗi: ")) << watch.err();
}

TEST_F(ControlService, TwoDisplaysHaveTwoSockets) {
  const ScratchDir runtime;
  auto a = std::make_unique<TestCompositor>(Globals{}, std::chrono::seconds(10), "wayland-a");
  // Two compositors with different display names stand for two desktops.
  auto b = std::make_unique<TestCompositor>(Globals{}, std::chrono::seconds(10), "wayland-b");
  // Both displays' services share one runtime folder, as on a desktop with two compositors.
  const auto env_of = [&](TestCompositor& t) {
    // WAYLAND_DISPLAY is given as a full path. Only its last component names the socket, so both
    // sockets land in the shared lumaret folder.
    return EnvChanges{{"XDG_RUNTIME_DIR", runtime.path().string()},
                      {"WAYLAND_DISPLAY", (t.dir() / t.display_name()).string()}};
  };
  // none.json is not created in the shown code.
  ASSERT_TRUE(a->start_service({"--config", (a->dir() / "none.json").string()}, env_of(*a)));
  ASSERT_TRUE(b->start_service({"--config", (b->dir() / "none.json").string()}, env_of(*b)));
  EXPECT_TRUE(fs::is_socket(runtime.path() / "lumaret" / "wayland-a.sock"));
  EXPECT_TRUE(fs::is_socket(runtime.path() / "lumaret" / "wayland-b.sock"));

  Exit exit;
  // off reaches only a's service, and b still reports Vietnamese.
  ASSERT_TRUE(a->run({"off"}, exit, env_of(*a)));
  EXPECT_EQ(exit.out, "mode=english method=telex active=false field=normal app=\n") << describe(exit);
  ASSERT_TRUE(b->run({"status"}, exit, env_of(*b)));
  EXPECT_EQ(exit.out, "mode=vietnamese method=telex active=false field=normal app=\n") << describe(exit);
  ASSERT_TRUE(a->run({"status"}, exit, env_of(*a)));
  EXPECT_EQ(exit.out, "mode=english method=telex active=false field=normal app=\n") << describe(exit);

  a->disconnect_service();
  ASSERT_TRUE(a->wait_service_exit(exit));
  // Ending a's service removes only its own socket.
  EXPECT_FALSE(fs::exists(runtime.path() / "lumaret" / "wayland-a.sock")) << "removed when the service ends";
  EXPECT_TRUE(fs::is_socket(runtime.path() / "lumaret" / "wayland-b.sock"));
}

TEST_F(ControlService, AStaleSocketIsReplacedAndALiveOneRefused) {
  ASSERT_NO_FATAL_FAILURE(make("{}", {}));
  // What a killed service leaves: a socket file nobody listens on.
  fs::create_directory(c->dir() / "lumaret");
  // Binding creates the socket file, and closing without listen leaves one that refuses
  // connections. The service must replace it at start.
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path().c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(command({"status"}), "mode=vietnamese method=telex active=false field=normal app=\n");
  // The replaced socket is 0600 and its folder 0700.
  EXPECT_EQ(fs::status(socket_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(c->dir() / "lumaret").permissions() & fs::perms::all, fs::perms::owner_all);

  // A second service on the same display stops before it touches the compositor.
  Exit second;
  // A second service with the same configuration on the same display.
  ASSERT_TRUE(c->run({"--config", config_path.string()}, second));
  EXPECT_EQ(second.status, 1) << describe(second);
  EXPECT_TRUE(contains(second.err,
                       "lumaret-wayland lỗi: đã có lumaret-wayland khác đang chạy trên Wayland "
                       "display này (socket " +
                           socket_path().string() + ")\n"))
      << second.err;
  // take() returns the compositor's requests since the last take. Empty means the second service
  // stopped before making any request.
  EXPECT_EQ(c->take(), std::vector<std::string>()) << "the second service made no request";
  EXPECT_EQ(command({"toggle"}), "mode=english method=telex active=false field=normal app=\n")
      << "the first one still answers";
}

TEST_F(ControlService, WithoutAServiceTheCommandsFail) {
  // A fresh compositor, started without a service, so nothing listens at the socket path.
  c = std::make_unique<TestCompositor>();
  for (const char* word : {"status", "toggle", "on", "off", "watch"}) {
    SCOPED_TRACE(word);
    Exit exit;
    // Every command, watch included, must fail with status 1 and empty output. The message names
    // the socket path followed by ": " and a reason.
    ASSERT_TRUE(c->run({word, "--json"}, exit));
    EXPECT_EQ(exit.status, 1) << describe(exit);
    EXPECT_EQ(exit.out, "");
    EXPECT_TRUE(
        exit.err.starts_with("lumaret-wayland lỗi: không có lumaret-wayland nào đang chạy trên Wayland "
                             "display này (" +
                             socket_path().string() + ": "))
        << exit.err;
  }
  Exit exit;
  // --json with no command exits with status 2 rather than 1.
  ASSERT_TRUE(c->run({"--json"}, exit));
  EXPECT_EQ(exit.status, 2) << describe(exit);
  // Without XDG_RUNTIME_DIR there is no socket path, and the message names the variable.
  ASSERT_TRUE(c->run({"status", "--json"}, exit, {{"XDG_RUNTIME_DIR", std::nullopt}}));
  EXPECT_EQ(exit.status, 1) << describe(exit);
  EXPECT_TRUE(contains(exit.err, "XDG_RUNTIME_DIR")) << exit.err;
}

// Garbage, a line of a megabyte and a client that never reads: each gets an error or loses its
// connection, and meanwhile the service answers others and types.
TEST_F(ControlService, MisbehavingClientsLeaveTheServiceWorking) {
  ASSERT_NO_FATAL_FAILURE(make("{}", {}));
  ASSERT_NO_FATAL_FAILURE(start());
  focus();

  Client garbage(socket_path());
  ASSERT_TRUE(garbage.connected());
  // The second line is built with an explicit length of 5 so its leading NUL is kept. Each bad
  // line gets an error answer on a connection that stays open.
  for (const std::string& bad :
       {std::string("hello\n"), std::string("\x00\x01\xff\xfe\n", 5), std::string("\n")}) {
    garbage.write(bad);
    std::string answer;
    ASSERT_TRUE(garbage.line(*c, answer));
    EXPECT_TRUE(answer.starts_with(R"({"error":)")) << answer;
  }

  Client sleeper(socket_path());  // asks and asks, and never reads an answer
  Client flooder(socket_path());  // one line of a megabyte
  // "status\n" is 7 bytes, repeated until the text reaches 1 << 20: 149797 copies, 1048579 bytes.
  const std::string questions = [] {
    std::string text;
    while (text.size() < (1 << 20))
      text += "status\n";
    return text;
  }();
  const std::string flood(1 << 20, 'x');
  std::size_t asked = 0, flooded = 0;
  std::string answer;
  // Each pass writes as much as each socket accepts without waiting, and reads the flooder's
  // answers. The wait ends when the service closes the flooder's connection.
  ASSERT_TRUE(c->wait_for(
      [&] {
        asked += sleeper.write(std::string_view(questions).substr(asked));
        if (flooded < flood.size()) flooded += flooder.write(std::string_view(flood).substr(flooded));
        const bool open = flooder.read_available();
        if (auto line = flooder.take_line()) answer = *line;
        return !open;
      },
      "the megabyte line to end its connection"));
  // The error says the line is too long.
  EXPECT_EQ(answer, R"({"error":"dòng quá dài"})");
  EXPECT_LT(flooded, flood.size()) << "the service read the whole line";

  // The sleeper is let go once its answers pile up; the service never waits for it.
  ASSERT_TRUE(c->wait_for(
      [&] {
        asked += sleeper.write(std::string_view(questions).substr(asked));
        return sleeper.hung_up();
      },
      "the service to drop the client that never reads"));
  EXPECT_LT(asked, questions.size());

  garbage.write("status\n");
  ASSERT_TRUE(garbage.line(*c, answer));
  // The client that sent garbage is still answered. app is null because the focused field has no
  // application.
  EXPECT_EQ(answer, R"({"mode":"vietnamese","method":"telex","active":true,"field":"normal","app":null})");
  EXPECT_EQ(command({"status"}), "mode=vietnamese method=telex active=true field=normal app=\n");
  c->type("vieets ");
  // Typing still works: "vieets " passes through each preedit up to viết and then commits "viết ".
  EXPECT_EQ(settled(), preedits({"v", "vi", "vie", "viê", "viêt", "viết"}, 1) + committed("viết ", 1));
}

// The switch key from the configuration: each combination switches and never reaches the application;
// Alt+comma is then an ordinary key, and with null there is no switch key at all.
TEST_F(ControlService, EachSwitchKeySwitches) {
  const struct {
    const char* config;
    std::uint32_t code;
    // Each case names up to two modifiers as pointers to Keymap members. A nullptr entry adds
    // nothing.
    std::uint32_t Keymap::*mods[2];
    bool switches;
  } cases[] = {
      {"{}", KEY_COMMA, {&Keymap::alt, nullptr}, true},
      {R"({"switch_key": "alt+comma"})", KEY_COMMA, {&Keymap::alt, nullptr}, true},
      {R"({"switch_key": "ctrl+space"})", KEY_SPACE, {&Keymap::ctrl, nullptr}, true},
      {R"({"switch_key": "super+space"})", KEY_SPACE, {&Keymap::super, nullptr}, true},
      {R"({"switch_key": "ctrl+shift+z"})", KEY_Z, {&Keymap::ctrl, &Keymap::shift}, true},
      {R"({"switch_key": "ctrl+shift+z"})", KEY_Z, {&Keymap::ctrl, nullptr}, false},  // Shift is part of it
      {R"({"switch_key": "ctrl+space"})", KEY_COMMA, {&Keymap::alt, nullptr}, false},
      {R"({"switch_key": null})", KEY_COMMA, {&Keymap::alt, nullptr}, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.config) + " key " + std::to_string(k.code) +
                 (k.mods[1] ? " with two modifiers" : ""));
    // Each case starts its own service with its own configuration.
    ASSERT_NO_FATAL_FAILURE(make(k.config, {}));
    ASSERT_NO_FATAL_FAILURE(start());
    focus();
    std::uint32_t mods = 0;
    for (const auto mod : k.mods)
      mods |= mod ? c->keymap().*mod : 0;
    ASSERT_NE(mods, 0u);
    c->modifiers(mods);
    // The values key returns for the press and the release are what the forwarded requests must
    // carry.
    const std::uint32_t down = c->key(k.code, true), up = c->key(k.code, false);
    c->modifiers(0);
    if (k.switches) {
      EXPECT_EQ(settled(), Requests()) << "the switch key reaches the application";
    } else {
      // A key that does not switch reaches the application in both directions with its modifiers.
      // This includes ctrl+z for ctrl+shift+z, so the missing Shift makes it a different key.
      EXPECT_EQ(settled(), forwarded(down, k.code, true, mods) + forwarded(up, k.code, false, mods));
    }
    EXPECT_EQ(command({"status"}), std::string("mode=") + (k.switches ? "english" : "vietnamese") +
                                       " method=telex active=true field=normal app=\n");
    // The mode after the key decides how typing now goes through.
    const Requests expected = type_as(!k.switches, 1);
    EXPECT_EQ(settled(), expected);
  }
}

}  // namespace
}  // namespace lumaret::wayland::testing
