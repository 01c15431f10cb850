// What the controller knows of the application's text.
#include "lumaret/wayland/app_text.h"

#include <algorithm>
#include <utility>

#include "lumaret/adapter/surrounding.h"
#include "lumaret/core/text.h"

namespace lumaret::wayland {
namespace {

constexpr std::size_t MAX_KNOWN_STATES = 32;

// The session sees the controller's surrounding text through this port; the controller keeps it too.
class SurroundingPort final : public engine::SurroundingText {
 public:
  explicit SurroundingPort(std::shared_ptr<SharedSurrounding> shared) : shared_(std::move(shared)) {}
  std::optional<std::string> before_cursor(std::uint32_t max_chars) override {
    return shared_->before_cursor(max_chars);
  }
  bool awaiting_answer() const override { return shared_->awaiting_answer(); }
  bool has_selection() const override { return shared_->has_selection(); }

 private:
  std::shared_ptr<SharedSurrounding> shared_;
};

// `s` with the bytes [from, to) replaced by `text` and the cursor after it.
SurroundingState spliced(const SurroundingState& s, std::uint32_t from, std::uint32_t to,
                         std::string_view text) {
  SurroundingState next;
  next.text = s.text.substr(0, from);
  next.text += text;
  next.text += std::string_view(s.text).substr(to);
  next.cursor_bytes = next.anchor_bytes = from + static_cast<std::uint32_t>(text.size());
  next.valid = true;
  return next;
}

// The report shows the cursor or the selection moved where none of our requests put it.
bool moved_by_user(const SurroundingState& known, const SurroundingState& report) {
  // Our own requests move the cursor only by changing the text; the application's own changes (an
  // address bar completing what was typed) change it too.
  return known.valid && report.valid && report.text == known.text &&
         (report.cursor_bytes != known.cursor_bytes || report.anchor_bytes != known.anchor_bytes);
}

}  // namespace

SurroundingState SurroundingState::reported(std::string text, std::uint32_t cursor_bytes,
                                            std::uint32_t anchor_bytes) {
  if (!core::is_boundary(text, cursor_bytes) || !core::is_boundary(text, anchor_bytes) ||
      !core::is_utf8(text))
    return {};
  return {std::move(text), cursor_bytes, anchor_bytes, true};
}

std::optional<std::string_view> SharedSurrounding::prefix() const {
  if (!state_.valid || unanswered_ > 0) return std::nullopt;
  return std::string_view(state_.text).substr(0, state_.cursor_bytes);
}

std::optional<std::string> SharedSurrounding::before_cursor(std::uint32_t max_chars) {
  // With a selection, typing replaces the selection: nothing before the cursor is a word to take up.
  if (state_.cursor_bytes != state_.anchor_bytes) return std::nullopt;
  const std::optional<std::string_view> head = prefix();
  if (!head) return std::nullopt;
  const std::uint32_t chars = core::count_chars(*head);
  return std::string(*adapter::char_suffix(*head, std::min(chars, max_chars)));
}

AppText::AppText() : shared_(std::make_shared<SharedSurrounding>()) {}

std::unique_ptr<engine::SurroundingText> AppText::session_port() const {
  return std::make_unique<SurroundingPort>(shared_);
}

void AppText::forget() {
  shared_->set({});
  shared_->set_unanswered(0);
  known_.clear();
  reports_seen_ = false;
}

bool AppText::heard(const SurroundingState& report) {
  reports_seen_ = true;
  const auto found =
      std::find_if(known_.begin(), known_.end(), [&](const Known& k) { return k.state == report; });
  if (found == known_.end()) return true;
  // The application reports its states in order: the ones before this echo are past and will not be
  // echoed again. Should one of them come back, it is the answer to a key (a Backspace after a letter
  // committed as typed gives the text back as it was before the letter).
  known_.erase(known_.begin(), found);
  return false;
}

bool AppText::take(SurroundingState report) {
  bool user_moved = false;
  if (shared_->unanswered() > 0) {
    shared_->set_unanswered(shared_->unanswered() - 1);
  } else {
    user_moved = moved_by_user(shared_->state(), report);
  }
  known_.assign(1, {report, true});
  shared_->set(std::move(report));
  return user_moved;
}

void AppText::key_pressed() {
  if (!known_.empty()) known_.back().key_end = true;
}

void AppText::key_sent() {
  if (reports_seen_) shared_->set_unanswered(shared_->unanswered() + 1);
}

void AppText::predicted(SurroundingState state) {
  // Full: the last report, the states keys ended in and the newest stay. An application whose reports lag
  // echoes the state the key before left next (a key held here makes many predictions before its answer
  // comes); one that reports promptly echoes the newest.
  if (known_.size() >= MAX_KNOWN_STATES) {
    // A state some key ended in stays before the others: an application whose reports lag echoes the
    // state after the key before, however many states a key held since made.
    const auto inner =
        std::find_if(known_.begin() + 1, known_.end() - 1, [](const Known& k) { return !k.key_end; });
    known_.erase(inner != known_.end() - 1 ? inner
                                           : known_.begin() + static_cast<std::ptrdiff_t>(known_.size() / 2));
  }
  known_.push_back({state, false});
  shared_->set(std::move(state));
}

bool AppText::after_commit(std::string_view text) {
  const SurroundingState& s = shared_->state();
  if (text.empty() || !s.valid || shared_->awaiting_answer()) return false;
  if (!core::is_boundary(s.text, s.cursor_bytes)) {
    shared_->set({});
    return false;
  }
  // The committed text replaces the selection, as the application does.
  predicted(
      spliced(s, std::min(s.cursor_bytes, s.anchor_bytes), std::max(s.cursor_bytes, s.anchor_bytes), text));
  return true;
}

bool AppText::after_replace(std::uint32_t delete_bytes, std::string_view text) {
  const SurroundingState& s = shared_->state();
  if (!s.valid || shared_->awaiting_answer()) return false;
  if (s.cursor_bytes < delete_bytes || !core::is_boundary(s.text, s.cursor_bytes) ||
      !core::is_boundary(s.text, s.cursor_bytes - delete_bytes)) {
    shared_->set({});
    return false;
  }
  predicted(spliced(s, s.cursor_bytes - delete_bytes, s.cursor_bytes, text));
  return true;
}

}  // namespace lumaret::wayland
