// The configuration file's text form: a strict reader and a pretty writer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lumaret/engine/config.h"

namespace lumaret::engine {

// Why a configuration text was refused: one line that names the line and column.
struct ConfigError {
  std::string message;

  friend bool operator==(const ConfigError&, const ConfigError&) = default;
};

// What reading a configuration text found besides errors, for the configuration check: members it skipped,
// typing-method names it does not know, and the application ids it will match. Places are 1-based lines and
// byte columns of the member's (or value's) opening quote.
struct ConfigNotes {
  struct UnknownKey {
    std::size_t line = 0;
    std::size_t column = 0;
    std::string key;
    std::string within;      // empty at the top level; "app_profiles.<id>" inside a profile
    std::string suggestion;  // the known key it is closest to, when one is close; else empty

    friend bool operator==(const UnknownKey&, const UnknownKey&) = default;
  };
  struct UnknownMethod {  // an `input_method` that selects Telex because it names no typing method
    std::size_t line = 0;
    std::size_t column = 0;
    std::string name;
    std::string within;
    std::string suggestion;

    friend bool operator==(const UnknownMethod&, const UnknownMethod&) = default;
  };
  struct AppId {  // one entry of app_modes, app_profiles or excluded_apps, as written and as matched
    std::string field;
    std::string written;
    std::string id;

    friend bool operator==(const AppId&, const AppId&) = default;
  };
  std::vector<UnknownKey> unknown_keys;
  std::vector<UnknownMethod> unknown_methods;
  std::vector<AppId> app_ids;
};

// Reads a whole configuration text. Never throws; a refusal is a ConfigError. Application ids (the keys of
// app_modes and app_profiles, the entries of excluded_apps) are normalised as they are read; two different
// spellings of one application in the same map or list are an error. With `notes`, also tells what the
// configuration check reports.
std::variant<Config, ConfigError> read_config(std::string_view text, ConfigNotes* notes = nullptr);

// Reads the value of an `app_profiles` member and merges it over the built-in profiles.
std::variant<AppProfiles, ConfigError> deserialize_app_profiles(std::string_view json_value);

// A key combination as the file spells it: modifiers ("ctrl", "alt", "shift", "super") and a key, joined
// by "+" ("alt+comma", "ctrl+space", "ctrl+shift+z"), in any case. At least one of Control, Alt and Super
// is needed, so that the switch never takes a key that types. Nothing when the text is no such combination.
std::optional<SwitchKey> parse_switch_key(std::string_view text);
// The file's spelling of a combination: the modifiers in the order above, then the key, in lower case.
std::string spell_switch_key(const SwitchKey& key);

// The configuration as the file holds it: two-space indentation, no final newline.
std::string write_config(const Config& config);

// A configuration text the reader accepts, with the value of its `app_modes` member replaced by
// `app_modes` (the member added at the end when there is none). Every other byte stays as it was, so
// members the reader does not know, their order and the user's layout survive a save. A text the reader
// refuses is refused here too.
std::variant<std::string, ConfigError> with_app_modes(
    std::string_view text, const std::map<std::string, bool, std::less<>>& app_modes);

}  // namespace lumaret::engine
