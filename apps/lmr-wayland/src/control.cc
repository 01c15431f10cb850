// The state line, the socket's place, and the command-line client.
#include "control.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "lumaret/core/text.h"

namespace lumaret::wayland {
namespace {

using Json = nlohmann::ordered_json;

// Each field kind is paired with its wire name here. field_name looks up by kind and
// parse_status_json looks up by name, so a kind added to this table is both written and accepted.
constexpr struct {
  engine::FieldKind kind;
  std::string_view name;
} FIELD_NAMES[] = {
    {engine::FieldKind::Normal, "normal"},   {engine::FieldKind::Password, "password"},
    {engine::FieldKind::Numeric, "numeric"}, {engine::FieldKind::Email, "email"},
    {engine::FieldKind::Url, "url"},         {engine::FieldKind::Terminal, "terminal"},
};

// A linear search over the table; a kind not listed comes out as "normal".
std::string_view field_name(engine::FieldKind kind) {
  for (const auto& f : FIELD_NAMES) {
    if (f.kind == kind) return f.name;
  }
  return "normal";
}

// parse_status_json compares against these same two strings, so the writer and the reader share
// one spelling of the mode.
std::string_view mode_name(bool vietnamese) {
  return vietnamese ? "vietnamese" : "english";
}

// Dumps text the service gave us; a malformed byte must not end the client.
std::string dump(const Json& json) {
  // An indent of -1 gives compact output on one line, which the line protocol needs. The replace
  // handler substitutes bytes that are not valid UTF-8 instead of throwing.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// An unset variable and one that core::is_utf8 rejects both give nothing, so callers only ever
// build paths and messages from text that passed that check.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !core::is_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Closes the socket on every return path of run_control_command; -1 means nothing was opened.
struct Connection {
  int fd = -1;
  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads one line (without its line feed); false at the end of the stream or on an error.
bool read_line(int fd, std::string& pending, std::string& line) {
  // `pending` keeps the bytes after a line feed between calls. If one read brings "a\nb", this
  // call yields "a" and keeps "b", and the next call returns "b" once its line feed arrives.
  while (true) {
    if (const std::size_t end = pending.find('\n'); end != std::string::npos) {
      line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return true;
    }
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // EINTR retries the read; end of stream (0) or any other error ends it, and an unterminated
    // tail left in `pending` is never returned.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

bool print_status(std::string_view line, bool json) {
  // A line that is not a state line may be the service's {"error":...} object. Its message is
  // shown when it has one; otherwise the raw line is shown.
  const std::optional<ModeStatus> status = parse_status_json(line);
  if (!status) {
    std::string message = "câu trả lời không đọc được: " + std::string(line);
    try {
      const Json answer = Json::parse(line);
      if (answer.is_object() && answer.contains("error") && answer["error"].is_string())
        message = answer["error"].get<std::string>();
    } catch (const Json::exception&) {
    }
    std::fprintf(stderr, "lumaret-wayland lỗi: %s\n", message.c_str());
    return false;
  }
  // `json` picks waybar's format; otherwise the name=value line is printed.
  const std::string text = json ? waybar_json(*status) : plain_line(*status);
  std::printf("%s\n", text.c_str());
  // A reader that has gone (a bar that was closed) ends a watch.
  return std::fflush(stdout) == 0;
}

}  // namespace

// ordered_json keeps insertion order, so keys always come out as mode, method, active, field, app.
// An empty app is written as null, which parse_status_json reads back as empty.
std::string status_json(const ModeStatus& status) {
  Json json;
  json["mode"] = mode_name(status.vietnamese);
  json["method"] = status.method;
  json["active"] = status.active;
  json["field"] = field_name(status.field);
  json["app"] = status.app.empty() ? Json() : Json(status.app);
  return dump(json);
}

// at() throws on a missing key and get() throws on a wrong type; both are caught below and give
// nothing. Unknown mode or field names are rejected rather than defaulted, and extra keys are
// ignored.
std::optional<ModeStatus> parse_status_json(std::string_view line) {
  try {
    const Json json = Json::parse(line);
    if (!json.is_object()) return std::nullopt;
    ModeStatus status;
    const std::string mode = json.at("mode").get<std::string>();
    if (mode != mode_name(true) && mode != mode_name(false)) return std::nullopt;
    status.vietnamese = mode == mode_name(true);
    status.method = json.at("method").get<std::string>();
    status.active = json.at("active").get<bool>();
    const std::string field = json.at("field").get<std::string>();
    const auto* found = std::find_if(std::begin(FIELD_NAMES), std::end(FIELD_NAMES),
                                     [&](const auto& f) { return f.name == field; });
    if (found == std::end(FIELD_NAMES)) return std::nullopt;
    status.field = found->kind;
    if (!json.at("app").is_null()) status.app = json.at("app").get<std::string>();
    return status;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::string error_json(std::string_view message) {
  Json json;
  json["error"] = message;
  return dump(json);
}

// The class array always starts with the mode name and gains "inactive" when no field has the
// focus, so a bar's style can match either. The tooltip gains a line for a known app and one for
// an inactive or disabled field.
std::string waybar_json(const ModeStatus& status) {
  std::string tooltip = std::string("Lumaret: ") + (status.vietnamese ? "tiếng Việt" : "tắt tiếng Việt") +
                        " (" + status.method + ")";
  if (!status.app.empty()) tooltip += "\nỨng dụng: " + status.app;
  if (!status.active) {
    tooltip += "\nKhông có ô nhập nào đang dùng";
  } else if (engine::is_disabled(status.field)) {
    tooltip += "\nÔ nhập " + std::string(field_name(status.field)) + ": phím đi thẳng tới ứng dụng";
  }
  Json classes = Json::array({mode_name(status.vietnamese)});
  if (!status.active) classes.push_back("inactive");
  Json json;
  json["text"] = status.vietnamese ? "VI" : "EN";
  json["alt"] = mode_name(status.vietnamese);
  json["class"] = std::move(classes);
  json["tooltip"] = tooltip;
  return dump(json);
}

// For example, an English state with no focus gives "mode=english method=telex active=false
// field=normal app=".
std::string plain_line(const ModeStatus& status) {
  return "mode=" + std::string(mode_name(status.vietnamese)) + " method=" + status.method +
         " active=" + (status.active ? "true" : "false") + " field=" + std::string(field_name(status.field)) +
         " app=" + status.app;
}

// The string alternative of the variant carries the reason there is no socket: XDG_RUNTIME_DIR is
// unset, empty, or not UTF-8.
std::variant<std::filesystem::path, std::string> control_socket_path() {
  const std::optional<std::string> runtime = env_text("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty())
    return std::string("XDG_RUNTIME_DIR chưa đặt: không có socket điều khiển");
  // The display's own name, also when WAYLAND_DISPLAY is a path; libwayland's default when unset.
  std::string display = env_text("WAYLAND_DISPLAY").value_or("");
  // filename() keeps only the last component: "/tmp/wayland-1" gives "wayland-1", and "wayland-1"
  // stays as it is. An empty name, "." or ".." falls back to "wayland-0".
  display = std::filesystem::path(display).filename().string();
  if (display.empty() || display == "." || display == "..") display = "wayland-0";
  return std::filesystem::path(*runtime) / "lumaret" / (display + ".sock");
}

// The match is exact and case-sensitive with no trimming; the server trims its lines before
// calling this.
std::optional<ControlCommand> control_command(std::string_view word) {
  constexpr struct {
    std::string_view word;
    ControlCommand command;
  } COMMANDS[] = {
      {"status", ControlCommand::Status}, {"toggle", ControlCommand::Toggle}, {"on", ControlCommand::On},
      {"off", ControlCommand::Off},       {"watch", ControlCommand::Watch},
  };
  for (const auto& c : COMMANDS) {
    if (c.word == word) return c.command;
  }
  return std::nullopt;
}

int run_control_command(ControlCommand command, bool json) {
  const auto where = control_socket_path();
  if (const auto* problem = std::get_if<std::string>(&where)) {
    std::fprintf(stderr, "lumaret-wayland lỗi: %s\n", problem->c_str());
    return 1;
  }
  const std::filesystem::path& path = std::get<std::filesystem::path>(where);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  Connection connection;
  connection.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // sun_path must also hold the terminating NUL, hence >=; the memcpy below copies size + 1 bytes.
  if (text.size() >= sizeof address.sun_path || connection.fd < 0) {
    std::fprintf(stderr, "lumaret-wayland lỗi: không mở được socket điều khiển %s\n", text.c_str());
    return 1;
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  if (::connect(connection.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(
        stderr,
        "lumaret-wayland lỗi: không có lumaret-wayland nào đang chạy trên Wayland display này (%s: %s)\n",
        text.c_str(), std::strerror(errno));
    return 1;
  }
  // WORDS is indexed by the enum's value, so its order must match ControlCommand's: Status,
  // Toggle, On, Off, Watch.
  constexpr std::string_view WORDS[] = {"status\n", "toggle\n", "on\n", "off\n", "watch\n"};
  const std::string_view request = WORDS[static_cast<int>(command)];
  // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE. A short send also
  // counts as failure.
  if (::send(connection.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    std::fprintf(stderr, "lumaret-wayland lỗi: không gửi được lệnh tới %s: %s\n", text.c_str(),
                 std::strerror(errno));
    return 1;
  }
  std::string pending, line;
  if (!read_line(connection.fd, pending, line)) {
    std::fprintf(stderr, "lumaret-wayland lỗi: lumaret-wayland không trả lời (%s)\n", text.c_str());
    return 1;
  }
  // The first line answers the command itself. Only watch goes on reading, one state per line,
  // until the stream ends or printing fails.
  if (!print_status(line, json)) return 1;
  if (command != ControlCommand::Watch) return 0;
  while (read_line(connection.fd, pending, line)) {
    if (!print_status(line, json)) return 1;
  }
  // Reached only when the service closed a watch connection or the read failed.
  std::fprintf(stderr, "lumaret-wayland lỗi: lumaret-wayland đã dừng\n");
  return 1;
}

}  // namespace lumaret::wayland
