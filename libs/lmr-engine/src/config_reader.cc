// Reading the configuration file's text.
//
// Reading streams through nlohmann's SAX parser, which keeps its nesting in a heap-allocated list, so a
// hostile file nested a million levels deep cannot exhaust the stack; values nobody asked for are skipped
// with a depth counter for the same reason.
#include "config_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "config_fields.h"
#include "config_position.h"
#include "lumaret/core/rules.h"
#include "nearest_name.h"

namespace lumaret::engine::internal {
namespace {

// A text from the file shown inside an error description, which must stay on one line.
std::string shown(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
      append_hex_escape(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

// ---- Values as the parser delivers them ----

struct Null {};
struct Negative {  // any number written with a minus sign and no fraction or exponent
  std::int64_t value;
};
struct Fraction {  // a number written with a fraction or exponent, or too large for 64 bits
  std::string text;
};
using Scalar = std::variant<Null, bool, Negative, std::uint64_t, Fraction, std::string>;

std::string describe(const Scalar& value) {
  struct {
    std::string operator()(Null) const { return "null"; }
    std::string operator()(bool b) const { return b ? "boolean `true`" : "boolean `false`"; }
    std::string operator()(Negative n) const {
      return "integer `" + (n.value == 0 ? std::string("-0") : std::to_string(n.value)) + "`";
    }
    std::string operator()(std::uint64_t n) const { return "integer `" + std::to_string(n) + "`"; }
    std::string operator()(const Fraction& f) const { return "floating point `" + f.text + "`"; }
    std::string operator()(const std::string& s) const { return "string \"" + shown(s) + "\""; }
  } describe_one;
  return std::visit(describe_one, value);
}

// Where a value goes: a field of a record, an entry of a map or list, or nowhere (skipped).
using Slot = std::variant<std::monostate, std::string*, bool*, std::uint32_t*, ToneStyle*, UnicodeForm*,
                          OutputMode*, std::optional<OutputMode>*, std::optional<bool>*,
                          std::optional<std::string>*, std::optional<ToneStyle>*, std::optional<SwitchKey>*,
                          TextMap*, BoolMap*, TextList*, AppProfiles*, AppProfile*, Config*, AppProfileData*>;

template <typename T>
constexpr bool IS_RECORD =
    std::is_same_v<T, Config> || std::is_same_v<T, AppProfile> || std::is_same_v<T, AppProfileData>;
template <typename T>
constexpr bool IS_MAP =
    std::is_same_v<T, TextMap> || std::is_same_v<T, BoolMap> || std::is_same_v<T, AppProfiles>;
template <typename T>
constexpr bool IS_LIST = std::is_same_v<T, TextList>;

template <typename Enum>
std::string expected_spellings() {
  const auto all = spellings_of(Enum{});
  return "`" + std::string(all[0].text) + "` or `" + std::string(all[1].text) + "`";
}

template <typename T>
constexpr bool IS_OPTIONAL = false;
template <typename T>
constexpr bool IS_OPTIONAL<std::optional<T>> = true;

// What a slot accepts, for error descriptions.
template <typename T>
std::string expected(const T*) {
  if constexpr (IS_OPTIONAL<T>) {
    return expected(static_cast<const typename T::value_type*>(nullptr)) + " or null";
  } else if constexpr (std::is_enum_v<T>) {
    return expected_spellings<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "a string";
  } else if constexpr (std::is_same_v<T, SwitchKey>) {
    return "a key combination such as \"alt+comma\", \"ctrl+space\" or \"ctrl+shift+z\"";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "a boolean";
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return "an unsigned 32-bit integer";
  } else if constexpr (std::is_same_v<T, TextMap>) {
    return "a map of strings";
  } else if constexpr (std::is_same_v<T, BoolMap>) {
    return "a map of booleans";
  } else if constexpr (std::is_same_v<T, AppProfiles>) {
    return "a map of application profiles";
  } else if constexpr (std::is_same_v<T, TextList>) {
    return "a list of strings";
  } else if constexpr (std::is_same_v<T, AppProfile>) {
    return "an application profile";
  } else if constexpr (std::is_same_v<T, Config>) {
    return "a configuration object";
  } else {
    static_assert(std::is_same_v<T, AppProfileData>);
    return "the built-in profile data";
  }
}

template <typename T>
std::string invalid_type(const Scalar& value, const T* target) {
  return "invalid type: " + describe(value) + ", expected " + expected(target);
}

// Stores one scalar value; the result is what was wrong with it, if anything.
using Problem = std::optional<std::string>;

template <typename T>
Problem assign(T* target, Scalar& value) {
  if constexpr (IS_OPTIONAL<T>) {
    if (std::holds_alternative<Null>(value)) {
      target->reset();
      return std::nullopt;
    }
    typename T::value_type read{};
    if (Problem problem = assign(&read, value)) return problem;
    *target = std::move(read);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
    T* given = std::get_if<T>(&value);
    if (given == nullptr) return invalid_type(value, target);
    *target = std::move(*given);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    const std::uint64_t* number = std::get_if<std::uint64_t>(&value);
    if (number == nullptr && !std::holds_alternative<Negative>(value)) return invalid_type(value, target);
    if (number == nullptr || *number > std::numeric_limits<std::uint32_t>::max()) {
      return "invalid value: " + describe(value) + ", expected " + expected(target);
    }
    *target = static_cast<std::uint32_t>(*number);
  } else if constexpr (std::is_same_v<T, SwitchKey>) {
    const std::string* text = std::get_if<std::string>(&value);
    if (text == nullptr) return invalid_type(value, target);
    const std::optional<SwitchKey> key = parse_switch_key(*text);
    if (!key) return "invalid value: " + describe(value) + ", expected " + expected(target);
    *target = *key;
  } else if constexpr (std::is_enum_v<T>) {
    const std::string* text = std::get_if<std::string>(&value);
    if (text == nullptr) return invalid_type(value, target);
    const auto all = spellings_of(T{});
    const auto found = std::find_if(all.begin(), all.end(), [&](const auto& s) { return s.text == *text; });
    if (found == all.end()) return "unknown variant `" + shown(*text) + "`, expected " + expected(target);
    *target = found->value;
  } else {
    return invalid_type(value, target);  // a record, map or list where a single value stands
  }
  return std::nullopt;
}

template <typename Record, typename Member>
Slot slot_of(Record* record, const Member& member) {
  return std::visit([record](auto field) -> Slot { return &(record->*field); }, member);
}

template <typename Member>
std::vector<std::string_view> keys_of(std::span<const Field<Member>> fields) {
  std::vector<std::string_view> keys;
  for (const auto& field : fields)
    keys.push_back(field.key);
  return keys;
}

constexpr std::string_view METHOD_NAMES[] = {core::TELEX.name, core::SIMPLE_TELEX.name, core::VNI.name,
                                             core::VIQR.name};

// ---- The SAX handler ----

class Reader {
 public:
  Reader(Slot root, Position& position, std::string_view text, const ReadOptions& options)
      : root_(root),
        position_(position),
        text_(text),
        app_key_(options.app_key),
        notes_(options.notes),
        spans_(options.top) {
    // The value of an `app_profiles` member read on its own is a map of applications too.
    if (const auto* profiles = std::get_if<AppProfiles*>(&root)) root_app_profiles_ = *profiles;
  }

  const std::optional<std::string>& error() const { return error_; }

  bool null() { return scalar(Null{}, false); }
  bool boolean(bool value) { return scalar(value, false); }
  bool number_integer(std::int64_t value) { return scalar(Negative{value}, true); }
  bool number_unsigned(std::uint64_t value) { return scalar(value, true); }
  bool number_float(double, const std::string& text) { return scalar(Fraction{text}, true); }
  bool string(std::string& value) {
    if (value.find('\0') != std::string::npos) return fail("NUL character in a string", false);
    return scalar(std::move(value), false);
  }
  bool binary(nlohmann::json::binary_t&) { return fail("unexpected binary value", false); }
  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& name);
  bool parse_error(std::size_t byte, const std::string& last_token, const nlohmann::json::exception& error);

 private:
  // A record, map or list being filled.
  struct Frame {
    Slot owner;
    bool in_array = false;       // a record given as an array of its fields in order
    std::size_t next_field = 0;  // in an array: the field the next element fills
    std::uint32_t seen = 0;      // one bit per field already read
    Slot pending;                // in an object: where the value after the last key goes
    std::string pending_name;    // in a map: the last key, which names the value after it
    std::string name;            // the key this map or record is the value of, in its parent map
    // A map or list of applications: its field's name, and each id read with the spelling it was written in.
    const char* app_ids = nullptr;
    std::map<std::string, std::string, std::less<>> written_as;
  };

  bool scalar(Scalar value, bool number);
  bool open(bool array);
  bool close();
  bool take_slot(Slot& slot, bool number);
  template <typename Record>
  bool finish(Record* record, std::uint32_t seen);
  bool fail(std::string message, bool number);
  const char* app_id_field(const void* container) const;
  bool read_app_id(Frame& frame, std::string& name);
  LineColumn string_start() const;
  template <typename Record>
  void note_unknown_key(const Record* record, const std::string& name, const Frame& frame);
  void note_method(std::string_view name, const Frame& frame);

  Slot root_;
  Position& position_;
  std::string_view text_;
  AppIdKey app_key_;
  ConfigNotes* notes_;
  TopLevel* spans_;
  const Config* config_ = nullptr;  // the configuration being read, if any
  const AppProfiles* root_app_profiles_ = nullptr;
  std::vector<Frame> frames_;
  std::size_t skip_depth_ = 0;  // nesting inside a value being skipped
  std::optional<std::string> error_;
};

bool Reader::take_slot(Slot& slot, bool number) {
  if (frames_.empty()) {
    slot = root_;
    return true;
  }
  Frame& top = frames_.back();
  return std::visit(
      [&](auto owner) -> bool {
        using T = std::remove_pointer_t<decltype(owner)>;
        if constexpr (IS_LIST<T>) {
          owner->emplace_back();
          slot = &owner->back();
        } else if constexpr (IS_RECORD<T>) {
          if (!top.in_array) {
            slot = top.pending;
            return true;
          }
          const auto fields = fields_of(owner);
          if (top.next_field >= fields.size()) {
            return fail("invalid length: expected at most " + std::to_string(fields.size()) + " elements",
                        number);
          }
          top.seen |= 1u << top.next_field;
          slot = slot_of(owner, fields[top.next_field++].member);
        } else {
          slot = top.pending;
        }
        return true;
      },
      top.owner);
}

bool Reader::scalar(Scalar value, bool number) {
  if (skip_depth_ > 0) return true;
  Slot slot;
  if (!take_slot(slot, number)) return false;
  Problem problem = std::visit(
      [&](auto target) -> Problem {
        if constexpr (std::is_same_v<decltype(target), std::monostate>) {
          return std::nullopt;  // the value of an unknown member
        } else {
          return assign(target, value);
        }
      },
      slot);
  if (problem) return fail(std::move(*problem), number);
  if (frames_.empty()) return true;
  Frame& top = frames_.back();
  if (top.app_ids != nullptr) {
    if (auto* list = std::get_if<TextList*>(&top.owner)) return read_app_id(top, (*list)->back());
  }
  if (notes_ != nullptr) {
    const auto* text = std::get_if<std::string*>(&slot);
    const auto* optional = std::get_if<std::optional<std::string>*>(&slot);
    if (text != nullptr && config_ != nullptr && *text == &config_->input_method) note_method(**text, top);
    if (const auto* profile = std::get_if<AppProfile*>(&top.owner);
        optional != nullptr && profile != nullptr && *optional == &(*profile)->input_method && **optional) {
      note_method(***optional, top);
    }
  }
  return true;
}

bool Reader::open(bool array) {
  if (skip_depth_ > 0) {
    ++skip_depth_;
    return true;
  }
  Slot slot;
  if (!take_slot(slot, false)) return false;
  return std::visit(
      [&](auto target) -> bool {
        using P = decltype(target);
        if constexpr (std::is_same_v<P, std::monostate>) {
          skip_depth_ = 1;  // the value of an unknown member
          return true;
        } else {
          using T = std::remove_pointer_t<P>;
          // The configuration is an object: an array of its fields in order, or anything else at the
          // top, is no configuration file.
          if (std::is_same_v<T, Config> && array) {
            return fail("invalid type: sequence, expected " + expected(target), false);
          }
          if (IS_RECORD<T> || (IS_MAP<T> && !array) || (IS_LIST<T> && array)) {
            if constexpr (std::is_same_v<T, BoolMap>) {
              if (spans_ != nullptr && frames_.size() == 1) spans_->app_modes = {position_.bytes - 1, 0};
            }
            if constexpr (std::is_same_v<T, Config>) config_ = target;
            Frame frame;
            frame.owner = target;
            frame.in_array = array;
            frame.app_ids = app_id_field(target);
            if (!frames_.empty()) frame.name = frames_.back().pending_name;
            frames_.push_back(std::move(frame));
            return true;
          }
          return fail(
              std::string("invalid type: ") + (array ? "sequence" : "map") + ", expected " + expected(target),
              false);
        }
      },
      slot);
}

// Defined before its use in `key`: clang instantiates it only when it has seen the definition there.
template <typename Record>
void Reader::note_unknown_key(const Record* record, const std::string& name, const Frame& frame) {
  if constexpr (!ALL_FIELDS_REQUIRED<Record>) {
    const LineColumn where = string_start();
    const std::string within = std::is_same_v<Record, AppProfile> ? "app_profiles." + frame.name : "";
    notes_->unknown_keys.push_back(
        {where.line, where.column, name, within, nearest_name(name, keys_of(fields_of(record)))});
  }
}

bool Reader::key(std::string& name) {
  if (name.find('\0') != std::string::npos) return fail("NUL character in a string", false);
  if (skip_depth_ > 0) return true;
  Frame& top = frames_.back();
  return std::visit(
      [&](auto owner) -> bool {
        using T = std::remove_pointer_t<decltype(owner)>;
        if constexpr (IS_RECORD<T>) {
          const auto fields = fields_of(owner);
          for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key != name) continue;
            if ((top.seen & (1u << i)) != 0) return fail("duplicate field `" + name + "`", false);
            top.seen |= 1u << i;
            top.pending = slot_of(owner, fields[i].member);
            return true;
          }
          if (notes_ != nullptr) note_unknown_key(owner, name, top);
          top.pending = std::monostate{};
        } else if constexpr (IS_MAP<T>) {
          if (top.app_ids != nullptr && !read_app_id(top, name)) return false;
          top.pending_name = name;
          // A repeated name is no error in a map: the later value replaces the earlier one whole.
          const auto entry = owner->insert_or_assign(std::move(name), typename T::mapped_type{}).first;
          top.pending = &entry->second;
        }
        return true;
      },
      top.owner);
}

template <typename Record>
bool Reader::finish(Record* record, std::uint32_t seen) {
  if constexpr (std::is_same_v<Record, Config>) {
    // Without the key a file applies no profiles at all; with it, the built-in ones come back underneath.
    if (spans_ != nullptr && (seen & (1u << APP_PROFILES_FIELD)) != 0) spans_->names_app_profiles = true;
  }
  if constexpr (ALL_FIELDS_REQUIRED<Record>) {
    const auto fields = fields_of(record);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if ((seen & (1u << i)) == 0) return fail("missing field `" + std::string(fields[i].key) + "`", false);
    }
  }
  return true;
}

