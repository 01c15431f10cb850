// The control socket's server over real sockets, driven by a poll loop like the service's; and the state
// line in its three forms.
#include "control_server.h"
#include "socket_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumaret::wayland {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "lumaret-control-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer of a
    // std::string copy. Throwing on failure keeps a fixture from running with no directory.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload is used because the throwing one could throw from a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Stands for the service: counts the commands and answers with a state of its own.
class FakeService final : public ControlServer::Handler {
 public:
  // Toggle flips the mode and On or Off set it. Every command is recorded, even one that leaves
  // the mode as it was, so a test can count exactly how many lines reached the handler.
  void command(ControlCommand command) override {
    if (command == ControlCommand::Toggle) status.vietnamese = !status.vietnamese;
    if (command == ControlCommand::On) status.vietnamese = true;
    if (command == ControlCommand::Off) status.vietnamese = false;
    commands.push_back(command);
  }
  // The answer is built with the same status_json the tests call through status_now. An expected
  // line and a real answer therefore match byte for byte.
  std::string status_line() override { return status_json(status); }

  ModeStatus status;
  std::vector<ControlCommand> commands;
};

using Client = testing::SocketClient;

// Each test gets a fresh server on a socket two levels below a new private directory, so open
// itself has to create the intermediate lumaret folder.
class ControlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.path() / "lumaret" / "wayland-1.sock";
    // open returns either the server or an OpenError. The ASSERT stops the test, printing the
    // error's message, before `server` is ever used empty.
    auto opened = ControlServer::open(path);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ControlServer>>(opened))
        << std::get<ControlServer::OpenError>(opened).message;
    server = std::move(std::get<std::unique_ptr<ControlServer>>(opened));
  }

  // One turn of the service's loop, waiting at most `timeout_ms`.
  void turn(int timeout_ms = 10) {
    // The poll set is rebuilt from the server on every turn, so connections accepted or dropped in
    // the previous turn are counted. poll's result is ignored, and handle also runs after a
    // timeout, when every revents is zero.
    std::vector<pollfd> fds;
    server->add_poll_fds(fds);
    ::poll(fds.data(), fds.size(), timeout_ms);
    server->handle(fds, service);
  }

  // The next line the client gets, turning the loop until it comes (or two seconds have passed).
  std::optional<std::string> line_for(Client& client) {
    // A line already buffered is returned before the loop turns again. If the read after a turn
    // finds the connection closed, whatever complete line is left is returned (possibly none)
    // rather than waiting out the two seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
      if (auto line = client.take_line()) return line;
      turn();
      if (!client.read_available()) return client.take_line();
    }
    return std::nullopt;
  }

  // Whether the server has closed the client's connection, after its answers were read.
  bool closed_for(Client& client) {
    // read_available drains what has arrived and reports false once the server has closed its end.
    // Answers are consumed along the way, so only the close is checked.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
      turn();
      if (!client.read_available()) return true;
    }
    return false;
  }

  std::string status_now() { return service.status_line(); }

  // Members are destroyed in reverse order, so the server, which removes its socket, goes before
  // TempDir deletes the tree.
  TempDir dir;
  fs::path path;
  std::unique_ptr<ControlServer> server;
  FakeService service;
};

TEST_F(ControlServerTest, TheFolderAndTheSocketAreTheUsersAlone) {
  struct stat st {};
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  // 0777 masks off the file type bits. The folder must be owner-only (0700) and the socket owner
  // read and write (0600).
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // lstat rather than stat, so a link placed at the path would be seen as a link, not as the
  // socket it leads to.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Destroying the server must unlink the socket file.
  server.reset();
  EXPECT_FALSE(fs::exists(path)) << "the socket goes with the server";
}

