// The configuration: every setting, the per-application overrides and the switching key, as the
// configuration file holds them (config_file.h reads and writes that file).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lumaret/syllable/letters.h"

namespace lumaret::engine {

using syllable::ToneStyle;

// How a word reaches the application: shown as pre-edit until it ends, or committed as it is typed and
// changed in place (where the application's text can be checked; elsewhere it is shown as pre-edit).
enum class OutputMode : std::uint8_t { Preedit = 0, Replace = 1 };

// The normalisation form of every text the engine hands out.
enum class UnicodeForm : std::uint8_t { Nfc = 0, Nfd = 1 };

// Per-application overrides. Unset optionals leave the configuration's value in force.
struct AppProfile {
  std::optional<OutputMode> output_mode;
  std::uint32_t backspace_delay_ms = 0;
  std::uint32_t delay_per_char_ms = 0;
  bool wait_ack = false;
  std::optional<bool> edit_previous_word;
  std::optional<bool> restore_after_space;
  std::optional<bool> vietnamese;
  std::optional<std::string> input_method;
  std::optional<ToneStyle> tone_style;
  std::optional<bool> spell_check;
  std::optional<std::string> charset;
  std::optional<bool> english_restore;

  friend bool operator==(const AppProfile&, const AppProfile&) = default;
};

using AppProfiles = std::map<std::string, AppProfile, std::less<>>;

// The key combination that switches Vietnamese input on and off: modifiers and one key. The key is named
// by its keysym on the keyboard's first level (the value of a letter, digit or punctuation key is its
// ASCII character: ',' for the comma key, 'z' for Z).
struct SwitchKey {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  std::uint32_t keysym = 0;

  friend bool operator==(const SwitchKey&, const SwitchKey&) = default;
};

// Alt+comma.
inline constexpr SwitchKey DEFAULT_SWITCH_KEY{.alt = true, .keysym = ','};

// The whole configuration, in the order its keys are written to the file.
struct Config {
  std::string input_method = "telex";
  ToneStyle tone_style = ToneStyle::New;
  bool spell_check = true;
  bool w_as_u = false;
  bool bracket_keys = false;
  bool quick_telex = false;
  bool allow_coda_k = false;
  bool macro_enabled = true;
  bool macro_digits = false;
  bool macro_undo = true;
  bool macro_in_off_mode = false;
  std::map<std::string, std::string, std::less<>> macros;
  bool auto_capitalize = false;
  std::vector<std::string> excluded_apps;
  std::map<std::string, bool, std::less<>> app_modes;
  bool default_vietnamese = true;
  bool edit_previous_word = true;
  AppProfiles app_profiles;  // default() fills in the built-in profiles
  bool restore_after_space = true;
  bool smart_caps = false;
  UnicodeForm unicode_form = UnicodeForm::Nfc;
  std::uint32_t schema_version = 1;
  bool english_restore = true;  // an English word typed is given back as typed at its end
  std::optional<SwitchKey> switch_key = DEFAULT_SWITCH_KEY;  // none: only a command switches
  OutputMode output_mode = OutputMode::Preedit;              // a profile's output_mode overrides it

  // The default configuration, with a fresh copy of the built-in profiles.
  static Config defaults();

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace lumaret::engine
