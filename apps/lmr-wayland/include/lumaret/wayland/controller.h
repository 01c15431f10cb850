// The output controller: owns the engine session and turns each of its actions into input-method requests
// through a Backend. What is known of the application's text lives in `AppText` (app_text.h), what is done
// about particular applications in app_quirks.h. It also holds the per-focus state the event handlers need
// (consumed keys, serial, modifiers, field kind), so the handlers' decisions live here, testable without a
// compositor.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumaret/adapter/plan.h"
#include "lumaret/engine/ports.h"
#include "lumaret/engine/session.h"
#include "lumaret/wayland/app_quirks.h"
#include "lumaret/wayland/app_text.h"
#include "lumaret/wayland/config_watch.h"
#include "lumaret/wayland/key_repeat.h"

namespace lumaret::wayland {

// The keyboard grab's modifier state, passed on before every forwarded key.
struct Modifiers {
  std::uint32_t depressed = 0;
  std::uint32_t latched = 0;
  std::uint32_t locked = 0;
  std::uint32_t group = 0;

  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// The longest text one request carries. A Wayland message is at most 4096 bytes, header and other
// arguments included: a longer commit is sent in pieces, and a longer pre-edit is never shown.
inline constexpr std::size_t MAX_REQUEST_TEXT_BYTES = 4000;

// `text` cut into pieces of at most `max_bytes`, each ending between two characters (a text that is not
// UTF-8 is cut at `max_bytes`). An empty text is one empty piece.
std::vector<std::string_view> wire_pieces(std::string_view text,
                                          std::size_t max_bytes = MAX_REQUEST_TEXT_BYTES);

// Where the controller's requests go: the compositor, or a simulated application. Texts and offsets are
// UTF-8 bytes, as the protocol counts.
class Backend {
 public:
  virtual ~Backend() = default;
  // Clears the pre-edit, commits `text`, then commits the state with `serial`.
  virtual void commit(std::string_view text, std::uint32_t serial) = 0;
  virtual void clear_preedit(std::uint32_t serial) = 0;
  virtual void show_preedit(std::string_view text, std::int32_t caret_bytes, std::uint32_t serial) = 0;
  // Clears the pre-edit, deletes `delete_bytes` before the cursor and inserts `text`.
  virtual void replace_before_cursor(std::uint32_t delete_bytes, std::string_view text,
                                     std::uint32_t serial) = 0;
  // Replace mode: deletes `delete_bytes` before the cursor (nothing when 0) and inserts `text`, in one
  // commit and without touching the pre-edit.
  virtual void commit_typed(std::uint32_t delete_bytes, std::string_view text, std::uint32_t serial) = 0;
  // Sends `modifiers` and then the key on to the application.
  virtual void forward_key_event(std::uint32_t code, std::uint32_t time, bool pressed,
                                 const Modifiers& modifiers) = 0;
};

// The field kind for a text-input content type (hint bits, purpose).
engine::FieldKind field_kind_of(std::uint32_t hint, std::uint32_t purpose);

// What the controller's session needs from outside. The text around the cursor is not among them: the
// controller keeps what it knows of it and gives the session its own view.
struct ControllerPorts {
  std::unique_ptr<engine::ConfigStore> config;
  std::unique_ptr<engine::AppContext> app;
  std::unique_ptr<engine::Dictionary> dictionary;
};

class Controller {
 public:
  Controller(Backend& backend, ControllerPorts ports, std::optional<std::filesystem::path> config_path);

  // Where the controller tells what the user should know of its choices (the service logs it).
  void set_notice(std::function<void(std::string_view)> notice) { notice_ = std::move(notice); }

  // Input-method events. `app_id` is the focused application as the platform reports it, when known.
  void activate(std::optional<std::string_view> app_id = std::nullopt);
  void deactivate();
  void surrounding_text(std::string text, std::uint32_t cursor_bytes, std::uint32_t anchor_bytes);
  void content_type(std::uint32_t hint, std::uint32_t purpose);
  void done();
  // The service is stopping: the word being typed is committed as it is shown.
  void commit_pending();
  // Another application's window was activated: while active, the pending word is committed and that
  // application's profile and on/off state apply.
  void app_changed(std::optional<std::string_view> app_id);

  // The switch, from the switch key or from outside: the pending word is committed first, and the new
  // state is remembered for the focused application. `set_vietnamese` switches only when it changes.
  void toggle_vietnamese();
  void set_vietnamese(bool on);
  // The typing method in force for the focused application ("telex", "simple_telex", "vni", "viqr").
  std::string_view typing_method() const;
  // The focused application's normalised id; empty when unknown.
  std::string app_key() const;

  // Keyboard-grab events (the key already translated by the keymap).
  void set_modifiers(const Modifiers& modifiers) { modifiers_ = modifiers; }
  void key(const KeyEvent& event);
  // The grab's repeat_info: how the keys the input method consumes repeat while held.
  void set_repeat_info(RepeatInfo info) { repeat_.set_info(info); }
  // A new keymap: the held key no longer means what it meant.
  void stop_repeat() { repeat_.stop(); }
  // The held key's repeat is due: the same press goes through the session again.
  void repeat_held_key();
  const KeyRepeat& repeat() const { return repeat_; }