TEST_F(ControlServerTest, AnOpenFolderIsMadePrivate) {
  server.reset();
  // owner_all plus group_read plus others_exec is 0741. open must bring the existing folder back
  // to 0700 rather than accept it as it is.
  fs::permissions(path.parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ControlServer>>(ControlServer::open(path)));
  EXPECT_EQ(fs::status(path.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ControlServerTest, ALiveSocketIsRefusedAndLeftAlone) {
  // The fixture's server is still listening, so this second open finds a live socket.
  auto second = ControlServer::open(path);
  ASSERT_TRUE(std::holds_alternative<ControlServer::OpenError>(second));
  const auto& error = std::get<ControlServer::OpenError>(second);
  EXPECT_TRUE(error.another_service);
  // The message must name the socket's path.
  EXPECT_NE(error.message.find(path.string()), std::string::npos) << error.message;
  Client client(path);
  ASSERT_TRUE(client.connected());
  client.write("status\n");
  EXPECT_EQ(line_for(client), status_now()) << "the first server still answers";
}

TEST_F(ControlServerTest, AStaleSocketIsReplacedButNothingElse) {
  // A socket file nobody listens on, as a service that was killed leaves it.
  server.reset();
  // bind creates the socket file, and closing without listen leaves a file that nobody accepts
  // connections on.
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  ASSERT_TRUE(fs::is_socket(path));
  auto opened = ControlServer::open(path);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ControlServer>>(opened));
  server = std::move(std::get<std::unique_ptr<ControlServer>>(opened));
  Client client(path);
  client.write("status\n");
  EXPECT_EQ(line_for(client), status_now());

  server.reset();
  // A regular file at the socket's path must make open fail without another_service, and it must
  // be left untouched.
  std::ofstream(path) << "not a socket";
  auto refused = ControlServer::open(path);
  ASSERT_TRUE(std::holds_alternative<ControlServer::OpenError>(refused));
  EXPECT_FALSE(std::get<ControlServer::OpenError>(refused).another_service);
  std::string kept;
  std::getline(std::ifstream(path), kept);
  EXPECT_EQ(kept, "not a socket") << "a file that is not a socket is never removed";
}

// The cases run in order on one connection, so each expectation depends on the ones before. The
// initial state is Vietnamese on; toggle flips it twice, "\r\n" counts as a line end, a repeated
// off stays off, and spaces around the word are ignored.
TEST_F(ControlServerTest, CommandsAreAnsweredWithTheStateAfterThem) {
  Client client(path);
  const struct {
    const char* line;
    bool vietnamese_after;
  } cases[] = {
      {"status\n", true}, {"toggle\n", false}, {"toggle\r\n", true},  {"off\n", false},
      {"off\n", false},   {"on\n", true},      {"  status \n", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.line);
    client.write(k.line);
    const std::optional<std::string> answer = line_for(client);
    ASSERT_TRUE(answer);
    const std::optional<ModeStatus> status = parse_status_json(*answer);
    ASSERT_TRUE(status) << *answer;
    EXPECT_EQ(status->vietnamese, k.vietnamese_after);
  }
  // Seven lines, seven commands: status is handed to the handler too.
  EXPECT_EQ(service.commands.size(), std::size(cases));
}

TEST_F(ControlServerTest, BadInputGetsAnErrorAndTheConnectionGoesOn) {
  Client client(path);
  // The length is passed explicitly so the embedded NUL stays in the string instead of ending it.
  // The other lines cover wrong case, bytes that are not UTF-8, an empty line and an extra word.
  const std::string bad[] = {"hello\n",        "STATUS\n", std::string("stat\0us\n", 8),
                             "\xff\xfe\x01\n", "\n",       "status now\n"};
  for (const std::string& line : bad) {
    SCOPED_TRACE(line);
    client.write(line);
    const std::optional<std::string> answer = line_for(client);
    ASSERT_TRUE(answer);
    const auto json = nlohmann::json::parse(*answer);
    EXPECT_TRUE(json.contains("error")) << *answer;
  }
  // None of the bad lines may reach the handler, yet the same connection still answers status
  // afterwards.
  EXPECT_TRUE(service.commands.empty());
  client.write("status\n");
  EXPECT_EQ(line_for(client), status_now());
}

TEST_F(ControlServerTest, ALongLineEndsOnlyItsConnection) {
  Client other(path);
  Client flooder(path);
  ASSERT_TRUE(other.connected() && flooder.connected());
  // A megabyte without a line feed: the server stops collecting long before it has all of it.
  const std::string flood(1 << 20, 'x');
  std::size_t sent = 0;
  // Each partial write is followed by a 1 ms turn. Once the server stops reading, the socket fills
  // and write accepts nothing more, so `sent` stalls below the size. The 1000-turn cap bounds the
  // loop.
  for (int i = 0; i < 1000 && sent < flood.size(); ++i) {
    sent += flooder.write(std::string_view(flood).substr(sent));
    turn(1);
  }
  EXPECT_LT(sent, flood.size()) << "the server read the whole line";
  const std::optional<std::string> answer = line_for(flooder);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(nlohmann::json::parse(*answer).contains("error")) << *answer;
  EXPECT_TRUE(closed_for(flooder));

  other.write("status\n");
  EXPECT_EQ(line_for(other), status_now());
  // Only `other` remains after the flooder is closed.
  EXPECT_EQ(server->client_count(), 1u);
}

// watch answers with the current state at once. Later publishes send a line only when the state
// differs from the last one sent. The first publish repeats that state, and the second firefox
// publish repeats the one before it, so three of the five publishes produce lines.
TEST_F(ControlServerTest, WatchersGetEachChangeOnce) {
  Client watcher(path), asker(path);
  watcher.write("watch\n");
  EXPECT_EQ(line_for(watcher), status_now()) << "the state at once";
  asker.write("status\n");
  EXPECT_EQ(line_for(asker), status_now());

  server->publish(status_now());  // nothing changed
  service.status.vietnamese = false;
  server->publish(status_now());
  service.status.app = "firefox";
  server->publish(status_now());
  server->publish(status_now());
  service.status.vietnamese = true;
  asker.write("status\n");
  EXPECT_EQ(line_for(asker), status_now());
  server->publish(status_now());

  std::vector<std::string> seen;
  // The loop stops after three lines, or earlier if line_for gives up after two seconds.
  while (auto line = line_for(watcher)) {
    seen.push_back(*line);
    if (seen.size() == 3) break;
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(parse_status_json(seen[0])->vietnamese, false);
  EXPECT_EQ(parse_status_json(seen[1])->app, "firefox");
  EXPECT_EQ(parse_status_json(seen[2])->vietnamese, true);
  // One more turn so that any line still queued would have been written before checking that none
  // came.
  turn();
  watcher.read_available();
  EXPECT_EQ(watcher.take_line(), std::nullopt) << "one line per change";
  asker.read_available();
  EXPECT_EQ(asker.take_line(), std::nullopt) << "only watchers are told";
}

TEST_F(ControlServerTest, AWatcherThatNeverReadsIsDroppedAndOthersGoOn) {
  Client sleeper(path), other(path);
  sleeper.write("watch\n");
  ASSERT_EQ(line_for(sleeper), status_now()) << "the one line it reads";
  // Far more than the socket and the server's buffer hold for it.
  for (int i = 0; i < 20000 && server->client_count() == 2; ++i) {
    service.status.app = "app-number-" + std::to_string(i);
    server->publish(status_now());
  }
  EXPECT_EQ(server->client_count(), 1u) << "the sleeper is still held";
  other.write("toggle\n");
  const std::optional<std::string> answer = line_for(other);
  ASSERT_TRUE(answer);
  // The answer must carry the state after the toggle, which status_now reads from the same
  // service.
  EXPECT_EQ(*answer, status_now());
}

TEST_F(ControlServerTest, ClientsBeyondTheLimitAreTurnedAway) {
  std::vector<std::unique_ptr<Client>> clients;
  // A turn after each connect lets the server accept connections one at a time, so exactly
  // MAX_CLIENTS are held before `extra` arrives.
  for (std::size_t i = 0; i < ControlServer::MAX_CLIENTS; ++i) {
    clients.push_back(std::make_unique<Client>(path));
    turn();
  }
  Client extra(path);
  const std::optional<std::string> answer = line_for(extra);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(nlohmann::json::parse(*answer).contains("error")) << *answer;
  EXPECT_TRUE(closed_for(extra));
  clients.front()->write("status\n");
  EXPECT_EQ(line_for(*clients.front()), status_now());

  // Destroying the last client closes its socket. The following turn lets the server see the
  // hang-up and free the slot.
  clients.pop_back();  // one leaves: there is room again
  turn();
  Client next(path);
  next.write("status\n");
  EXPECT_EQ(line_for(next), status_now());
}

TEST(ControlState, LinesInEachForm) {
  const struct {
    const char* name;
    ModeStatus status;
    const char* json;
    const char* waybar;
    const char* plain;
  } cases[] = {
      {"Vietnamese in a field of a known application",
       {true, "telex", true, engine::FieldKind::Normal, "firefox"},
       R"({"mode":"vietnamese","method":"telex","active":true,"field":"normal","app":"firefox"})",
       R"({"text":"VI","alt":"vietnamese","class":["vietnamese"],"tooltip":"Lumaret: tiếng Việt (telex)\nỨng dụng: firefox"})",
       "mode=vietnamese method=telex active=true field=normal app=firefox"},
      {"keys as typed, no field, no application",
       {false, "vni", false, engine::FieldKind::Normal, ""},
       R"({"mode":"english","method":"vni","active":false,"field":"normal","app":null})",
       R"({"text":"EN","alt":"english","class":["english","inactive"],"tooltip":"Lumaret: tắt tiếng Việt (vni)\nKhông có ô nhập nào đang dùng"})",
       "mode=english method=vni active=false field=normal app="},
      {"a password field",
       {true, "telex", true, engine::FieldKind::Password, "keepassxc"},
       R"({"mode":"vietnamese","method":"telex","active":true,"field":"password","app":"keepassxc"})",
       R"({"text":"VI","alt":"vietnamese","class":["vietnamese"],"tooltip":"Lumaret: tiếng Việt (telex)\nỨng dụng: keepassxc\nÔ nhập password: phím đi thẳng tới ứng dụng"})",
       "mode=vietnamese method=telex active=true field=password app=keepassxc"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(status_json(k.status), k.json);
    // Parsing the JSON form must give back the same status.
    EXPECT_EQ(parse_status_json(k.json), k.status);
    EXPECT_EQ(waybar_json(k.status), k.waybar);
    EXPECT_EQ(plain_line(k.status), k.plain);
  }
  // Empty text, an empty object, an error answer, an array and an unknown mode must all fail to
  // parse.
  for (const char* not_a_state : {"", "{}", R"({"error":"x"})", "[1]", R"({"mode":"other","method":"telex",
      "active":true,"field":"normal","app":null})"}) {
    EXPECT_EQ(parse_status_json(not_a_state), std::nullopt) << not_a_state;
  }
}

TEST(ControlState, TheSocketIsNamedAfterTheDisplay) {
  const struct {
    std::optional<std::string> runtime, display;
    // The expected path is XDG_RUNTIME_DIR/lumaret/ plus the last component of WAYLAND_DISPLAY and
    // .sock. A missing or empty display counts as wayland-0. A missing or empty runtime directory
    // yields an error string instead of a path.
    std::optional<std::string> path;  // nothing: no socket
  } cases[] = {
      {"/run/user/1000", "wayland-1", "/run/user/1000/lumaret/wayland-1.sock"},
      {"/run/user/1000", "/tmp/sway/wayland-2", "/run/user/1000/lumaret/wayland-2.sock"},
      {"/run/user/1000", std::nullopt, "/run/user/1000/lumaret/wayland-0.sock"},
      {"/run/user/1000", "", "/run/user/1000/lumaret/wayland-0.sock"},
      {std::nullopt, "wayland-1", std::nullopt},
      {"", "wayland-1", std::nullopt},
  };
  // nullopt unsets the variable, so "unset" and "empty" are tested as separate cases.
  const auto set = [](const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  };
  // Both variables are saved before the loop and restored after it.
  const std::optional<std::string> saved_runtime =
      std::getenv("XDG_RUNTIME_DIR") ? std::optional<std::string>(std::getenv("XDG_RUNTIME_DIR"))
                                     : std::nullopt;
  const std::optional<std::string> saved_display =
      std::getenv("WAYLAND_DISPLAY") ? std::optional<std::string>(std::getenv("WAYLAND_DISPLAY"))
                                     : std::nullopt;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.runtime.value_or("(unset)") + " " + k.display.value_or("(unset)"));
    set("XDG_RUNTIME_DIR", k.runtime);
    set("WAYLAND_DISPLAY", k.display);
    const auto where = control_socket_path();
    if (k.path) {
      ASSERT_TRUE(std::holds_alternative<fs::path>(where)) << std::get<std::string>(where);
      EXPECT_EQ(std::get<fs::path>(where), *k.path);
    } else {
      EXPECT_TRUE(std::holds_alternative<std::string>(where));
    }
  }
  set("XDG_RUNTIME_DIR", saved_runtime);
  set("WAYLAND_DISPLAY", saved_display);
}

}  // namespace
}  // namespace lumaret::wayland
