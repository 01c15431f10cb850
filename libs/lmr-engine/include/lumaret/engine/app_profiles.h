// The per-application data built into the program, and the key an application is known by.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lumaret/engine/config.h"

namespace lumaret::engine {

// The built-in per-application data shipped inside the program.
struct AppProfileData {
  std::map<std::string, std::string, std::less<>> aliases;
  AppProfiles profiles;
};

// The process-wide built-in data, parsed once on first use.
const AppProfileData& app_profile_data();

// Whether the built-in profiles know the application (by its normalised id) as a terminal.
bool is_terminal(std::string_view normalized_app_id);

// Turns a platform's application identifier into the key profiles and remembered states are stored under.
std::string normalize_app_id(std::optional<std::string_view> app_id);

}  // namespace lumaret::engine
