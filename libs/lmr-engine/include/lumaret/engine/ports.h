// The engine's ports to the outside world: the field kind the frontend reports, and the four small
// interfaces the session calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lumaret/engine/app_profiles.h"
#include "lumaret/engine/config.h"

namespace lumaret::engine {

// The kind of the focused text field, derived by the frontend from the content type.
enum class FieldKind : std::uint8_t {
  Normal = 0,
  Password = 1,
  Numeric = 2,
  Email = 3,
  Url = 4,
  Terminal = 5
};

// Password, number and e-mail fields: every key reaches the application unchanged, whatever the mode.
constexpr bool is_disabled(FieldKind kind) {
  return kind == FieldKind::Password || kind == FieldKind::Numeric || kind == FieldKind::Email;
}

// Persistence of the configuration. Loading never fails; saving swallows failures.
class ConfigStore {
 public:
  virtual ~ConfigStore() = default;
  virtual Config load() = 0;
  virtual void save(const Config& config) = 0;
};

// Which application has the focus, as the platform reports it (not normalised).
class AppContext {
 public:
  virtual ~AppContext() = default;
  virtual std::optional<std::string> current_app() = 0;
};

// The application's text before the cursor, as far as the frontend knows it.
class SurroundingText {
 public:
  virtual ~SurroundingText() = default;
  // The last `max_chars` characters before the cursor (all when shorter); nothing when unknown.
  virtual std::optional<std::string> before_cursor(std::uint32_t max_chars) = 0;
  // True while the application has not yet answered a key sent on to it: what is known of its text may
  // be out of date, so a word standing there must not be edited.
  virtual bool awaiting_answer() const { return false; }
  // True when the application reports a selection: typing replaces it, so no word before the cursor is
  // continued.
  virtual bool has_selection() const { return false; }
};

// Word lists; callers lowercase the word first.
class Dictionary {
 public:
  virtual ~Dictionary() = default;
  virtual bool is_english(std::string_view word) const = 0;
  virtual bool is_vietnamese(std::string_view word) const = 0;
};

}  // namespace lumaret::engine