bool Reader::close() {
  if (skip_depth_ > 0) {
    --skip_depth_;
    return true;
  }
  const Frame top = frames_.back();
  frames_.pop_back();
  if (spans_ != nullptr && frames_.size() == 1 && std::holds_alternative<BoolMap*>(top.owner)) {
    spans_->app_modes->second = position_.bytes;
  }
  if (spans_ != nullptr && frames_.empty()) spans_->closing_brace = position_.bytes - 1;
  return std::visit(
      [&](auto owner) -> bool {
        using T = std::remove_pointer_t<decltype(owner)>;
        if constexpr (IS_RECORD<T>) return finish(owner, top.seen);
        return true;
      },
      top.owner);
}

const char* Reader::app_id_field(const void* container) const {
  if (config_ != nullptr) {
    if (container == &config_->app_modes) return "app_modes";
    if (container == &config_->app_profiles) return "app_profiles";
    if (container == &config_->excluded_apps) return "excluded_apps";
  }
  if (root_app_profiles_ != nullptr && container == root_app_profiles_) return "app_profiles";
  return nullptr;
}

// An application id as it is matched: the same normalisation the focused application's id goes through, so
// that an id copied from the log works. Two spellings of one application would leave it to chance which one
// applies, so they are refused; the same spelling twice is an ordinary repeat.
bool Reader::read_app_id(Frame& frame, std::string& name) {
  std::string id = app_key_ != nullptr ? app_key_(name) : name;
  const auto [entry, first] = frame.written_as.try_emplace(id, name);
  if (!first && entry->second != name) {
    return fail("`" + shown(entry->second) + "` and `" + shown(name) + "` in " + frame.app_ids +
                    " are the same application `" + shown(id) + "`",
                false);
  }
  if (first && notes_ != nullptr) notes_->app_ids.push_back({frame.app_ids, name, id});
  name = std::move(id);
  return true;
}