  // Delivers one action; `before` is the text believed to stand right before the cursor.
  void apply_action(engine::Action action, std::string_view before, const std::optional<KeyEvent>& key);
  void mark_consumed(std::uint32_t code);

  // What tells whether the configuration file changed, for the service's loop to poll; null without a
  // file.
  ConfigWatch* config_watch() { return config_watch_.get(); }

  engine::ImeSession& session() { return *session_; }
  const engine::ImeSession& session() const { return *session_; }
  bool active() const { return active_; }
  engine::FieldKind field_kind() const { return field_.kind; }

  // What tests and tools read of the controller's state; valid while the controller is unchanged.
  struct Snapshot {
    const SurroundingState& surrounding;  // what is known of the application's text
    bool awaiting_answer;                 // a key sent on is not answered yet
    const std::vector<std::uint32_t>& consumed;
    std::uint32_t serial;
    // The focused application counts deletion lengths in characters, so deletions are sent that way.
    bool deletes_by_chars;
    // The focused application's reports of its text are used (see `reports_lag_behind`).
    bool uses_reports;
    // Replace mode: the word being typed stands in the application, committed as it was typed.
    bool word_committed;
  };
  Snapshot snapshot() const;
  // Sets the serial, as after that many `done` events.
  void set_serial(std::uint32_t serial) { serial_ = serial; }

 private:
  // One delivery of a plan: what stood before the cursor and the key it answers, if any.
  struct Delivery;
  void deliver_preedit(const adapter::DeliveryPlan& plan, const Delivery& d);
  void deliver_commit(const adapter::DeliveryPlan& plan, const Delivery& d);
  void deliver_replace(const adapter::DeliveryPlan& plan, const Delivery& d);
  void deliver_fallback(const Delivery& d);
  void deliver_typed(const adapter::DeliveryPlan& plan, const Delivery& d);
  // Replace mode: whether `action` goes into the application as the change from the word committed so
  // far; decided when a word starts.
  bool commits_word(const engine::Action& action);
  // Why a word starting now cannot be committed as it is typed; nothing when it can.
  std::optional<std::string_view> why_shown_as_preedit() const;
  // The word committed as typed still stands right before the cursor, as far as the application tells.
  bool committed_word_stands() const;
  // Commits `text` and predicts the application's text after it.
  void commit_text(std::string_view text);
  // Ends the pre-edit shown, if any.
  void end_preedit();
  engine::OutputMode output_mode() const;
  // Sends the key on, or keeps it from the application.
  void forward_or_consume(const Delivery& d, bool forward_key);
  // Applies the action of the session's `step` (not a key), measured on the word shown before it.
  template <class Step>
  void apply_session(Step&& step);

  void forward(const KeyEvent& event);
  // The key, sent on now, surely leaves the application's known text and cursor as they are.
  bool changes_nothing(const KeyEvent& event) const;
  // A press that goes through the session; returns whether it was consumed.
  bool type_key(const KeyEvent& event);
  void after_replace(std::uint32_t delete_bytes, std::string_view text);
  void after_commit(std::string_view text);
  void reload_if_changed();
  std::string shown_word() const;
  void repair_cut_text(const CharCountedDeletion& repair);
  // Notes the states between the deletion and the text of a change just sent for a word committed as typed.
  void expect_between(const SurroundingState& before, std::uint32_t delete_bytes, std::string_view text);
  void set_app(std::optional<std::string_view> app_id);
  bool is_switch_key(const KeyEvent& event) const;

  Backend& backend_;
  std::function<void(std::string_view)> notice_;
  AppText text_;
  std::unique_ptr<engine::ImeSession> session_;
  CharCountingApps char_counting_;
  std::vector<std::uint32_t> consumed_;
  std::unique_ptr<ConfigWatch> config_watch_;  // when the configuration comes from a file
  std::optional<std::string> app_id_;
  bool ignores_reports_ = false;  // the focused application's reports lag behind (see `reports_lag_behind`)
  bool reports_rarely_ = false;  // nor are they enough to change a word committed as typed (`reports_rarely`)
  // Replace mode: how the word being typed reaches the application.
  struct TypedWord {
    enum class Delivery : std::uint8_t { Undecided, Preedit, Committed };
    Delivery delivery = Delivery::Undecided;
    std::string committed;  // while Committed: the word as it stands before the cursor
    // The application's text right after the deletion of the last change and before its new text: GTK
    // reports that state too, on the way to the one the change makes.
    std::vector<SurroundingState> between;
  } word_;
  std::vector<std::string_view> preedit_reasons_told_;  // in this field
  bool preedit_shown_ = false;
  std::uint32_t serial_ = 0;
  Modifiers modifiers_;
  KeyRepeat repeat_;
  std::uint64_t forwarded_presses_ = 0;  // tells a press passed on from one consumed
  bool active_ = false;
  struct Field {
    engine::FieldKind kind = engine::FieldKind::Normal;
    bool multiline = false;  // the field says it holds several lines
  } field_;
};

}  // namespace lumaret::wayland
