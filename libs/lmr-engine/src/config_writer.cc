// Writing the configuration file's text by hand: the layout (two spaces, `null` for unset profile fields, no
// final newline) is part of the file's format.
#include "config_writer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "config_fields.h"
#include "lumaret/core/text.h"
#include "lumaret/engine/config_file.h"

namespace lumaret::engine::internal {
namespace {

class Writer {
 public:
  // The starting depth lets a fragment be laid out as if it sat inside an enclosing object, so its
  // inner lines and closing bracket line up with that object's other members.
  explicit Writer(std::size_t depth = 0) : depth_(depth) {}
  // Only callable on an rvalue, so the finished text is moved out rather than copied once the
  // writer is done with.
  std::string take() && { return std::move(text_); }

  void value(const std::string& text) { append_quoted(text_, text); }
  void value(bool flag) { text_ += flag ? "true" : "false"; }
  void value(std::uint32_t number) { text_ += std::to_string(number); }
  void value(ToneStyle style) { append_quoted(text_, spelling(style)); }
  void value(UnicodeForm form) { append_quoted(text_, spelling(form)); }
  void value(OutputMode mode) { append_quoted(text_, spelling(mode)); }
  void value(const SwitchKey& key) { append_quoted(text_, spell_switch_key(key)); }
  // Records are written as objects whose members come from `fields_of`, not from an overload per
  // record type.
  void value(const AppProfile& profile) { record(profile); }
  void value(const Config& config) { record(config); }

  // An unset optional becomes `null`; a set one is written by the overload for its contained type.
  template <typename T>
  void value(const std::optional<T>& optional) {
    if (optional) {
      value(*optional);
    } else {
      text_ += "null";
    }
  }

  void value(const TextList& list) {
    items('[', ']', list, [&](const std::string& text) { value(text); });
  }

  // Members come out in the map's key order, so the same map always writes the same text.
  template <typename V>
  void value(const std::map<std::string, V, std::less<>>& map) {
    items('{', '}', map, [&](const auto& entry) {
      key(entry.first);
      value(entry.second);
    });
  }

 private:
  template <typename Record>
  void record(const Record& r) {
    // Each field pairs a key with a pointer-to-member held in a variant; `std::visit` recovers
    // that pointer, and `r.*member` then picks the `value` overload for the member's own type.
    items('{', '}', fields_of(&r), [&](const auto& field) {
      key(field.key);
      std::visit([&](auto member) { value(r.*member); }, field.member);
    });
  }

  void key(std::string_view name) {
    append_quoted(text_, name);
    text_ += ": ";
  }

  // Each member or element on its own line, one level deeper; an empty container stays on one line.
  template <typename Range, typename WriteOne>
  void items(char open, char close, const Range& range, WriteOne write_one) {
    // With depth 0, the map {"a": true} becomes `{`, newline, two spaces, `"a": true`, newline,
    // `}`; an empty map gives `{}`.
    text_ += open;
    bool first = true;
    ++depth_;
    for (const auto& item : range) {
      text_ += first ? "\n" : ",\n";
      first = false;
      text_.append(2 * depth_, ' ');
      write_one(item);
    }
    --depth_;
    // The closing bracket gets its own line, indented back to the outer depth, only after at least
    // one item was written.
    if (!first) {
      text_ += '\n';
      text_.append(2 * depth_, ' ');
    }
    text_ += close;
  }

  std::string text_;
  std::size_t depth_ = 0;
};

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // A well-formed multi-byte sequence is copied as it stands; one `core::next_char` rejects is
    // replaced by the three UTF-8 bytes of U+FFFD.
    if (byte >= 0x80) {
      const std::size_t start = at;
      if (!core::next_char(text, at)) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(text.substr(start, at - start));
      }
      continue;
    }
    ++at;
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Other bytes below 0x20, such as 0x01, have no short escape and are written through
        // `append_hex_escape`.
        if (byte < 0x20) {
          append_hex_escape(out, byte);
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
  out += '"';
}

std::string write_app_modes(const std::map<std::string, bool, std::less<>>& app_modes, std::size_t depth) {
  Writer writer(depth);
  writer.value(app_modes);
  return std::move(writer).take();
}

}  // namespace lumaret::engine::internal

namespace lumaret::engine {

// Writes the whole configuration from depth 0; `items` never adds anything after the final brace,
// so the text ends without a newline.
std::string write_config(const Config& config) {
  internal::Writer writer;
  writer.value(config);
  return std::move(writer).take();
}

}  // namespace lumaret::engine
