// Applications' quirks.
#include "lumaret/wayland/app_quirks.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "lumaret/adapter/surrounding.h"
#include "lumaret/core/text.h"

namespace lumaret::wayland {

// Whether the app id starts with one of the listed prefixes; a plain prefix match, so "firefox"
// also covers every id that begins with it.
bool reports_lag_behind(std::string_view normalized_app_id) {
  static constexpr std::string_view GECKO[] = {
      "firefox",  // also firefox-esr, firefox-nightly, firefox-developer-edition
      "org.mozilla.", "thunderbird", "librewolf", "io.gitlab.librewolf", "waterfox", "floorp",
  };
  return std::any_of(std::begin(GECKO), std::end(GECKO),
                     [&](std::string_view prefix) { return normalized_app_id.starts_with(prefix); });
}

// Browsers match by prefix and the listed applications only by the whole id, so an id such as
// "codex" is not taken for "code".
bool reports_rarely(std::string_view normalized_app_id) {
  // Browsers by their ids; "chrome-" also starts the ids of the windows of web applications.
  static constexpr std::string_view BROWSERS[] = {"chromium",       "chrome",  "brave", "msedge",
                                                  "microsoft-edge", "vivaldi", "opera"};
  // Applications built on Chromium among the built-in profiles.
  static constexpr std::string_view APPLICATIONS[] = {"code", "discord", "notion", "slack"};
  return std::any_of(std::begin(BROWSERS), std::end(BROWSERS),
                     [&](std::string_view prefix) { return normalized_app_id.starts_with(prefix); }) ||
         std::any_of(std::begin(APPLICATIONS), std::end(APPLICATIONS),
                     [&](std::string_view id) { return normalized_app_id == id; });
}

// Builds the report an application would send if it took `delete_bytes` as a count of characters.
// Example: before the cursor "aé" (3 bytes) and delete_bytes 2: by bytes only "é" goes, but two
// characters reach back over "a" as well, so `cut` is "a" and the expected report holds just
// `text` before the cursor.
std::optional<CharCountedDeletion> deleted_as_chars(const SurroundingState& before,
                                                    std::uint32_t delete_bytes, std::string_view text) {
  if (!before.valid || before.cursor_bytes < delete_bytes) return std::nullopt;
  const std::string_view head = std::string_view(before.text).substr(0, before.cursor_bytes);
  const std::string_view kept_by_bytes = head.substr(0, head.size() - delete_bytes);
  // The same length taken as characters reaches further back (never past the start of the text).
  const std::string_view removed_as_chars =
      *adapter::char_suffix(head, std::min(delete_bytes, core::count_chars(head)));
  const std::size_t from = head.size() - removed_as_chars.size();
  // Both readings reach the same start only when the deleted bytes are one-byte characters, so no
  // report could tell them apart.
  if (from >= kept_by_bytes.size())
    return std::nullopt;  // a word of one-byte characters: both readings agree
  CharCountedDeletion deletion;
  deletion.cut = std::string(kept_by_bytes.substr(from));
  deletion.text = std::string(text);
  // The cursor sits right after the inserted text, and the text after the old cursor follows
  // unchanged.
  deletion.reported.text = std::string(head.substr(0, from)) + deletion.text;
  deletion.reported.cursor_bytes = deletion.reported.anchor_bytes =
      static_cast<std::uint32_t>(deletion.reported.text.size());
  deletion.reported.text += std::string_view(before.text).substr(before.cursor_bytes);
  deletion.reported.valid = true;
  return deletion;
}

void CharCountingApps::focus(const std::optional<std::string>& app_id) {
  // Only ids already learned, or given from the start, count by characters; a new focus also drops
  // any pending watch or repair.
  by_chars_ = app_id && apps_.contains(*app_id);
  forget();
}

void CharCountingApps::app_changed(const std::optional<std::string>& app_id) {
  // Only ever sets the flag, so an application learned earlier stays counted by characters.
  if (app_id && apps_.contains(*app_id)) by_chars_ = true;
}

void CharCountingApps::forget() {
  watched_.reset();
  repair_.reset();
}

void CharCountingApps::watch(const SurroundingState& before, std::uint32_t delete_bytes,
                             std::string_view text) {
  watched_.reset();
  // Once deletions are sent as characters, there is nothing to watch for.
  if (by_chars_) return;
  watched_ = deleted_as_chars(before, delete_bytes, text);
}

void CharCountingApps::heard(const SurroundingState& report, const std::optional<std::string>& app_id) {
  // A matching report shows the application deleted characters. It is remembered by id, and the
  // text it cut wrongly becomes a repair.
  if (!watched_ || report != watched_->reported) return;
  by_chars_ = true;
  if (app_id) apps_.insert(*app_id);
  repair_ = std::move(watched_);
}

std::optional<CharCountedDeletion> CharCountingApps::take_repair() {
  // Hands the repair out once; later calls return nothing until a new match.
  return std::exchange(repair_, std::nullopt);
}

}  // namespace lumaret::wayland
