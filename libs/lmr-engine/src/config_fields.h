// Inside the engine library: the records' fields and the enumerations' spellings, in the order the
// configuration file writes them; the reader and the writer both walk these tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "lumaret/engine/app_profiles.h"
#include "lumaret/engine/config.h"

namespace lumaret::engine::internal {

using TextMap = std::map<std::string, std::string, std::less<>>;
using BoolMap = std::map<std::string, bool, std::less<>>;
using TextList = std::vector<std::string>;

// ---- The records' fields, in the order they are written and read from an array ----

template <typename Member>
struct Field {
  std::string_view key;
  Member member;
};

using ConfigMember =
    std::variant<std::string Config::*, ToneStyle Config::*, bool Config::*, TextMap Config::*,
                 TextList Config::*, BoolMap Config::*, AppProfiles Config::*, UnicodeForm Config::*,
                 std::uint32_t Config::*, std::optional<SwitchKey> Config::*, OutputMode Config::*>;

inline constexpr Field<ConfigMember> CONFIG_FIELDS[] = {
    {"input_method", &Config::input_method},
    {"tone_style", &Config::tone_style},
    {"spell_check", &Config::spell_check},
    {"w_as_u", &Config::w_as_u},
    {"bracket_keys", &Config::bracket_keys},
    {"quick_telex", &Config::quick_telex},
    {"allow_coda_k", &Config::allow_coda_k},
    {"macro_enabled", &Config::macro_enabled},
    {"macro_digits", &Config::macro_digits},
    {"macro_undo", &Config::macro_undo},
    {"macro_in_off_mode", &Config::macro_in_off_mode},
    {"macros", &Config::macros},
    {"auto_capitalize", &Config::auto_capitalize},
    {"excluded_apps", &Config::excluded_apps},
    {"app_modes", &Config::app_modes},
    {"default_vietnamese", &Config::default_vietnamese},
    {"edit_previous_word", &Config::edit_previous_word},
    {"app_profiles", &Config::app_profiles},
    {"restore_after_space", &Config::restore_after_space},
    {"smart_caps", &Config::smart_caps},
    {"unicode_form", &Config::unicode_form},
    {"schema_version", &Config::schema_version},
    {"english_restore", &Config::english_restore},
    {"switch_key", &Config::switch_key},
    {"output_mode", &Config::output_mode},
};

using ProfileMember =
    std::variant<std::optional<OutputMode> AppProfile::*, std::uint32_t AppProfile::*, bool AppProfile::*,
                 std::optional<bool> AppProfile::*, std::optional<std::string> AppProfile::*,
                 std::optional<ToneStyle> AppProfile::*>;

inline constexpr Field<ProfileMember> PROFILE_FIELDS[] = {
    {"output_mode", &AppProfile::output_mode},
    {"backspace_delay_ms", &AppProfile::backspace_delay_ms},
    {"delay_per_char_ms", &AppProfile::delay_per_char_ms},
    {"wait_ack", &AppProfile::wait_ack},
    {"edit_previous_word", &AppProfile::edit_previous_word},
    {"restore_after_space", &AppProfile::restore_after_space},
    {"vietnamese", &AppProfile::vietnamese},
    {"input_method", &AppProfile::input_method},
    {"tone_style", &AppProfile::tone_style},
    {"spell_check", &AppProfile::spell_check},
    {"charset", &AppProfile::charset},
    {"english_restore", &AppProfile::english_restore},
};

using DataMember = std::variant<TextMap AppProfileData::*, AppProfiles AppProfileData::*>;

inline constexpr Field<DataMember> DATA_FIELDS[] = {
    {"aliases", &AppProfileData::aliases},
    {"profiles", &AppProfileData::profiles},
};

constexpr std::span<const Field<ConfigMember>> fields_of(const Config*) {
  return CONFIG_FIELDS;
}
constexpr std::span<const Field<ProfileMember>> fields_of(const AppProfile*) {
  return PROFILE_FIELDS;
}
constexpr std::span<const Field<DataMember>> fields_of(const AppProfileData*) {
  return DATA_FIELDS;
}

// Only the built-in data requires its fields, and then all of them; elsewhere an absent key keeps its
// default.
template <typename Record>
constexpr bool ALL_FIELDS_REQUIRED = std::is_same_v<Record, AppProfileData>;

constexpr std::size_t field_index(std::span<const Field<ConfigMember>> fields, std::string_view key) {
  std::size_t i = 0;
  while (fields[i].key != key)
    ++i;
  return i;
}
inline constexpr std::size_t APP_PROFILES_FIELD = field_index(CONFIG_FIELDS, "app_profiles");

// A record has at most 32 fields, so one bit per field fits.
static_assert(std::size(CONFIG_FIELDS) <= 32);

// ---- Enumerations and their exact spellings ----

template <typename Enum>
struct Spelling {
  std::string_view text;
  Enum value;
};

inline constexpr Spelling<ToneStyle> TONE_STYLES[] = {{"old", ToneStyle::Old}, {"new", ToneStyle::New}};
inline constexpr Spelling<UnicodeForm> UNICODE_FORMS[] = {{"NFC", UnicodeForm::Nfc},
                                                          {"NFD", UnicodeForm::Nfd}};
inline constexpr Spelling<OutputMode> OUTPUT_MODES[] = {{"preedit", OutputMode::Preedit},
                                                        {"replace", OutputMode::Replace}};

constexpr std::span<const Spelling<ToneStyle>> spellings_of(ToneStyle) {
  return TONE_STYLES;
}
constexpr std::span<const Spelling<UnicodeForm>> spellings_of(UnicodeForm) {
  return UNICODE_FORMS;
}
constexpr std::span<const Spelling<OutputMode>> spellings_of(OutputMode) {
  return OUTPUT_MODES;
}

template <typename Enum>
std::string_view spelling(Enum value) {
  for (const Spelling<Enum>& s : spellings_of(value)) {
    if (s.value == value) return s.text;
  }
  // Only a value cast from outside the enumeration gets here; a readable file beats an unreadable one.
  return spellings_of(value).front().text;
}

// A byte JSON cannot show as it is: \u00XX.
inline void append_hex_escape(std::string& out, unsigned char byte) {
  constexpr char HEX[] = "0123456789abcdef";
  out += "\\u00";
  out += HEX[byte >> 4];
  out += HEX[byte & 0x0F];
}

}  // namespace lumaret::engine::internal
