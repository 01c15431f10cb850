// The engine session: one key in, one action out.
#include "lumaret/engine/session.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <utility>

#include "lumaret/core/diff.h"
#include "lumaret/core/text.h"
#include "lumaret/engine/english.h"

namespace lumaret::engine {
namespace {

using core::count_chars;
using core::drop_last_char;
using core::is_all_caps;
using core::is_ascii;
using core::is_upper;
using core::is_white_space;
using core::last_char;
using core::lower_full;
using core::simple_lower;
using core::simple_upper;
using core::to_utf8;
using core::upper_full;

constexpr std::uint32_t TAKE_UP_CONTEXT_CHARS = 25;
constexpr std::uint32_t TAKE_UP_MAX_CHARS = 12;

const icu::Normalizer2* normalizer(UnicodeForm form) {
  UErrorCode error = U_ZERO_ERROR;
  const icu::Normalizer2* n = form == UnicodeForm::Nfd ? icu::Normalizer2::getNFDInstance(error)
                                                       : icu::Normalizer2::getNFCInstance(error);
  return U_SUCCESS(error) ? n : nullptr;
}

std::string to_nfc(std::string_view text) {
  return out(UnicodeForm::Nfc, text);
}

// Capital words such as "VN" stay as typed with smart capitals, except these, which start Vietnamese
// letters (ÂĂĐÊÔƠƯ).
bool is_letter_pair(char32_t a, char32_t b) {
  constexpr std::u32string_view PAIRS[] = {U"AA", U"AW", U"DD", U"EE", U"OO", U"OW", U"UW"};
  return std::any_of(std::begin(PAIRS), std::end(PAIRS),
                     [&](std::u32string_view p) { return p[0] == a && p[1] == b; });
}

// A word that ends in one of these leads into a link, a path or an address: the next word is typed as is.
bool opens_literal_context(char32_t c) {
  return c == U'-' || c == U'.' || c == U'/' || c == U':' || c == U'@' || c == U'\\' || c == U'_';
}

bool is_closing_mark(char32_t c) {
  return c == U'"' || c == U'\'' || c == U')' || c == U']' || c == 0x2019 || c == 0x201D || c == 0x203A ||
         c == 0xBB;
}

bool is_sentence_end(char32_t c) {
  return c == U'!' || c == U'.' || c == U'?' || c == 0x2026;
}

bool same_key(char32_t a, char32_t b) {
  if (a < 0x80 && b < 0x80) return simple_lower(a) == simple_lower(b);
  return a == b;
}

template <typename Table>
bool has_key(const Table& table, char32_t key) {
  return std::any_of(table.begin(), table.end(), [&](const auto& entry) { return entry.key == key; });
}

// Text made only of letters below the combining marks and of the precomposed Latin letters (every
// Vietnamese letter is one) is in normalisation form C: no character of it composes with another. The
// composer writes such text, so the normaliser is seldom needed for form C. Read by bytes: U+0000..U+02FF
// are one byte or two with a lead of C2..CB, U+1E00..U+1EFF three with E1 B8..BB.
bool plainly_nfc(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto trail = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = byte(i);
    if (b < 0x80) {
      i += 1;
    } else if (b >= 0xC2 && b <= 0xCB && trail(i + 1)) {
      i += 2;
    } else if (b == 0xE1 && i + 1 < text.size() && byte(i + 1) >= 0xB8 && byte(i + 1) <= 0xBB &&
               trail(i + 2)) {
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string out(UnicodeForm form, std::string_view text) {
  if (form == UnicodeForm::Nfc ? plainly_nfc(text) : is_ascii(text)) return std::string(text);
  const icu::Normalizer2* n = normalizer(form);
  if (n == nullptr) return std::string(text);
  const icu::StringPiece piece(text.data(), static_cast<std::int32_t>(text.size()));
  UErrorCode error = U_ZERO_ERROR;
  if (n->isNormalizedUTF8(piece, error) && U_SUCCESS(error)) return std::string(text);
  std::string result;
  icu::StringByteSink<std::string> sink(&result, static_cast<std::int32_t>(text.size()));
  error = U_ZERO_ERROR;
  n->normalizeUTF8(0, piece, sink, nullptr, error);
  return U_SUCCESS(error) ? result : std::string(text);
}

ImeSession::ImeSession(Ports ports)
    : composer_(core::Composer::with_raw(core::TELEX, {}, {})), ports_(std::move(ports)) {
  config_ = ports_.config->load();
  focus_changed(ports_.app->current_app());
}

const core::InputMethodSpec& ImeSession::im() const {
  return core::method_by_name(profile_.input_method ? *profile_.input_method : config_.input_method);
}

core::ComposeOptions ImeSession::opt() const {
  const bool url = field_kind_ == FieldKind::Url;
  return {
      .tone_style = profile_.tone_style.value_or(config_.tone_style),
      .spell_check = profile_.spell_check.value_or(config_.spell_check),
      .w_as_u = config_.w_as_u && !url,
      .bracket_keys = config_.bracket_keys && !url,
      .quick_telex = config_.quick_telex && !url,
      .allow_coda_k = config_.allow_coda_k,
  };
}

void ImeSession::reset() {
  // The word's buffers stay for the next word: once warm, typing allocates nothing.
  std::u32string raw = std::move(word_.raw);
  std::string text = std::move(word_.text);
  word_ = {};
  raw.clear();
  text.clear();
  word_.raw = std::move(raw);
  word_.text = std::move(text);
}

void ImeSession::set_literal(std::string base, std::size_t keys) {
  word_.literal = Word::Literal{std::move(base), keys};
}

Action ImeSession::process_key(const KeyInput& input) {
  if (is_disabled(field_kind_)) return action::Pass{};
  if (!vietnamese_) return action::Pass{};
  const KeyKind kind = input.key.kind;
  if (kind == KeyKind::Modifier) return action::Pass{};
  starts_new_word_ = std::exchange(new_word_next_, false);

  const bool boundary =
      input.ctrl || input.alt || input.meta || (kind >= KeyKind::Tab && kind <= KeyKind::PageDown);
  if (boundary) {
    sentence_.capitalize_next = false;
    sentence_.ended = false;
    forget_last_word();
    Action a = boundary_passthrough();
    end_context(kind);
    return a;
  }

  // A word standing in the application is edited there only while it is still what stands before the
  // cursor; a click elsewhere, a held Backspace or an unanswered key make it someone else's text. No
  // character may follow it here: by now the Backspace that took it up has been answered, and any
  // character after the word is the user's, which the word's next edit would delete.
  // A selection ends it too: typing replaces the selection, and the next letter starts a new word.
  if (word_.in_place && !word_.raw.empty() &&
      (ports_.surrounding->awaiting_answer() || ports_.surrounding->has_selection() ||
       !still_in_application(shown(), false))) {
    reset();
  }

  switch (kind) {
    case KeyKind::Char:
      return is_word_char(input.key.ch) ? letter(input.key.ch) : separator(input.key.ch);
    case KeyKind::Backspace:
      return backspace();
    case KeyKind::Enter: {
      Action a = word_end(std::nullopt);
      end_context(kind);
      sentence_.capitalize_next = capitalizes();
      sentence_.ended = false;
      return a;
    }
    case KeyKind::Escape:
      return escape();
    default:
      return boundary_passthrough();
  }
}

bool ImeSession::still_in_application(std::string_view word, bool allow_extra_char) const {
  const std::optional<std::string> before = ports_.surrounding->before_cursor(count_chars(word) + 1);
  if (!before) return true;  // the application tells nothing of its text: nothing to contradict the word
  if (before->ends_with(word)) return true;
  return allow_extra_char && drop_last_char(*before).ends_with(word);
}

void ImeSession::end_context(KeyKind kind) {
  // A line break or a tab is text the user sees after the last word, so a link or a path typed before
  // it has ended; a key that moves the cursor leaves what was committed last somewhere else.
  if (kind == KeyKind::Enter) {
    append_tail("\n");
  } else if (kind == KeyKind::Tab) {
    append_tail("\t");
  } else if (kind >= KeyKind::Left && kind <= KeyKind::PageDown && kind != KeyKind::Delete) {
    tail_last_ = 0;
  }
}

Action ImeSession::boundary_passthrough() {
  std::string t = shown();
  const bool was_in_place = word_.in_place.has_value();
  reset();
  if (was_in_place || t.empty()) return action::Pass{};
  return action::Commit{std::move(t), true};
}

Action ImeSession::escape() {
  if (word_.raw.empty()) return action::Pass{};
  // The word before this one no longer stands right before the cursor.
  forget_last_word();
  // In a terminal the program reads Escape itself, and vim leaves insert mode on it: the word stays as
  // the user sees it and Escape goes on.
  if (field_kind_ == FieldKind::Terminal || terminal_app_) return boundary_passthrough();
  // A word taken up from the application ends as the text it had there followed by the keys typed since,
  // not as the keys that were worked out to type it again.
  std::string typed =
      word_.in_place
          ? word_.in_place->text + to_utf8(std::u32string_view(word_.raw).substr(word_.in_place->keys))
          : to_utf8(word_.raw);
  // Elsewhere Escape gives the keys back as typed; when they read as the word shown, it changes nothing
  // and belongs to the application.
  if (out(typed) == shown()) return boundary_passthrough();
  return finish(typed, std::nullopt, false);
}

bool ImeSession::is_word_char(char32_t c) const {
  const char32_t l = simple_lower(c);
  if (l >= U'a' && l <= U'z') return true;
  const core::InputMethodSpec& m = im();
  if (!word_.raw.empty() && (has_key(m.tone_keys, l) || l == m.remove_tone_key || has_key(m.mark_keys, l) ||
                             has_key(m.w_letters, l))) {
    return true;
  }
  if (config_.bracket_keys && has_key(m.bracket_letters, c)) return true;
  if (c >= U'0' && c <= U'9') {
    return !word_.raw.empty() && (m.digit_keys || (config_.macro_enabled && config_.macro_digits));
  }
  return false;
}

Action ImeSession::letter(char32_t c) {
  if (word_.raw.empty()) {
    if (sentence_.capitalize_next) c = simple_upper(c);
    sentence_.capitalize_next = false;
    sentence_.ended = false;
    if (!take_up_previous_word()) {
      if (opens_literal_context(tail_last_)) set_literal({}, 0);
    }
  }
  word_.raw.push_back(c);
  if (word_.composed && composer_.raw() == std::u32string_view(word_.raw).substr(0, word_.raw.size() - 1)) {
    composer_.push(c);
  }
  // Past the keys the composer steps, the word goes on as typed: a word typed here as its keys, a word
  // standing in the application after the text it has there.
  if (word_.raw.size() > core::MAX_STEPPED_KEYS && !word_.literal) {
    if (word_.in_place) {
      set_literal(word_.text, word_.raw.size() - 1);
    } else {
      set_literal({}, 0);
    }
  }
  return show(compute(false));
}

std::string ImeSession::compute(bool at_word_end) {
  if (word_.literal) {
    return word_.literal->base + to_utf8(std::u32string_view(word_.raw).substr(word_.literal->keys));
  }
  if (keeps_capitals(word_.raw)) return to_utf8(word_.raw);
  if (!word_.composed || composer_.raw() != word_.raw) {
    composer_.restart(im(), opt(), word_.raw);
    word_.composed = true;
  }
  core::TransformResult r = composer_.result(at_word_end);
  if (!r.literal_text.empty()) word_.undone_literal = true;
  if (!r.is_raw) return std::move(r.text);
  // The word is given back as typed. Later keys are appended as typed to what it shows now, so what was
  // shown is what is committed. A word taken up from the application shows its text there followed by the
  // keys typed since, not the keys worked out to type it again; but a key typed twice since undoes itself
  // as it does when the word is typed in one go (a doubled digit gives the digit once).
  std::string shown =
      word_.in_place && !doubled_key_since_take_up()
          ? word_.in_place->text + to_utf8(std::u32string_view(word_.raw).substr(word_.in_place->keys))
          : std::move(r.text);
  set_literal(shown, word_.raw.size());
  return shown;
}

bool ImeSession::keeps_capitals(std::u32string_view keys) const {
  return config_.smart_caps && keys.size() >= 2 && is_upper(keys[0]) && is_upper(keys[1]) &&
         !is_letter_pair(keys[0], keys[1]);
}

std::optional<std::u32string> ImeSession::keys_for(std::string_view word) const {
  std::optional<std::u32string> keys = core::rebuild(word, im(), opt());
  // Keys that smart capitals show as typed would show themselves, not the word: the word's own
  // characters, shown as typed, type it back exactly.
  if (!keys || keeps_capitals(*keys)) {
    std::optional<std::u32string> chars = core::to_chars(word);
    if (chars && keeps_capitals(*chars)) return chars;
    if (keys && keeps_capitals(*keys)) return std::nullopt;
  }
  return keys;
}

bool ImeSession::doubled_key_since_take_up() const {
  if (!im().digit_keys) return false;
  for (std::size_t i = std::max<std::size_t>(word_.in_place->keys, 1); i < word_.raw.size(); ++i) {
    if (word_.raw[i] == word_.raw[i - 1] && word_.raw[i] >= U'0' && word_.raw[i] <= U'9') return true;
  }
  return false;
}

Action ImeSession::show(std::string t) {
  if (word_.in_place) {
    const std::string old_shown = shown();
    word_.text = std::move(t);
    core::TextDiff d = core::diff(old_shown, shown());
    return action::Replace{std::move(d.insert), d.delete_chars, false};
  }
  word_.text = std::move(t);
  std::string new_shown = shown();
  const std::uint32_t chars = count_chars(new_shown);
  return action::Preedit{std::move(new_shown), chars};
}

// A terminal takes commands, not sentences: a capital there turns `vim` after a prompt into "Vim: command not
// found", so automatic capitals stay off in terminal fields and terminal applications.
bool ImeSession::capitalizes() const {
  return config_.auto_capitalize && field_kind_ != FieldKind::Terminal && !terminal_app_;
}

Action ImeSession::separator(char32_t c) {
  Action a = word_end(c);
  if (is_closing_mark(c)) {
    // a closing quote or bracket keeps the sentence state as it was
  } else if (is_sentence_end(c)) {
    sentence_.ended = true;
  } else if (is_white_space(c)) {
    if (sentence_.ended || c == U'\r' || c == U'\n') sentence_.capitalize_next = capitalizes();
    sentence_.ended = false;
  } else {
    sentence_.capitalize_next = false;
    sentence_.ended = false;
  }
  return a;
}

Action ImeSession::word_end(std::optional<char32_t> boundary) {
  if (word_.raw.empty()) {
    forget_last_word();
    if (boundary) append_tail(to_utf8(std::u32string_view(&*boundary, 1)));
    return action::Pass{};
  }
  std::string t = compute(true);
  if (config_.macro_enabled && field_kind_ != FieldKind::Url && !word_.literal) {
    std::optional<std::string> expansion = macro_text(word_.text, word_.text);
    if (!expansion) {
      const std::string typed = to_utf8(word_.raw);
      expansion = macro_text(typed, typed);
    }
    if (expansion) t = std::move(*expansion);
  }
  if (english_restore(t, boundary)) t = to_utf8(word_.raw);
  return finish(t, boundary, true);
}

// The keys are given back when they spell an English word that the composed word was not meant for. Only
// a word whose every key was typed here and that no macro replaced: a word taken up from the application
// keeps its text. A word ended by a hyphen stays: it is the first syllable of a hyphenated Vietnamese word
// (sê-ri) as often as an English one.
bool ImeSession::english_restore(std::string_view composed, std::optional<char32_t> boundary) const {
  if (!profile_.english_restore.value_or(config_.english_restore)) return false;
  if (word_.literal || word_.in_place || composed != word_.text || boundary == U'-') return false;
  return restores_as_english(word_.raw, composed);
}

Action ImeSession::finish(std::string_view final_text, std::optional<char32_t> boundary, bool forward) {
  std::string old_shown = shown();
  std::string new_shown = out(final_text);
  if (boundary && final_text == word_.text) {
    remember_last_word();
  } else {
    forget_last_word();
  }
  const std::string b = boundary ? to_utf8(std::u32string_view(&*boundary, 1)) : std::string();
  if (boundary) {
    append_tail(new_shown);
    append_tail(b);
  }
  const bool was_in_place = word_.in_place.has_value();
  reset();
  if (was_in_place) {
    core::TextDiff d = core::diff(old_shown, new_shown + b);
    return action::Replace{std::move(d.insert), d.delete_chars, forward && !boundary};
  }
  if (!boundary) return action::Commit{std::move(new_shown), forward};
  return action::Commit{new_shown + b, false};
}

Action ImeSession::flush() {
  std::string t = shown();
  const bool was_in_place = word_.in_place.has_value();
  reset();
  forget_last_word();
  tail_last_ = 0;
  if (was_in_place || t.empty()) return action::Pass{};
  return action::Commit{std::move(t), false};
}

Action ImeSession::end_word_moved() {
  Action a = flush();
  new_word_next_ = true;
  return a;
}

void ImeSession::append_tail(std::string_view text) {
  if (!text.empty()) tail_last_ = last_char(text).value_or(0);
}

void ImeSession::remember_last_word() {
  if (!last_word_) last_word_ = std::move(spare_last_word_);
  last_word_->raw.assign(word_.raw);
  last_word_->text.assign(word_.text);
  last_word_->literal = word_.literal.has_value();
}

void ImeSession::forget_last_word() {
  if (!last_word_) return;
  spare_last_word_ = std::move(*last_word_);
  last_word_.reset();
}

std::optional<std::string> ImeSession::macro_text(std::string_view source, std::string_view lookup) const {
  if (config_.macros.empty()) return std::nullopt;
  const auto found = config_.macros.find(lower_full(lookup));
  if (found == config_.macros.end() || found->second.empty()) return std::nullopt;
  const std::string& expansion = found->second;
  if (is_all_caps(source) && count_chars(source) >= 2) return upper_full(expansion);
  std::size_t first_end = 0;
  const std::optional<char32_t> first = source.empty() ? std::nullopt : core::next_char(source, first_end);
  if (first && is_upper(*first) && !expansion.empty()) {
    const std::size_t at = core::next_boundary(expansion, 0);
    return upper_full(std::string_view(expansion).substr(0, at)) + expansion.substr(at);
  }
  return expansion;
}

Action ImeSession::backspace() {
  if (word_.raw.empty()) {
    tail_last_ = 0;
    std::optional<LastWord> last = std::exchange(last_word_, std::nullopt);
    const bool take_up = profile_.restore_after_space.value_or(config_.restore_after_space);
    // The application deletes the separator itself; the word before it is taken up only when it is
    // still what stands there.
    if (last && take_up && !ports_.surrounding->awaiting_answer() &&
        still_in_application(out(last->text), true)) {
      word_.raw = std::move(last->raw);
      word_.text = std::move(last->text);
      if (last->literal) set_literal(word_.text, word_.raw.size());
      word_.in_place = Word::InPlace{word_.text, word_.raw.size()};
    }
    return action::Pass{};
  }

  const std::string s(drop_last_char(word_.text));
  if (s.empty()) {
    Action a = show({});
    reset();
    return a;
  }
  const bool keep_in_place = word_.in_place.has_value();
  std::optional<std::u32string> keys;
  if (word_.literal) {
    const std::size_t n = word_.raw.size();
    if (n >= 2 && same_key(word_.raw[n - 1], word_.raw[n - 2])) {
      // A doubled last key: the word is composed again from the keys before it.
      word_.raw.pop_back();
      core::TransformResult r = core::Composer::with_raw(im(), opt(), word_.raw).result(false);
      word_.in_place.reset();
      word_.composed = false;
      word_.literal.reset();
      // Keys that cannot be Vietnamese leave the word as it was shown, one character shorter: a word
      // taken up from the application keeps its text there, not the keys worked out to type it.
      if (r.is_raw) set_literal(s, word_.raw.size());
      word_.undone_literal = false;
      return show_after_backspace(keep_in_place);
    }
    if (word_.undone_literal) {
      keys = keys_for(s);
    } else if (to_utf8(word_.raw) == word_.text) {
      if (!ports_.dictionary->is_english(lower_full(word_.text))) {
        const std::u32string_view shorter = std::u32string_view(word_.raw).substr(0, n - 1);
        const core::TransformResult r = core::Composer::with_raw(im(), opt(), shorter).result(false);
        if (!r.is_raw && r.text != s && r.status != syllable::Status::Invalid) keys = std::u32string(shorter);
      }
    }
  } else {
    keys = keys_for(s);
  }
  word_.in_place.reset();
  if (!keys) {
    word_.raw = core::to_chars(s).value_or(std::u32string());
    set_literal({}, 0);
  } else {
    word_.raw = std::move(*keys);
    word_.literal.reset();
    word_.undone_literal = false;
  }
  return show_after_backspace(keep_in_place);
}

Action ImeSession::show_after_backspace(bool keep_in_place) {
  std::string t = compute(false);
  if (keep_in_place) {
    word_.in_place = Word::InPlace{t, word_.raw.size()};
  }
  return show(std::move(t));
}

bool ImeSession::take_up_previous_word() {
  if (!config_.edit_previous_word || profile_.edit_previous_word == false || starts_new_word_) return false;
  if (ports_.surrounding->awaiting_answer()) return false;
  const std::optional<std::string> before = ports_.surrounding->before_cursor(TAKE_UP_CONTEXT_CHARS);
  if (!before || before->empty()) return false;

  std::string_view rest = *before;
  while (!rest.empty()) {
    const std::optional<char32_t> c = last_char(rest);
    if (!c || !core::is_word_letter(*c)) break;
    rest = drop_last_char(rest);
  }
  const std::string_view word = std::string_view(*before).substr(rest.size());
  if (word.empty() || out(word) != word) return false;
  std::string nfc = to_nfc(word);
  if (count_chars(nfc) > TAKE_UP_MAX_CHARS) return false;
  std::optional<std::u32string> keys = keys_for(nfc);
  if (!keys || keys->empty()) return false;

  // A word that its keys give back as typed, or type only through an undo, is not Vietnamese ("text"):
  // it goes on as typed.
  const core::TransformResult typed = core::Composer::with_raw(im(), opt(), *keys).result(false);
  const bool as_typed = typed.is_raw || !typed.literal_text.empty();
  word_.raw = std::move(*keys);
  word_.text = nfc;
  word_.in_place = Word::InPlace{nfc, word_.raw.size()};
  word_.literal.reset();
  if (as_typed) {
    set_literal(std::move(nfc), word_.raw.size());
    word_.undone_literal = true;
  }
  return true;
}

Action ImeSession::focus_changed(std::optional<std::string_view> app_id) {
  Action a = flush();
  sentence_.capitalize_next = false;
  sentence_.ended = false;
  new_word_next_ = false;
  const std::string n = normalize_app_id(app_id);
  terminal_app_ = is_terminal(n);
  const auto profile = n.empty() ? config_.app_profiles.end() : config_.app_profiles.find(n);
  profile_ = profile != config_.app_profiles.end() ? profile->second : AppProfile{};

  const bool excluded =
      !n.empty() && std::any_of(config_.excluded_apps.begin(), config_.excluded_apps.end(),
                                [&](const std::string& e) { return normalize_app_id(e) == n; });
  if (excluded) {
    vietnamese_ = false;
  } else if (const auto mode = config_.app_modes.find(n); mode != config_.app_modes.end()) {
    vietnamese_ = mode->second;
  } else if (profile_.vietnamese) {
    vietnamese_ = *profile_.vietnamese;
  } else {
    vietnamese_ = config_.default_vietnamese;
  }
  return a;
}

Action ImeSession::toggle_vietnamese() {
  Action a = flush();
  vietnamese_ = !vietnamese_;
  const std::optional<std::string> app = ports_.app->current_app();
  const std::string n = normalize_app_id(app ? std::optional<std::string_view>(*app) : std::nullopt);
  if (!n.empty()) {
    config_.app_modes[n] = vietnamese_;
    ports_.config->save(config_);
  }
  return a;
}

Action ImeSession::reload_config() {
  Action a = flush();
  config_ = ports_.config->load();
  word_.composed = false;
  return a;
}

}  // namespace lumaret::engine
