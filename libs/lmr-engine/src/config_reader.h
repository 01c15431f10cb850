// Inside the engine library: the strict reader of the configuration file's text, shared by the
// configuration, a profile map read on its own and the built-in profile data. It reads what the text says
// and nothing more; laying the built-in profiles underneath is the caller's (config.cc).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "lumaret/engine/app_profiles.h"
#include "lumaret/engine/config.h"
#include "lumaret/engine/config_file.h"

namespace lumaret::engine::internal {

// Turns an application id as written into the key it is matched by.
using AppIdKey = std::string (*)(std::optional<std::string_view>);

// What the reader saw of the top-level object besides its values. Places are in bytes: what a save needs
// to change one member and leave every other byte alone.
struct TopLevel {
  bool names_app_profiles = false;                               // the text has an `app_profiles` member
  std::optional<std::pair<std::size_t, std::size_t>> app_modes;  // its value, from `{` to after `}`
  std::size_t closing_brace = 0;
};

struct ReadOptions {
  AppIdKey app_key = nullptr;    // how application ids are matched; none: as written
  ConfigNotes* notes = nullptr;  // what the configuration check reports, when asked for
  TopLevel* top = nullptr;       // filled in when given
};

// Reads a whole configuration text into `config`; nothing when it is accepted.
std::optional<ConfigError> read_config_text(std::string_view text, Config& config,
                                            const ReadOptions& options);

// Reads the value of an `app_profiles` member on its own.
std::optional<ConfigError> read_profiles_text(std::string_view text, AppProfiles& profiles,
                                              const ReadOptions& options);

// Reads the built-in profile data by the configuration file's rules; both of its members are required.
std::variant<AppProfileData, ConfigError> read_app_profile_data(std::string_view text);

}  // namespace lumaret::engine::internal
