/*
 * Converts between UTF-8 bytes, char32_t characters and UTF-16 unit counts using ICU's UTF-8
 * macros, and maps case and classifies characters using ICU character properties. The readers walk
 * the bytes through next_char or U8_FWD_1, which step over an ill-formed sequence as one unit
 * instead of stopping there. The case and class checks test ASCII ranges directly and call ICU
 * only above them. No function keeps state, so they may be called in any order.
 */
#include "lumaret/core/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

namespace lumaret::core {

std::string to_utf8(std::u32string_view chars) {
  // A word fits a buffer on the stack: its text is made in one go.
  std::array<char, 128> buf;
  // Only when every character at its longest (U8_MAX_LENGTH, four bytes) fits: 32 characters fill
  // the 128 bytes, and a 33-character word goes the slow way through append_utf8.
  if (chars.size() * U8_MAX_LENGTH <= buf.size()) {
    std::int32_t len = 0;
    for (char32_t c : chars) {
      if (c < 0x80) {
        buf[static_cast<std::size_t>(len++)] = static_cast<char>(c);
        continue;
      }
      [[maybe_unused]] UBool error = false;  // a value that is no scalar value writes nothing
      U8_APPEND(buf.data(), len, static_cast<std::int32_t>(buf.size()), static_cast<UChar32>(c), error);
    }
    return std::string(buf.data(), static_cast<std::size_t>(len));
  }
  std::string out;
  // One byte per character is the least the text can take; longer characters grow the string as
  // needed.
  out.reserve(chars.size());
  for (char32_t c : chars)
    append_utf8(out, c);
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  char buf[U8_MAX_LENGTH];
  std::int32_t len = 0;
  UBool error = false;
  U8_APPEND(buf, len, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
  // A surrogate or a value past U+10FFFF sets the error, so such a value adds nothing.
  if (!error) out.append(buf, static_cast<std::size_t>(len));
}

std::optional<std::u32string> to_chars(std::string_view utf8) {
  std::u32string chars;
  // UTF-8 never has more characters than bytes, so this reserve is enough.
  chars.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const std::optional<char32_t> c = next_char(utf8, at);
    // One ill-formed sequence fails the whole conversion and drops what was read so far.
    if (!c) return std::nullopt;
    chars.push_back(*c);
  }
  return chars;
}

bool is_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (!next_char(text, at)) return false;
  }
  return true;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::uint32_t count_chars(std::string_view utf8) {
  std::size_t chars = 0;
  // Each turn steps past one character or one ill-formed sequence, so each counts once.
  for (std::size_t at = 0; at < utf8.size(); ++chars)
    U8_FWD_1(utf8.data(), at, utf8.size());
  return saturate_u32(chars);
}

std::optional<char32_t> next_char(std::string_view utf8, std::size_t& at_bytes) {
  UChar32 c;
  // U8_NEXT moves at_bytes past the character, or past the ill-formed bytes while setting c
  // negative.
  U8_NEXT(utf8.data(), at_bytes, utf8.size(), c);
  if (c < 0) return std::nullopt;
  return static_cast<char32_t>(c);
}

std::size_t next_boundary(std::string_view utf8, std::size_t at_bytes) {
  // A start at or past the end gives the end, without reading past it.
  if (at_bytes >= utf8.size()) return utf8.size();
  U8_FWD_1(utf8.data(), at_bytes, utf8.size());
  return at_bytes;
}

std::optional<char32_t> last_char(std::string_view utf8) {
  if (utf8.empty()) return std::nullopt;
  std::int32_t at = static_cast<std::int32_t>(utf8.size());
  UChar32 c;
  U8_PREV(utf8.data(), 0, at, c);
  return c < 0 ? std::nullopt : std::optional<char32_t>(static_cast<char32_t>(c));
}

std::string_view drop_last_char(std::string_view utf8) {
  if (utf8.empty()) return utf8;
  std::int32_t at = static_cast<std::int32_t>(utf8.size());
  U8_BACK_1(reinterpret_cast<const std::uint8_t*>(utf8.data()), 0, at);
  return utf8.substr(0, static_cast<std::size_t>(at));
}

bool is_boundary(std::string_view utf8, std::size_t at_bytes) {
  if (at_bytes > utf8.size()) return false;
  if (at_bytes == utf8.size()) return true;
  // Any byte that is not a continuation byte (10xxxxxx) starts a character; only that byte is
  // read, not whether the bytes before it are well-formed.
  return !U8_IS_TRAIL(static_cast<std::uint8_t>(utf8[at_bytes]));
}

std::uint32_t utf16_units_of_chars(std::string_view utf8, std::uint32_t chars) {
  std::uint32_t units = 0;
  for (std::size_t at = 0; at < utf8.size() && chars > 0; --chars)
    units += utf16_units(next_char(utf8, at).value_or(U'\uFFFD'));
  return units;
}

char32_t simple_lower(char32_t c) {
  // No character from U+0080 to U+00BF lowercases to anything but itself, so the ASCII mapping
  // covers all of them.
  if (c < 0xC0) return ascii_lower(c);
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

char32_t simple_upper(char32_t c) {
  // µ (U+00B5) is the first non-ASCII character whose uppercase differs, so everything below it
  // needs only the ASCII mapping.
  if (c < 0xB5) return ascii_upper(c);
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
}

bool is_upper(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= 0xC0 && u_isUUppercase(static_cast<UChar32>(c)));
}

std::string lower_full(std::string_view utf8) {
  // ASCII text lowercases byte by byte, without the round trip through UTF-16.
  if (is_ascii(utf8)) {
    std::string lower(utf8);
    for (char& c : lower)
      c = ascii_lower(c);
    return lower;
  }
  std::string result;
  icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(result);
  return result;
}

std::string upper_full(std::string_view utf8) {
  std::string result;
  icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(result);
  return result;
}

bool is_all_caps(std::string_view utf8) {
  bool upper = false;
  for (std::size_t at = 0; at < utf8.size();) {
    const std::optional<char32_t> next = next_char(utf8, at);
    // next_char has already stepped past the ill-formed bytes, so they are skipped.
    if (!next) continue;
    const auto c = static_cast<UChar32>(*next);
    // One small letter anywhere decides false; characters without case leave the answer unchanged,
    // so "ABC1" is all caps and "123" is not.
    if ((c >= 'a' && c <= 'z') || (c >= 0xAA && c <= 0x1EBFF && u_isULowercase(c))) return false;
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0x1F3FF && u_isUUppercase(c))) upper = true;
  }
  return upper;
}

bool is_word_letter(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  // A character with a nonzero canonical combining class counts too, so the marks of decomposed
  // text stay in the word.
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= 0xAA && u_isUAlphabetic(u)) ||
         u_getCombiningClass(u) != 0;
}

bool is_white_space(char32_t c) {
  // U+0009 to U+000D are tab, line feed, vertical tab, form feed and carriage return; ICU is asked
  // only from U+0085 up.
  return c == U' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x85 && u_isUWhiteSpace(static_cast<UChar32>(c)));
}

}  // namespace lumaret::core
