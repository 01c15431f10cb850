// Applications that do not quite behave as the input-method protocol says, and what is done about each.
// One function per quirk, named for what the application does; the controller asks them and holds the
// little state they need.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lumaret/wayland/app_text.h"

namespace lumaret::wayland {

// Gecko (Firefox, Thunderbird and browsers built on it) reports its text after the input method's own
// requests but not after the keys it is sent, and takes deletion lengths through the last text it
// reported: a word edited in place there can cut text that is not the word. Its reports are not used.
// Takes the normalised application id.
bool reports_lag_behind(std::string_view normalized_app_id);

// Chromium and the programs built on it report their text rarely and one step behind: in replace mode a
// word typed there could not be checked before it is changed, so there it is shown as pre-edit. Takes the
// normalised application id.
bool reports_rarely(std::string_view normalized_app_id);

// What an application that counts deletion lengths in characters shows after a replacement.
struct CharCountedDeletion {
  SurroundingState reported;  // what it reports after the replacement
  std::string cut;            // the characters it removed besides the word
  std::string text;           // the replacement, standing right before the cursor
};

// GTK 4.8 takes delete_surrounding_text lengths as characters, not bytes: deleting `delete_bytes` before
// the cursor of `before` and inserting `text` then cuts characters before the word when the word has
// accented letters. The text such an application would show afterwards; nothing when both readings of
// the length agree or the state is unknown.
std::optional<CharCountedDeletion> deleted_as_chars(const SurroundingState& before,
                                                    std::uint32_t delete_bytes, std::string_view text);

// Finding out which applications count deletions in characters. After a replacement where that would
// show, the text such an application would report is watched for; a report equal to it marks the
// application (remembered by id for its later fields), and the characters it cut are to be written back.
class CharCountingApps {
 public:
  // A field of `app_id` has the focus: deletions are counted in characters when it was found to.
  void focus(const std::optional<std::string>& app_id);
  // The focus moved to `app_id` within a field: marked when that application was found to count characters.
  void app_changed(const std::optional<std::string>& app_id);
  // The field lost the focus: nothing watched or to repair is still right.
  void forget();
  // Deletions go to the focused application in characters.
  bool by_chars() const { return by_chars_; }

  // After a replacement (see `deleted_as_chars`); a no-op once the application is known to count characters.
  void watch(const SurroundingState& before, std::uint32_t delete_bytes, std::string_view text);
  // What the application would show is out of date (a key went on, or we predicted a new state).
  void stop_watching() { watched_.reset(); }
  // A report that is news, from `app_id`.
  void heard(const SurroundingState& report, const std::optional<std::string>& app_id);
  // The characters to write back, once: after a report showed them cut.
  std::optional<CharCountedDeletion> take_repair();
  // A report showed characters cut; they are written back at the next `done`.
  bool repair_pending() const { return repair_.has_value(); }

 private:
  std::optional<CharCountedDeletion> watched_;
  std::optional<CharCountedDeletion> repair_;
  bool by_chars_ = false;
  std::set<std::string, std::less<>> apps_;
};

}  // namespace lumaret::wayland
