// Text as the program handles it: UTF-8 bytes, characters (Unicode scalar values) and UTF-16 units, case
// and white space. Every conversion between them lives here; ICU does the Unicode work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumaret::core {

// ---- Bytes and characters ----

// The characters as UTF-8; a value that is not a Unicode scalar value is left out.
std::string to_utf8(std::u32string_view chars);
void append_utf8(std::string& out, char32_t c);

// The characters of UTF-8 text, or nothing when the text is not well-formed.
std::optional<std::u32string> to_chars(std::string_view utf8);

// Whether the text is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_utf8(std::string_view text);

// Whether every byte is ASCII.
bool is_ascii(std::string_view text);

// The number of characters in UTF-8 text (held at the largest 32-bit count); an ill-formed sequence
// counts as one.
std::uint32_t count_chars(std::string_view utf8);

// The character that begins at `at_bytes`, and `at_bytes` moved past it; nothing for an ill-formed sequence
// (which is stepped over whole).
std::optional<char32_t> next_char(std::string_view utf8, std::size_t& at_bytes);

// Where the character that begins at `at_bytes` ends (an ill-formed sequence is one character); the end
// of the text at most.
std::size_t next_boundary(std::string_view utf8, std::size_t at_bytes);

// The last character of UTF-8 text; nothing for the empty text or an ill-formed last sequence.
std::optional<char32_t> last_char(std::string_view utf8);

// The text without its last character.
std::string_view drop_last_char(std::string_view utf8);

// Whether `at_bytes` falls between two characters (the ends count); false past the end.
bool is_boundary(std::string_view utf8, std::size_t at_bytes);

// ---- UTF-16 units ----

constexpr std::uint32_t utf16_units(char32_t c) {
  return c >= 0x10000 ? 2 : 1;
}

// The UTF-16 length of the first `chars` characters of UTF-8 text (of all of it when it has fewer).
std::uint32_t utf16_units_of_chars(std::string_view utf8, std::uint32_t chars);

// A count that does not fit 32 bits, held at the largest that does.
constexpr std::uint32_t saturate_u32(std::size_t n) {
  return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
}

// ---- Case and white space ----

// Simple (one character to one character) case mappings, with a fast path for ASCII.
char32_t simple_lower(char32_t c);
char32_t simple_upper(char32_t c);
bool is_upper(char32_t c);

// ASCII letters only; everything else stays as it is.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char32_t ascii_lower(char32_t c) {
  return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c;
}
constexpr char32_t ascii_upper(char32_t c) {
  return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c;
}

// Full case mappings of UTF-8 text (ß upper-cases to SS), in the root locale.
std::string lower_full(std::string_view utf8);
std::string upper_full(std::string_view utf8);

// Whether the text has a capital letter and no small one.
bool is_all_caps(std::string_view utf8);

// A letter of a word as it stands in text: an ASCII letter, an alphabetic character or a combining mark.
bool is_word_letter(char32_t c);

// Unicode white space, line breaks and tabs included.
bool is_white_space(char32_t c);

}  // namespace lumaret::core
