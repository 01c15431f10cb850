// The output controller.
#include "lumaret/wayland/controller.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include "lumaret/adapter/surrounding.h"
#include "lumaret/core/text.h"

namespace lumaret::wayland {
namespace {

using engine::FieldKind;

// Content-type hint bits of the text-input protocol that change what the controller does.
constexpr std::uint32_t HINT_SENSITIVE_DATA = 0x80;
constexpr std::uint32_t HINT_MULTILINE = 0x200;

// The text-input content purposes, by their number on the wire, and the kind of field each one is.
struct Purpose {
  std::string_view name;
  FieldKind kind;
};
constexpr Purpose PURPOSES[] = {
    {"normal", FieldKind::Normal},   {"alpha", FieldKind::Normal},      {"digits", FieldKind::Numeric},
    {"number", FieldKind::Numeric},  {"phone", FieldKind::Numeric},     {"url", FieldKind::Url},
    {"email", FieldKind::Email},     {"name", FieldKind::Normal},       {"password", FieldKind::Password},
    {"pin", FieldKind::Numeric},     {"date", FieldKind::Normal},       {"time", FieldKind::Normal},
    {"datetime", FieldKind::Normal}, {"terminal", FieldKind::Terminal},
};

// `s` without the `bytes` right before its cursor.
SurroundingState without_before_cursor(const SurroundingState& s, std::size_t bytes) {
  SurroundingState r = s;
  const auto at = static_cast<std::uint32_t>(s.cursor_bytes - bytes);
  r.text.erase(at, bytes);
  r.cursor_bytes = r.anchor_bytes = at;
  return r;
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
  if (hint & HINT_SENSITIVE_DATA) return FieldKind::Password;
  return purpose < std::size(PURPOSES) ? PURPOSES[purpose].kind : FieldKind::Normal;
}

Controller::Controller(Backend& backend, ControllerPorts ports,
                       std::optional<std::filesystem::path> config_path)
    : backend_(backend),
      session_(std::make_unique<engine::ImeSession>(engine::Ports{
          std::move(ports.config), std::move(ports.app), text_.session_port(), std::move(ports.dictionary)})),
      config_watch_(config_path ? std::make_unique<ConfigWatch>(std::move(*config_path)) : nullptr) {}

std::string Controller::shown_word() const {
  return session_->shown();
}

template <class Step>
void Controller::apply_session(Step&& step) {
  // The word as shown before the session's step is what stands before the cursor.
  const std::string before = shown_word();
  apply_action(step(*session_), before, std::nullopt);
}

Controller::Snapshot Controller::snapshot() const {
  return {text_.state(),
          text_.awaiting_answer(),
          consumed_,
          serial_,
          char_counting_.by_chars(),
          !ignores_reports_,
          word_.delivery == TypedWord::Delivery::Committed};
}

void Controller::set_app(std::optional<std::string_view> app_id) {
  app_id_ = app_id ? std::optional<std::string>(*app_id) : std::nullopt;
  const std::string normalized = engine::normalize_app_id(app_id);
  ignores_reports_ = app_id && reports_lag_behind(normalized);
  reports_rarely_ = app_id && reports_rarely(normalized);
  // Nothing such an application reported is taken: no word is taken up or edited in place there.
  if (ignores_reports_) text_.forget();
}

void Controller::activate(std::optional<std::string_view> app_id) {
  repeat_.stop();
  active_ = true;
  set_app(app_id);
  char_counting_.focus(app_id_);
  consumed_.clear();
  text_.forget();
  word_ = {};
  preedit_reasons_told_.clear();
  // A new field says what it is; one that says nothing is a normal field, whatever the last one was.
  field_ = {};
  session_->set_field_kind(FieldKind::Normal);
  session_->focus_changed(app_id);
  session_->reset();
  backend_.clear_preedit(serial_);
  preedit_shown_ = false;
}

void Controller::app_changed(std::optional<std::string_view> app_id) {
  set_app(app_id);
  if (!active_) {
    // No word is pending without a field; the state is resolved now so that it can be shown and
    // switched from outside before a field has the focus. The next activate resolves it again.
    session_->focus_changed(app_id);
    return;
  }
  char_counting_.app_changed(app_id_);
  apply_session([&](engine::ImeSession& s) { return s.focus_changed(app_id); });
}

void Controller::commit_pending() {
  if (!active_) return;
  apply_session([](engine::ImeSession& s) { return s.flush(); });
}

void Controller::deactivate() {
  repeat_.stop();
  if (!active_) return;
  backend_.clear_preedit(serial_);
  preedit_shown_ = false;
  session_->reset();
  word_ = {};
  consumed_.clear();
  char_counting_.forget();
  active_ = false;
}

void Controller::surrounding_text(std::string text, std::uint32_t cursor_bytes, std::uint32_t anchor_bytes) {
  if (ignores_reports_) return;
  SurroundingState report = SurroundingState::reported(std::move(text), cursor_bytes, anchor_bytes);
  // A report of a state already known is no answer to a forwarded key. With nothing unanswered it is a
  // late echo of an earlier state: our own commits since then stand.
  if (!text_.heard(report)) return;
  char_counting_.heard(report, app_id_);
  const bool moved = text_.take(std::move(report));
  if (word_.delivery == TypedWord::Delivery::Committed) {
    // The text between the deletion and the new text of our last change is on its way to what we sent.
    if (!moved && std::find(word_.between.begin(), word_.between.end(), text_.state()) != word_.between.end())
      return;
    word_.between.clear();
    // The word committed as typed no longer stands right before the cursor as we committed it: the user
    // clicked or selected, or the application changed its text. The word ends as it stands; nothing of it
    // is deleted or written again. (Characters an application cut by counting are written back instead.)
    if ((moved || !committed_word_stands()) && !char_counting_.repair_pending()) {
      session_->end_word_moved();
      word_ = {};
    }
    return;
  }
  // The user clicked or selected while a word is in pre-edit. The application shows the pre-edit at the
  // new cursor, so the word ends there as the user sees it; the next key starts a new word. (A word
  // standing in the application is left to the session: it edits that word only while it still stands
  // right before the cursor.)
  if (moved && session_->composing() && !session_->in_place()) {
    apply_session([](engine::ImeSession& s) { return s.end_word_moved(); });
  }
}

void Controller::content_type(std::uint32_t hint, std::uint32_t purpose) {
  field_.multiline = hint & HINT_MULTILINE;
  const FieldKind kind = field_kind_of(hint, purpose);
  if (kind == field_.kind) return;
  const std::string before = shown_word();
  engine::Action a = session_->flush();
  // The word typed so far is the user's, even when the field now turns into a password field: it is
  // committed as shown, under the field's old kind, before the new one applies.
  const bool word_committed = !std::holds_alternative<engine::action::Pass>(a);
  apply_action(std::move(a), before, std::nullopt);
  session_->set_field_kind(kind);
  field_.kind = kind;
  if (engine::is_disabled(kind)) {
    session_->reset();
    if (!word_committed) {
      backend_.clear_preedit(serial_);
      preedit_shown_ = false;
    }
    consumed_.clear();
  }
}

void Controller::done() {
  if (serial_ < std::numeric_limits<std::uint32_t>::max()) ++serial_;
  if (const std::optional<CharCountedDeletion> repair = char_counting_.take_repair())
    repair_cut_text(*repair);
}

void Controller::repair_cut_text(const CharCountedDeletion& repair) {
  // The application holds the replacement without the characters it cut before it: take the
  // replacement back (counted in characters, as it counts) and write both again.
  const std::string restored = repair.cut + repair.text;
  const std::uint32_t length = core::count_chars(repair.text);
  const SurroundingState before = text_.state();
  if (word_.delivery == TypedWord::Delivery::Committed) {
    backend_.commit_typed(length, restored, serial_);
  } else {
    backend_.replace_before_cursor(length, restored, serial_);
  }
  after_replace(static_cast<std::uint32_t>(repair.text.size()), restored);
  if (word_.delivery == TypedWord::Delivery::Committed)
    expect_between(before, static_cast<std::uint32_t>(repair.text.size()), restored);
}

void Controller::expect_between(const SurroundingState& before, std::uint32_t delete_bytes,
                                std::string_view text) {
  word_.between.clear();
  const SurroundingState& after = text_.state();
  if (!after.valid || after.cursor_bytes < text.size()) return;
  word_.between.push_back(without_before_cursor(after, text.size()));
  // An application counting the deletion in characters passes through a shorter text.
  if (const std::optional<CharCountedDeletion> cut = deleted_as_chars(before, delete_bytes, text))
    word_.between.push_back(without_before_cursor(cut->reported, text.size()));
}

void Controller::mark_consumed(std::uint32_t code) {
  if (std::find(consumed_.begin(), consumed_.end(), code) == consumed_.end()) consumed_.push_back(code);
}

void Controller::forward(const KeyEvent& event) {
  backend_.forward_key_event(event.code, event.time, event.pressed, modifiers_);
  if (!event.pressed) return;
  ++forwarded_presses_;
  if (event.repeat) backend_.forward_key_event(event.code, event.time, false, modifiers_);
  char_counting_.stop_watching();
  // The application answers a key that may change its text with a report; until it has, what we know
  // of its text is out of date. A modifier alone changes nothing, and neither does a key that surely
  // leaves the known text as it is: the application never answers that one.
  if (event.key.kind != engine::KeyKind::Modifier && !changes_nothing(event)) text_.key_sent();
}

bool Controller::changes_nothing(const KeyEvent& event) const {
  const SurroundingState& s = text_.state();
  // Judged only against text known to be up to date, without a selection (a key collapses or replaces it).
  if (!s.valid || text_.awaiting_answer() || s.cursor_bytes != s.anchor_bytes) return false;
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
  const bool one_line = !field_.multiline;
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
      return field_.kind == FieldKind::Normal && !session_->in_terminal();
    default:
      return false;
  }
}

void Controller::reload_if_changed() {
  if (!config_watch_ || !config_watch_->changed()) return;
  // Settings change between words, never under one.
  if (!shown_word().empty()) return;
  config_watch_->reading();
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
  text_.key_pressed();
  if (!active_ || engine::is_disabled(field_.kind)) {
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
  const std::optional<std::string_view> head = text_.prefix();
  if (head && (before.empty() || (session_->in_place() && !head->ends_with(before)))) before = *head;
  engine::Action a = session_->process_key({event.key, event.ctrl, event.alt, event.meta});
  apply_action(std::move(a), before, event);
  return forwarded_presses_ == forwarded_before;
}

// Held keys need a timer: the application cannot repeat keys it never saw.
void Controller::repeat_held_key() {
  if (!repeat_.held()) return;
  if (!active_ || engine::is_disabled(field_.kind)) {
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
  if (config_watch_) config_watch_->read_events();
  if (config_watch_ && config_watch_->changed()) {
    apply_session([](engine::ImeSession& s) { return s.flush(); });
    reload_if_changed();
  }
  apply_session([](engine::ImeSession& s) { return s.toggle_vietnamese(); });
  // Our own save is not a change to read back.
  if (config_watch_) config_watch_->reading();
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

// ---- Delivering the session's actions ------------------------------------------------------------------

struct Controller::Delivery {
  std::string_view before;  // the text believed to stand right before the cursor
  const std::optional<KeyEvent>& key;
};

void Controller::apply_action(engine::Action action, std::string_view before,
                              const std::optional<KeyEvent>& key) {
  const SurroundingState& state = text_.state();
  adapter::PlanContext context{.expected = before, .field_kind = field_.kind, .trusted = false};
  bool replacing = std::holds_alternative<engine::action::Replace>(action);
  const bool typed = commits_word(action);
  if (typed) {
    context.committed = word_.committed;
    // A word that only grows is committed without a check; any other change deletes and is checked.
    const auto* p = std::get_if<engine::action::Preedit>(&action);
    const auto* c = std::get_if<engine::action::Commit>(&action);
    replacing = !adapter::only_adds_to(word_.committed, p ? p->text : c->text);
  }
  // Only a replacement is checked against the application's text; counting its UTF-16 units for every
  // other key would cost time proportional to the whole text.
  if (replacing && state.valid && !text_.awaiting_answer()) {
    context.surrounding = adapter::SurroundingView{
        state.text,
        adapter::utf16_length(std::string_view(state.text).substr(0, state.cursor_bytes)),
        adapter::utf16_length(std::string_view(state.text).substr(0, state.anchor_bytes)),
    };
  }
  const adapter::DeliveryPlan plan =
      adapter::plan_action(translate(std::move(action)), context, session_->profile());
  const Delivery delivery{before, key};
  if (typed) {
    deliver_typed(plan, delivery);
    if (!session_->composing()) word_ = {};
    return;
  }
  switch (plan.kind) {
    case adapter::PlanKind::Pass:
      forward_or_consume(delivery, true);
      break;
    case adapter::PlanKind::Preedit:
      deliver_preedit(plan, delivery);
      break;
    case adapter::PlanKind::Commit:
      deliver_commit(plan, delivery);
      break;
    case adapter::PlanKind::Replace:
      deliver_replace(plan, delivery);
      break;
    case adapter::PlanKind::Fallback:
      deliver_fallback(delivery);
      break;
  }
  if (!session_->composing()) word_ = {};
}

void Controller::forward_or_consume(const Delivery& d, bool forward_key) {
  if (!d.key) return;
  if (forward_key) {
    forward(*d.key);
  } else {
    mark_consumed(d.key->code);
  }
}

engine::OutputMode Controller::output_mode() const {
  return session_->profile().output_mode.value_or(session_->config().output_mode);
}

void Controller::end_preedit() {
  // In replace mode no pre-edit request goes out unless a word is shown as pre-edit.
  if (output_mode() == engine::OutputMode::Replace && !preedit_shown_) return;
  backend_.clear_preedit(serial_);
  preedit_shown_ = false;
}

void Controller::commit_text(std::string_view text) {
  if (output_mode() == engine::OutputMode::Replace) {
    backend_.commit_typed(0, text, serial_);
  } else {
    backend_.commit(text, serial_);
  }
  after_commit(text);
}

void Controller::deliver_preedit(const adapter::DeliveryPlan& plan, const Delivery& d) {
  if (plan.text.size() > MAX_REQUEST_TEXT_BYTES) {
    // No pre-edit request may be that long (a pasted-looking token typed by a tool): the word is
    // committed as shown, and the next key starts a new one.
    session_->flush();
    end_preedit();
    commit_text(plan.text);
  } else if (plan.text.empty()) {
    end_preedit();
  } else {
    backend_.show_preedit(plan.text, caret_bytes(plan.text, plan.cursor_units), serial_);
    preedit_shown_ = true;
  }
  forward_or_consume(d, false);
}

void Controller::deliver_commit(const adapter::DeliveryPlan& plan, const Delivery& d) {
  end_preedit();
  if (!plan.text.empty() || output_mode() != engine::OutputMode::Replace) commit_text(plan.text);
  forward_or_consume(d, plan.forward);
}

void Controller::deliver_replace(const adapter::DeliveryPlan& plan, const Delivery& d) {
  std::string_view base = d.before;
  if (base.empty()) base = text_.prefix().value_or(std::string_view());
  const std::optional<std::string_view> deleted = adapter::char_suffix(base, plan.delete_chars);
  if (!deleted || deleted->empty()) {
    deliver_commit(plan, d);
    return;
  }
  const auto delete_bytes = static_cast<std::uint32_t>(deleted->size());
  end_preedit();
  // An application known to count characters is sent the length it expects.
  const std::uint32_t length = char_counting_.by_chars() ? core::count_chars(*deleted) : delete_bytes;
  if (output_mode() == engine::OutputMode::Replace) {
    backend_.commit_typed(length, plan.text, serial_);
  } else {
    backend_.replace_before_cursor(length, plan.text, serial_);
  }
  const SurroundingState state_before = text_.state();
  after_replace(delete_bytes, plan.text);
  if (text_.state().valid) char_counting_.watch(state_before, delete_bytes, plan.text);
  forward_or_consume(d, plan.forward);
}

void Controller::deliver_fallback(const Delivery& d) {
  // The replacement cannot be verified, so nothing is deleted. A word that already stands in the
  // application stays as it stands there: committing it again would write it twice.
  const std::string word = session_->in_place() ? std::string() : shown_word();
  session_->reset();
  end_preedit();
  if (!word.empty()) commit_text(word);
  forward_or_consume(d, true);
}

bool Controller::commits_word(const engine::Action& action) {
  using Delivery = TypedWord::Delivery;
  const bool preedit = std::holds_alternative<engine::action::Preedit>(action);
  if (word_.delivery == Delivery::Committed)
    return preedit || std::holds_alternative<engine::action::Commit>(action);
  // A word starts when the session shows one that is not already in the application.
  if (word_.delivery == Delivery::Preedit || !preedit || !session_->composing() || session_->in_place())
    return false;
  if (output_mode() != engine::OutputMode::Replace) {
    word_.delivery = Delivery::Preedit;
    return false;
  }
  if (const std::optional<std::string_view> why = why_shown_as_preedit()) {
    word_.delivery = Delivery::Preedit;
    if (std::find(preedit_reasons_told_.begin(), preedit_reasons_told_.end(), *why) ==
        preedit_reasons_told_.end()) {
      preedit_reasons_told_.push_back(*why);
      if (notice_)
        notice_(std::string("output_mode replace: ô nhập này dùng pre-edit: ") + std::string(*why));
    }
    return false;
  }
  word_ = {Delivery::Committed, {}, {}};
  return true;
}

std::optional<std::string_view> Controller::why_shown_as_preedit() const {
  // Each letter committed as typed may have to be changed by the next key, and a change deletes only
  // what the application's text shows to be our word: where that cannot be seen, the word stays in
  // pre-edit until it ends.
  if (ignores_reports_ || reports_rarely_) return "ứng dụng không báo đúng văn bản của nó";
  if (session_->in_terminal()) return "terminal";
  const SurroundingState& s = text_.state();
  if (!s.valid) return "ứng dụng không báo văn bản quanh con trỏ";
  if (text_.awaiting_answer()) return "ứng dụng chưa trả lời phím vừa chuyển";
  if (s.cursor_bytes != s.anchor_bytes) return "đang chọn văn bản";
  std::size_t at = s.cursor_bytes;
  if (const std::optional<char32_t> next = core::next_char(s.text, at); next && adapter::is_word_char(*next))
    return "con trỏ nằm giữa một từ";
  return std::nullopt;
}

bool Controller::committed_word_stands() const {
  const SurroundingState& s = text_.state();
  if (!s.valid || text_.awaiting_answer() || s.cursor_bytes != s.anchor_bytes) return false;
  return std::string_view(s.text).substr(0, s.cursor_bytes).ends_with(word_.committed);
}

void Controller::deliver_typed(const adapter::DeliveryPlan& plan, const Delivery& d) {
  switch (plan.kind) {
    case adapter::PlanKind::Commit:
      if (!plan.text.empty()) {
        backend_.commit_typed(0, plan.text, serial_);
        after_commit(plan.text);
        word_.committed += plan.text;
        word_.between.clear();
      }
      forward_or_consume(d, plan.forward);
      return;
    case adapter::PlanKind::Replace: {
      // The plan checked the whole word before the cursor; its changed end is deleted.
      const std::string_view deleted = *adapter::char_suffix(word_.committed, plan.delete_chars);
      const auto delete_bytes = static_cast<std::uint32_t>(deleted.size());
      backend_.commit_typed(char_counting_.by_chars() ? plan.delete_chars : delete_bytes, plan.text, serial_);
      const SurroundingState state_before = text_.state();
      after_replace(delete_bytes, plan.text);
      if (text_.state().valid) char_counting_.watch(state_before, delete_bytes, plan.text);
      expect_between(state_before, delete_bytes, plan.text);
      word_.committed.resize(word_.committed.size() - delete_bytes);
      word_.committed += plan.text;
      forward_or_consume(d, plan.forward);
      return;
    }
    case adapter::PlanKind::Fallback:
      // The change cannot be checked, so nothing is deleted: the word ends as it stands in the
      // application and the key goes on as typed.
      session_->reset();
      word_ = {};
      forward_or_consume(d, true);
      return;
    case adapter::PlanKind::Pass:
    case adapter::PlanKind::Preedit:
      forward_or_consume(d, true);
      return;
  }
}

// What a character-counting application would show is out of date once we predict a new state.
void Controller::after_commit(std::string_view text) {
  if (text_.after_commit(text)) char_counting_.stop_watching();
}

void Controller::after_replace(std::uint32_t delete_bytes, std::string_view text) {
  if (text_.after_replace(delete_bytes, text)) char_counting_.stop_watching();
}

}  // namespace lumaret::wayland
