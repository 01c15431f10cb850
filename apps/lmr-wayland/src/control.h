// Seeing and switching the mode from outside: what the service tells about its state, where its control
// socket lives, and the command-line client that talks to it.
//
// The socket speaks lines. A client sends one command per line; the service answers each with one line:
//
//   status            the state now
//   toggle, on, off   switch Vietnamese input for the focused application, then the state after it
//   watch             the state now, then one line each time it changes, until the client closes
//
// A state line is a JSON object: {"mode":"vietnamese","method":"telex","active":true,"field":"normal",
// "app":"firefox"}; anything wrong gets {"error":"..."}.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lumaret/engine/ports.h"

namespace lumaret::wayland {

// What a bar shows: whether keys become Vietnamese, and where they go.
struct ModeStatus {
  bool vietnamese = true;
  std::string method = "telex";  // the typing method in force for the focused application
  bool active = false;           // a text field has the focus
  engine::FieldKind field = engine::FieldKind::Normal;
  std::string app;  // the focused application's normalised id; empty when unknown

  friend bool operator==(const ModeStatus&, const ModeStatus&) = default;
};

// The line the socket sends for a state, without its line feed.
std::string status_json(const ModeStatus& status);
// A state line read back; nothing when the line is not one.
std::optional<ModeStatus> parse_status_json(std::string_view line);
// The error line for `message`, without its line feed.
std::string error_json(std::string_view message);

// The state as waybar's custom module reads it (`return-type: json`): text, alt, class and tooltip.
std::string waybar_json(const ModeStatus& status);
// The state as one line of `name=value` fields, for people and shell scripts.
std::string plain_line(const ModeStatus& status);

// The control socket of the service on this Wayland display: $XDG_RUNTIME_DIR/lumaret/<display>.sock,
// or why there is none.
std::variant<std::filesystem::path, std::string> control_socket_path();

// The commands of the command line that talk to a running service.
enum class ControlCommand { Status, Toggle, On, Off, Watch };
std::optional<ControlCommand> control_command(std::string_view word);

// Sends `command` to the service and prints its answers (waybar's JSON with `json`); returns the exit
// status: 0 when answered, 1 when no service answers (with a message on standard error).
int run_control_command(ControlCommand command, bool json);

}  // namespace lumaret::wayland