// Where the string just read began: its opening quote, found by walking back over the text from the closing
// quote past escaped quotes. Strings never span lines.
LineColumn Reader::string_start() const {
  const std::size_t closing = position_.bytes - 1;
  std::size_t open = closing;
  while (open > 0) {
    --open;
    if (text_[open] != '"') continue;
    std::size_t backslashes = 0;
    while (backslashes < open && text_[open - 1 - backslashes] == '\\')
      ++backslashes;
    if (backslashes % 2 == 0) break;
  }
  return {position_.now.line, position_.now.column - (closing - open)};
}

void Reader::note_method(std::string_view name, const Frame& frame) {
  if (std::find(std::begin(METHOD_NAMES), std::end(METHOD_NAMES), name) != std::end(METHOD_NAMES)) return;
  const LineColumn where = string_start();
  const std::string within =
      std::holds_alternative<AppProfile*>(frame.owner) ? "app_profiles." + frame.name : "";
  notes_->unknown_methods.push_back(
      {where.line, where.column, std::string(name), within, nearest_name(name, METHOD_NAMES)});
}

bool Reader::fail(std::string message, bool number) {
  const bool looked_past =
      number && position_.bytes > 0 && (position_.last_byte < '0' || position_.last_byte > '9');
  error_ = std::move(message) + at(looked_past ? position_.before_last : position_.last_read());
  return false;
}

