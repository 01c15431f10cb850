// The output controller.
#include "lumaret/wayland/controller.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <system_error>
#include <utility>

#include "lumaret/adapter/plan.h"
#include "lumaret/adapter/surrounding.h"
#include "lumaret/core/text.h"

namespace lumaret::wayland {
namespace {

using engine::FieldKind;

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

std::optional<std::filesystem::file_time_type> modification_time(
    const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  std::error_code error;
  const auto time = std::filesystem::last_write_time(*path, error);
  if (error) return std::nullopt;
  return time;
}

adapter::AdapterAction translate(engine::Action&& action) {
  if (auto* p = std::get_if<engine::action::Preedit>(&action)) {
    // The caret in UTF-16 units.
    const std::uint32_t units = core::utf16_units_of_chars(p->text, p->cursor_chars);
    return adapter::Preedit{std::move(p->text), units};
  }
  if (auto* r = std::get_if<engine::action::Replace>(&action)) {
    return adapter::Replace{std::move(r->text), r->delete_chars, r->forward};
  }
  if (auto* c = std::get_if<engine::action::Commit>(&action)) {
    return adapter::Commit{std::move(c->text), c->forward};
  }
  return adapter::Pass{};
}

// The byte offset where the UTF-16 count from the start reaches `units`; the end when it never does.
std::int32_t caret_bytes(std::string_view text, std::uint32_t units) {
  if (const std::optional<std::string_view> head = adapter::utf16_prefix(text, units)) {
    return static_cast<std::int32_t>(head->size());
  }
  return static_cast<std::int32_t>(text.size());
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

std::vector<std::string_view> wire_pieces(std::string_view text, std::size_t max_bytes) {
  std::vector<std::string_view> pieces;
  do {
    std::size_t cut = std::min(text.size(), max_bytes);
    if (cut < text.size()) {
      std::size_t boundary = cut;
      while (boundary > 0 && !core::is_boundary(text, boundary))
        --boundary;
      if (boundary > 0) cut = boundary;
    }
    pieces.push_back(text.substr(0, cut));
    text.remove_prefix(cut);
  } while (!text.empty());
  return pieces;
}

FieldKind field_kind_of(std::uint32_t hint, std::uint32_t purpose) {
  constexpr std::uint32_t SENSITIVE_DATA = 0x80;
  if (hint & SENSITIVE_DATA) return FieldKind::Password;
  switch (purpose) {
    case 2:
    case 3:
    case 4:
    case 9:
      return FieldKind::Numeric;
    case 5:
      return FieldKind::Url;
    case 6:
      return FieldKind::Email;
    case 8:
      return FieldKind::Password;
    case 13:
      return FieldKind::Terminal;
    default:
      return FieldKind::Normal;
  }
}

bool reports_lag_behind(std::string_view normalized_app_id) {
  static constexpr std::string_view GECKO[] = {
      "firefox",  // also firefox-esr, firefox-nightly, firefox-developer-edition
      "org.mozilla.", "thunderbird", "librewolf", "io.gitlab.librewolf", "waterfox", "floorp",
  };
  return std::any_of(std::begin(GECKO), std::end(GECKO),
                     [&](std::string_view prefix) { return normalized_app_id.starts_with(prefix); });
}

Controller::Controller(Backend& backend, engine::Ports ports,
                       std::optional<std::filesystem::path> config_path)
    : backend_(backend),
      surrounding_(std::make_shared<SharedSurrounding>()),
      config_path_(std::move(config_path)),
      config_mtime_(modification_time(config_path_)) {
  ports.surrounding = std::make_unique<SurroundingPort>(surrounding_);
  session_ = std::make_unique<engine::ImeSession>(std::move(ports));
}

std::string Controller::shown_word() const {
  return session_->shown();
}

void Controller::set_app(std::optional<std::string_view> app_id) {
  app_id_ = app_id ? std::optional<std::string>(*app_id) : std::nullopt;
  ignores_reports_ = app_id && reports_lag_behind(engine::normalize_app_id(app_id));
  if (ignores_reports_) {
    // Nothing it reported is taken: no word is taken up or edited in place there.
    surrounding_->set({});
    surrounding_->set_unanswered(0);
    known_.clear();
    reports_seen_ = false;
  }
}

void Controller::activate(std::optional<std::string_view> app_id) {
  repeat_.stop();
  active_ = true;
  set_app(app_id);
  deletes_by_chars_ = app_id_ && char_counting_apps_.contains(*app_id_);
  watched_deletion_.reset();
  repair_.reset();
  consumed_.clear();
  surrounding_->set({});
  surrounding_->set_unanswered(0);
  known_.clear();
  reports_seen_ = false;
  // A new field says what it is; one that says nothing is a normal field, whatever the last one was.
  field_kind_ = FieldKind::Normal;
  multiline_ = false;
  session_->set_field_kind(FieldKind::Normal);
  session_->focus_changed(app_id);
  session_->reset();
  backend_.clear_preedit(serial_);
}

void Controller::app_changed(std::optional<std::string_view> app_id) {
  set_app(app_id);
  if (!active_) {
    // No word is pending without a field; the state is resolved now so that it can be shown and
    // switched from outside before a field has the focus. The next activate resolves it again.
    session_->focus_changed(app_id);
    return;
  }
  if (app_id_ && char_counting_apps_.contains(*app_id_)) deletes_by_chars_ = true;
  const std::string before = shown_word();
  apply_action(session_->focus_changed(app_id), before, std::nullopt);
}

void Controller::commit_pending() {
  if (!active_) return;
  const std::string before = shown_word();
  apply_action(session_->flush(), before, std::nullopt);
}

void Controller::deactivate() {
  repeat_.stop();
  if (!active_) return;
  backend_.clear_preedit(serial_);
  session_->reset();
  consumed_.clear();
  watched_deletion_.reset();
  repair_.reset();
  active_ = false;
}

void Controller::surrounding_text(std::string text, std::uint32_t cursor_bytes, std::uint32_t anchor_bytes) {
  if (ignores_reports_) return;
  SurroundingState report = SurroundingState::reported(std::move(text), cursor_bytes, anchor_bytes);
  reports_seen_ = true;
  const bool news = std::find(known_.begin(), known_.end(), report) == known_.end();
  if (watched_deletion_ && news && report == watched_deletion_->reported) {
    deletes_by_chars_ = true;
    if (app_id_) char_counting_apps_.insert(*app_id_);
    repair_ = std::move(watched_deletion_);
  }
  if (news) {
    bool user_moved = false;
    if (surrounding_->unanswered() > 0) {
      surrounding_->set_unanswered(surrounding_->unanswered() - 1);
    } else {
      user_moved = moved_by_user(surrounding_->state(), report);
    }
    known_.assign(1, report);
    surrounding_->set(std::move(report));
    // The user clicked or selected while a word is in pre-edit. The application shows the pre-edit at
    // the new cursor, so the word ends there as the user sees it; the next key starts a new word. (A word
    // standing in the application is left to the session: it edits that word only while it still stands
    // right before the cursor.)
    if (user_moved && session_->composing() && !session_->in_place()) {
      const std::string before = shown_word();
      apply_action(session_->end_word_moved(), before, std::nullopt);
    }
  }
  // A report of a state already known is no answer to a forwarded key. With nothing unanswered it is a
  // late echo of an earlier state: our own commits since then stand.
}

bool Controller::moved_by_user(const SurroundingState& known, const SurroundingState& report) {
  // Our own requests move the cursor only by changing the text; the application's own changes (an
  // address bar completing what was typed) change it too.
  return known.valid && report.valid && report.text == known.text &&
         (report.cursor_bytes != known.cursor_bytes || report.anchor_bytes != known.anchor_bytes);
}

void Controller::content_type(std::uint32_t hint, std::uint32_t purpose) {
  constexpr std::uint32_t MULTILINE = 0x200;
  multiline_ = hint & MULTILINE;
  const FieldKind kind = field_kind_of(hint, purpose);
  if (kind == field_kind_) return;
  const std::string before = shown_word();
  engine::Action a = session_->flush();
  // The word typed so far is the user's, even when the field now turns into a password field: it is
  // committed as shown, under the field's old kind, before the new one applies.
  const bool word_committed = !std::holds_alternative<engine::action::Pass>(a);
  apply_action(std::move(a), before, std::nullopt);
  session_->set_field_kind(kind);
  field_kind_ = kind;
  if (engine::is_disabled(kind)) {
    session_->reset();
    if (!word_committed) backend_.clear_preedit(serial_);
    consumed_.clear();
  }
}

void Controller::done() {
  if (serial_ < std::numeric_limits<std::uint32_t>::max()) ++serial_;
  if (repair_) repair_cut_text();
}

void Controller::watch_deletion(const SurroundingState& before, std::uint32_t delete_bytes,
                                std::string_view text) {
  watched_deletion_.reset();
  if (deletes_by_chars_ || !before.valid || before.cursor_bytes < delete_bytes) return;
  const std::string_view head = std::string_view(before.text).substr(0, before.cursor_bytes);
  const std::string_view kept_by_bytes = head.substr(0, head.size() - delete_bytes);
  // The same length taken as characters reaches further back (never past the start of the text).
  const std::string_view removed_as_chars =
      *adapter::char_suffix(head, std::min(delete_bytes, core::count_chars(head)));
  const std::size_t from = head.size() - removed_as_chars.size();
  if (from >= kept_by_bytes.size()) return;  // a word of one-byte characters: both readings agree
  CharCountedDeletion watched;
  watched.cut = std::string(kept_by_bytes.substr(from));
  watched.text = std::string(text);
  watched.reported.text = std::string(head.substr(0, from)) + watched.text;
  watched.reported.cursor_bytes = watched.reported.anchor_bytes =
      static_cast<std::uint32_t>(watched.reported.text.size());
  watched.reported.text += std::string_view(before.text).substr(before.cursor_bytes);
  watched.reported.valid = true;
  watched_deletion_ = std::move(watched);
}

void Controller::repair_cut_text() {
  // The application holds the replacement without the characters it cut before it: take the
  // replacement back (counted in characters, as it counts) and write both again.
  const CharCountedDeletion repair = std::move(*repair_);
  repair_.reset();
  const std::string restored = repair.cut + repair.text;
  backend_.replace_before_cursor(core::count_chars(repair.text), restored, serial_);
  update_after_replace(static_cast<std::uint32_t>(repair.text.size()), restored);
}

void Controller::mark_consumed(std::uint32_t code) {
  if (std::find(consumed_.begin(), consumed_.end(), code) == consumed_.end()) consumed_.push_back(code);
}

void Controller::forward(const KeyEvent& event) {
  backend_.forward_key_event(event.code, event.time, event.pressed, modifiers_);
  if (event.pressed) ++forwarded_presses_;
  if (event.pressed && event.repeat) backend_.forward_key_event(event.code, event.time, false, modifiers_);
  if (event.pressed) watched_deletion_.reset();
  // The application answers a key that may change its text with a report; until it has, what we know
  // of its text is out of date. A modifier alone changes nothing, and neither does a key that surely
  // leaves the known text as it is: the application never answers that one.
  if (event.pressed && event.key.kind != engine::KeyKind::Modifier && reports_seen_ &&
      !changes_nothing(event)) {
    surrounding_->set_unanswered(surrounding_->unanswered() + 1);
  }
}

bool Controller::changes_nothing(const KeyEvent& event) const {
  const SurroundingState& s = surrounding_->state();
  // Judged only against text known to be up to date, without a selection (a key collapses or replaces it).
  if (!s.valid || surrounding_->awaiting_answer() || s.cursor_bytes != s.anchor_bytes) return false;
  if (event.alt || event.meta) return false;
  if (event.ctrl) {
    // Copying and saving leave the text alone; every other chord may edit, move or select.
    if (event.key.kind != engine::KeyKind::Char && event.keysym == 0) return false;
    const std::uint32_t sym = event.keysym != 0 ? event.keysym : static_cast<std::uint32_t>(event.key.ch);
    return sym == 'c' || sym == 'C' || sym == 's' || sym == 'S';
  }
  const bool at_start = s.cursor_bytes == 0;
  const bool at_end = s.cursor_bytes == s.text.size();
  // A field of several lines may report only the line around the cursor: at the edge of that text a move
  // or a Backspace may still reach another line. Delete never changes the text before the cursor.
  const bool one_line = !multiline_;
  switch (event.key.kind) {
    case engine::KeyKind::Right:
    case engine::KeyKind::End:
      return at_end && one_line;
    case engine::KeyKind::Left:
    case engine::KeyKind::Home:
    case engine::KeyKind::Backspace:
      return at_start && one_line;
    case engine::KeyKind::Delete:
      return at_end;
    case engine::KeyKind::Escape:
      // A text field leaves its text alone on Escape; an address bar may put its address back, and in a
      // terminal the program reads it.
      return field_kind_ == FieldKind::Normal && !session_->in_terminal();
    default:
      return false;
  }
}

void Controller::reload_if_changed() {
  const std::optional<std::filesystem::file_time_type> time = modification_time(config_path_);
  if (time == config_mtime_) return;
  // Settings change between words, never under one.
  if (!shown_word().empty()) return;
  config_mtime_ = time;
  apply_action(session_->reload_config(), {}, std::nullopt);
}

void Controller::key(const KeyEvent& event) {
  if (!event.pressed) {
    repeat_.released(event.code);
    if (const auto found = std::find(consumed_.begin(), consumed_.end(), event.code);
        found != consumed_.end()) {
      *found = consumed_.back();
      consumed_.pop_back();
      return;
    }
    forward(event);
    return;
  }
  repeat_.stop();  // a held key stops repeating when another goes down
  if (!active_ || engine::is_disabled(field_kind_)) {
    forward(event);
    return;
  }
  reload_if_changed();
  if (is_switch_key(event)) {
    toggle_vietnamese();
    mark_consumed(event.code);
    return;
  }
  repeat_.pressed(event, type_key(event));
}

bool Controller::type_key(const KeyEvent& event) {
  const std::uint64_t forwarded_before = forwarded_presses_;
  // What stands before the cursor: the session's word while it is there. A word in place that no longer
  // stands there is dropped by the session, which may take up the word that does; the edit is then
  // measured on the application's text.
  std::string before = shown_word();
  const std::optional<std::string_view> head = surrounding_->prefix();
  if (head && (before.empty() || (session_->in_place() && !head->ends_with(before)))) before = *head;
  engine::Action a = session_->process_key({event.key, event.ctrl, event.alt, event.meta});
  apply_action(std::move(a), before, event);
  return forwarded_presses_ == forwarded_before;
}

// Held keys need a timer: the application cannot repeat keys it never saw.
void Controller::repeat_held_key() {
  if (!repeat_.held()) return;
  if (!active_ || engine::is_disabled(field_kind_)) {
    repeat_.stop();
    return;
  }
  type_key(repeat_.next());
}

bool Controller::is_switch_key(const KeyEvent& event) const {
  const std::optional<engine::SwitchKey>& key = session_->config().switch_key;
  if (!key) return false;
  std::uint32_t keysym = event.keysym;
  if (keysym == 0 && event.key.kind == engine::KeyKind::Char && event.key.ch < 0x80) {
    keysym = static_cast<std::uint32_t>(core::ascii_lower(event.key.ch));
  }
  return keysym == key->keysym && event.ctrl == key->ctrl && event.alt == key->alt &&
         event.meta == key->super && event.shift == key->shift;
}

void Controller::toggle_vietnamese() {
  // The switch may save the configuration, so a change to the file still waiting for the end of a
  // word is read first: saving over it would lose the user's edit.
  if (modification_time(config_path_) != config_mtime_) {
    const std::string pending = shown_word();
    apply_action(session_->flush(), pending, std::nullopt);
    reload_if_changed();
  }
  const std::string before = shown_word();
  apply_action(session_->toggle_vietnamese(), before, std::nullopt);
  // Our own save is not a change to read back.
  config_mtime_ = modification_time(config_path_);
}

void Controller::set_vietnamese(bool on) {
  if (session_->vietnamese() != on) toggle_vietnamese();
}

std::string_view Controller::typing_method() const {
  const std::string& name = session_->profile().input_method.value_or(session_->config().input_method);
  for (const std::string_view known : {"telex", "simple_telex", "vni", "viqr"}) {
    if (name == known) return known;
  }
  return "telex";  // what the session types with for any other name
}

std::string Controller::app_key() const {
  return app_id_ ? engine::normalize_app_id(*app_id_) : std::string();
}

void Controller::apply_action(engine::Action action, std::string_view before,
                              const std::optional<KeyEvent>& key) {
  const SurroundingState& state = surrounding_->state();
  adapter::PlanContext context{.expected = before, .field_kind = field_kind_, .trusted = false};
  // Only a replacement is checked against the application's text; counting its UTF-16 units for every
  // other key would cost time proportional to the whole text.
  const bool replacing = std::holds_alternative<engine::action::Replace>(action);
  if (replacing && state.valid && !surrounding_->awaiting_answer()) {
    context.surrounding = adapter::SurroundingView{
        state.text,
        adapter::utf16_length(std::string_view(state.text).substr(0, state.cursor_bytes)),
        adapter::utf16_length(std::string_view(state.text).substr(0, state.anchor_bytes)),
    };
  }
  const adapter::DeliveryPlan plan =
      adapter::plan_action(translate(std::move(action)), context, session_->profile());

  const auto forward_or_consume = [&](bool forward_key) {
    if (!key) return;
    if (forward_key) {
      forward(*key);
    } else {
      mark_consumed(key->code);
    }
  };
  const auto commit = [&] {
    backend_.clear_preedit(serial_);
    backend_.commit(plan.text, serial_);
    update_after_commit(plan.text);
    forward_or_consume(plan.forward);
  };

  switch (plan.kind) {
    case adapter::PlanKind::Pass:
      if (key) forward(*key);
      return;
    case adapter::PlanKind::Preedit:
      if (plan.text.size() > MAX_REQUEST_TEXT_BYTES) {
        // No pre-edit request may be that long (a pasted-looking token typed by a tool): the word is
        // committed as shown, and the next key starts a new one.
        session_->flush();
        backend_.clear_preedit(serial_);
        backend_.commit(plan.text, serial_);
        update_after_commit(plan.text);
        if (key) mark_consumed(key->code);
        return;
      }
      if (plan.text.empty()) {
        backend_.clear_preedit(serial_);
      } else {
        backend_.show_preedit(plan.text, caret_bytes(plan.text, plan.cursor_units), serial_);
      }
      if (key) mark_consumed(key->code);
      return;
    case adapter::PlanKind::Commit:
      commit();
      return;
    case adapter::PlanKind::Replace: {
      std::string_view base = before;
      if (base.empty()) base = surrounding_->prefix().value_or(std::string_view());
      const std::optional<std::string_view> deleted = adapter::char_suffix(base, plan.delete_chars);
      if (!deleted || deleted->empty()) {
        commit();
        return;
      }
      const auto delete_bytes = static_cast<std::uint32_t>(deleted->size());
      backend_.clear_preedit(serial_);
      // An application known to count characters is sent the length it expects.
      backend_.replace_before_cursor(deletes_by_chars_ ? core::count_chars(*deleted) : delete_bytes,
                                     plan.text, serial_);
      const SurroundingState state_before = surrounding_->state();
      update_after_replace(delete_bytes, plan.text);
      if (surrounding_->state().valid) watch_deletion(state_before, delete_bytes, plan.text);
      forward_or_consume(plan.forward);
      return;
    }
    case adapter::PlanKind::Fallback: {
      // The replacement cannot be verified, so nothing is deleted. A word that already stands in the
      // application stays as it stands there: committing it again would write it twice.
      const std::string word = session_->in_place() ? std::string() : shown_word();
      session_->reset();
      backend_.clear_preedit(serial_);
      if (!word.empty()) {
        backend_.commit(word, serial_);
        update_after_commit(word);
      }
      if (key) forward(*key);
      return;
    }
  }
}

void Controller::predicted(SurroundingState state) {
  watched_deletion_.reset();  // what a character-counting application would show is out of date
  // Full: the last report, the oldest predictions and the newest stay. An application whose reports lag
  // echoes the oldest next (a key held here makes many predictions before its answer comes); one that
  // reports promptly echoes the newest.
  if (known_.size() >= MAX_KNOWN_STATES)
    known_.erase(known_.begin() + static_cast<std::ptrdiff_t>(known_.size() / 2));
  known_.push_back(state);
  surrounding_->set(std::move(state));
}

void Controller::update_after_commit(std::string_view text) {
  const SurroundingState& s = surrounding_->state();
  if (text.empty() || !s.valid || surrounding_->awaiting_answer()) return;
  if (!core::is_boundary(s.text, s.cursor_bytes)) {
    surrounding_->set({});
    return;
  }
  // The committed text replaces the selection, as the application does.
  const std::uint32_t from = std::min(s.cursor_bytes, s.anchor_bytes);
  const std::uint32_t to = std::max(s.cursor_bytes, s.anchor_bytes);
  SurroundingState next;
  next.text = s.text.substr(0, from);
  next.text += text;
  next.text += std::string_view(s.text).substr(to);
  next.cursor_bytes = next.anchor_bytes = from + static_cast<std::uint32_t>(text.size());
  next.valid = true;
  predicted(std::move(next));
}

void Controller::update_after_replace(std::uint32_t delete_bytes, std::string_view text) {
  const SurroundingState& s = surrounding_->state();
  if (!s.valid || surrounding_->awaiting_answer()) return;
  if (s.cursor_bytes < delete_bytes || !core::is_boundary(s.text, s.cursor_bytes) ||
      !core::is_boundary(s.text, s.cursor_bytes - delete_bytes)) {
    surrounding_->set({});
    return;
  }
  const std::uint32_t from = s.cursor_bytes - delete_bytes;
  SurroundingState next;
  next.text = s.text.substr(0, from);
  next.text += text;
  next.text += std::string_view(s.text).substr(s.cursor_bytes);
  next.cursor_bytes = next.anchor_bytes = from + static_cast<std::uint32_t>(text.size());
  next.valid = true;
  predicted(std::move(next));
}

}  // namespace lumaret::wayland
