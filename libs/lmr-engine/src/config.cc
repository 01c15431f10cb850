// The configuration as the program sees it: the defaults, and a file read with the built-in application
// profiles laid underneath. This is the one place the built-in profiles meet a file.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "config_reader.h"
#include "config_writer.h"
#include "lumaret/engine/app_profiles.h"
#include "lumaret/engine/config.h"
#include "lumaret/engine/config_file.h"

namespace lumaret::engine {
namespace {

// The built-in profiles with the entries read laid over them: an entry replaces a built-in one whole.
AppProfiles over_builtins(AppProfiles read) {
  AppProfiles builtins = app_profile_data().profiles;
  read.merge(builtins);  // moves over only the built-in keys the file does not name
  return read;
}

// Application ids in a file are matched as the focused application's id is, so that an id copied from the
// log works.
internal::ReadOptions matched_ids(ConfigNotes* notes = nullptr, internal::TopLevel* top = nullptr) {
  return {.app_key = normalize_app_id, .notes = notes, .top = top};
}

}  // namespace

Config Config::defaults() {
  Config config;
  config.app_profiles = over_builtins({});
  return config;
}

std::variant<Config, ConfigError> read_config(std::string_view text, ConfigNotes* notes) {
  Config config;  // the defaults, but with no profiles: a file without `app_profiles` applies none
  internal::TopLevel top;
  if (std::optional<ConfigError> error = internal::read_config_text(text, config, matched_ids(notes, &top)))
    return *std::move(error);
  // With the key, the built-in profiles come back underneath the ones the file names.
  if (top.names_app_profiles) config.app_profiles = over_builtins(std::move(config.app_profiles));
  return config;
}

std::variant<AppProfiles, ConfigError> deserialize_app_profiles(std::string_view json_value) {
  AppProfiles read;
  if (std::optional<ConfigError> error = internal::read_profiles_text(json_value, read, matched_ids()))
    return *std::move(error);
  return over_builtins(std::move(read));
}

std::variant<std::string, ConfigError> with_app_modes(
    std::string_view text, const std::map<std::string, bool, std::less<>>& app_modes) {
  Config ignored;
  internal::TopLevel spans;
  if (std::optional<ConfigError> error =
          internal::read_config_text(text, ignored, matched_ids(nullptr, &spans)))
    return *std::move(error);
  const std::string value = internal::write_app_modes(app_modes, 1);  // a member of the top-level object
  std::string out;
  if (spans.app_modes) {
    const auto [from, to] = *spans.app_modes;
    out.append(text.substr(0, from)).append(value).append(text.substr(to));
    return out;
  }
  if (app_modes.empty()) return std::string(text);
  // Only white space can stand between the last member and the closing brace.
  std::size_t last = spans.closing_brace;
  while (last > 0 && std::string_view(" \t\n\r").find(text[last - 1]) != std::string_view::npos)
    --last;
  const bool empty_object = text[last - 1] == '{';
  out.append(text.substr(0, last));
  out += empty_object ? "\n  " : ",\n  ";
  internal::append_quoted(out, "app_modes");
  out += ": ";
  out += value;
  if (empty_object) out += '\n';
  out.append(text.substr(last));
  return out;
}

}  // namespace lumaret::engine