bool Reader::parse_error(std::size_t byte, const std::string& last_token,
                         const nlohmann::json::exception& error) {
  // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, column 2: <what>";
  // the position is given again below, in the same words as the handler's own errors.
  std::string what = error.what();
  if (const std::size_t id_end = what.find("] "); id_end != std::string::npos) what.erase(0, id_end + 2);
  if (what.starts_with("parse error")) {
    if (const std::size_t colon = what.find(": "); colon != std::string::npos) what.erase(0, colon + 2);
  }
  // The bytes last read may be a broken sequence, which has no place in a one-line description.
  const std::string last_read = "; last read: '" + last_token + "'";
  if (const std::size_t found = what.find(last_read); found != std::string::npos)
    what.erase(found, last_read.size());
  // The lexer's position is one byte behind ours when it has put back the byte after a number.
  error_ = what + at(byte < position_.bytes ? position_.before_last : position_.last_read());
  return false;
}

// Reads a whole text into the root slot by the rules above; only white space may follow the value.
std::optional<ConfigError> read_into(std::string_view text, Slot root, const ReadOptions& options = {}) {
  if (text.starts_with("\xEF\xBB\xBF"))
    return ConfigError{"expected value, found a byte order mark at line 1 column 1"};
  Position position;
  Reader reader(root, position, text, options);
  try {
    const CountingIterator first(text.data(), &position);
    const CountingIterator last(text.data() + text.size(), &position);
    if (!nlohmann::json::sax_parse(first, last, &reader, nlohmann::json::input_format_t::json,
                                   /*strict=*/false)) {
      return ConfigError{reader.error().value_or("invalid JSON")};
    }
  } catch (const std::exception& e) {
    // Malformed text is reported through parse_error; only running out of memory throws here.
    return ConfigError{std::string("cannot read the text: ") + e.what()};
  }
  for (std::size_t i = position.bytes; i < text.size(); ++i) {
    const char byte = text[i];
    position.consume(byte);
    if (byte != ' ' && byte != '\t' && byte != '\n' && byte != '\r') {
      return ConfigError{"trailing characters" + at(position.now)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ConfigError> read_config_text(std::string_view text, Config& config,
                                            const ReadOptions& options) {
  return read_into(text, &config, options);
}

std::optional<ConfigError> read_profiles_text(std::string_view text, AppProfiles& profiles,
                                              const ReadOptions& options) {
  return read_into(text, &profiles, options);
}

std::variant<AppProfileData, ConfigError> read_app_profile_data(std::string_view text) {
  AppProfileData data;
  if (std::optional<ConfigError> error = read_into(text, &data)) return *std::move(error);
  return data;
}

}  // namespace lumaret::engine::internal
