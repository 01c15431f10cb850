// What the controller knows of the application's text around the cursor: the last report it took, the
// states it predicted after its own requests since, and the keys sent on that the application has not
// answered yet. The session reads the text before the cursor through it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumaret/engine/ports.h"

namespace lumaret::wayland {

// The application's text around the cursor as last reported or predicted; offsets in bytes.
struct SurroundingState {
  std::string text;
  std::uint32_t cursor_bytes = 0;
  std::uint32_t anchor_bytes = 0;
  bool valid = false;

  // The state for `text`, or the invalid state when the text is not UTF-8 or an offset does not fall on
  // a character boundary within it.
  static SurroundingState reported(std::string text, std::uint32_t cursor_bytes, std::uint32_t anchor_bytes);

  friend bool operator==(const SurroundingState&, const SurroundingState&) = default;
};

// The surrounding text shared between the controller (which writes it) and the session (which reads
// the text before the cursor through it).
class SharedSurrounding final : public engine::SurroundingText {
 public:
  const SurroundingState& state() const { return state_; }
  void set(SurroundingState state) { state_ = std::move(state); }
  // Keys sent on to the application that it has not answered yet with a report of its text.
  std::uint32_t unanswered() const { return unanswered_; }
  void set_unanswered(std::uint32_t n) { unanswered_ = n; }

  // The text up to the cursor when the state is valid and up to date.
  std::optional<std::string_view> prefix() const;
  std::optional<std::string> before_cursor(std::uint32_t max_chars) override;
  bool awaiting_answer() const override { return unanswered_ > 0; }
  bool has_selection() const override { return state_.valid && state_.cursor_bytes != state_.anchor_bytes; }

 private:
  SurroundingState state_;
  std::uint32_t unanswered_ = 0;
};

// What is known of the application's text, kept by the controller from the application's reports and
// its own requests.
class AppText {
 public:
  AppText();

  // The view the session reads the text before the cursor through.
  std::unique_ptr<engine::SurroundingText> session_port() const;

  const SurroundingState& state() const { return shared_->state(); }
  // A key sent on is unanswered: what is known may be out of date.
  bool awaiting_answer() const { return shared_->awaiting_answer(); }
  // The text up to the cursor when it is known and up to date.
  std::optional<std::string_view> prefix() const { return shared_->prefix(); }

  // A new field, or an application whose reports are not used: nothing is known.
  void forget();
  // The application reported its text. Returns whether that is news: a report equal to the last one
  // taken or to a state predicted since is not.
  bool heard(const SurroundingState& report);
  // Takes a report that is news. Returns whether it shows the user moved the cursor or the selection
  // where none of our requests put it.
  bool take(SurroundingState report);
  // A key that may change the text was sent on; the application answers it with a report. Not counted
  // before its first report since `forget`: an application that never reports is not waited for.
  void key_sent();
  // A key goes down: the state known now is the one the keys before it left.
  void key_pressed();
  // Predicts the text after our own commit of `text` (replacing the selection) or after deleting
  // `delete_bytes` before the cursor and inserting `text`. Return whether a new state was predicted.
  bool after_commit(std::string_view text);
  bool after_replace(std::uint32_t delete_bytes, std::string_view text);

 private:
  void predicted(SurroundingState state);

  std::shared_ptr<SharedSurrounding> shared_;
  // The states already known: the last report taken and each state predicted after our own requests
  // since. A report equal to one of them is not news.
  struct Known {
    SurroundingState state;
    bool key_end = false;  // the state a key left the text in when the next one went down
  };
  std::vector<Known> known_;
  bool reports_seen_ = false;
};

}  // namespace lumaret::wayland
