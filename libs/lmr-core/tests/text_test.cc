/*
 * Tests the text helpers: conversion between UTF-8 bytes and 32-bit characters, handling of
 * ill-formed bytes, character edges, UTF-16 unit counts, case mapping and white space. Each test
 * loops over a constant table and checks every helper against the same row, streaming the row's
 * text into any failure message.
 */
#include "lumaret/core/text.h"

#include <gtest/gtest.h>

namespace lumaret::core {
namespace {

// Each row is checked in both directions, so to_utf8 and to_chars must invert each other here; the
// emoji row covers a four-byte sequence that count_chars still counts as one character.
TEST(Utf8, CharactersAndBytesConvertBothWays) {
  const struct {
    std::u32string_view chars;
    const char* utf8;
  } cases[] = {
      {U"", ""},
      {U"viet", "viet"},
      {U"việt", "việt"},
      {U"đường", "đường"},
      {U"a\U0001F600", "a\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_utf8(c.chars), c.utf8);
    EXPECT_EQ(to_chars(c.utf8), std::u32string(c.chars)) << c.utf8;
    EXPECT_EQ(count_chars(c.utf8), c.chars.size()) << c.utf8;
    EXPECT_TRUE(is_utf8(c.utf8)) << c.utf8;
  }
}

TEST(Utf8, IllFormedTextIsNotSilentlyAccepted) {
  EXPECT_EQ(to_chars("a\xff"), std::nullopt);
  EXPECT_EQ(to_chars("\xe1\xbb"), std::nullopt);      // cut in the middle of ệ
  EXPECT_EQ(to_chars("\xed\xa0\x80"), std::nullopt);  // a surrogate
  // The literal is split in two because a hex escape is greedy and "\xffb" would read as one
  // escape; count_chars counts the stray byte as one character, giving 3, while to_chars refuses
  // the same bytes.
  EXPECT_EQ(count_chars("a\xff"
                        "b"),
            3u);
  // to_utf8 drops the lone surrogate instead of encoding it, so only "ab" remains.
  EXPECT_EQ(to_utf8(std::u32string{U'a', char32_t{0xD800}, U'b'}), "ab");  // not a scalar value
  for (const char* text : {"a\xff", "\xe1\xbb", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"}) {
    EXPECT_FALSE(is_utf8(text)) << text;  // stray byte, cut, surrogate, overlong, beyond U+10FFFF
  }
}

// Where characters begin and end, walked forwards and backwards, and what they weigh in UTF-16.
TEST(Text, CharacterEdgesAndUtf16Units) {
  const struct {
    const char* utf8;
    std::optional<char32_t> last;
    const char* without_last;
    std::size_t second_char_at;        // where the first character ends
    std::uint32_t units_of_two_chars;  // the first two characters in UTF-16
  } cases[] = {
      {"", std::nullopt, "", 0, 0}, {"ab", U'b', "a", 1, 2}, {"việt", U't', "việ", 1, 2},
      {"ệa", U'a', "ệ", 3, 2},      {"😀x", U'x', "😀", 4, 3},
  };
  for (const auto& c : cases) {
    const std::string_view text = c.utf8;
    EXPECT_EQ(last_char(text), c.last) << c.utf8;
    EXPECT_EQ(drop_last_char(text), c.without_last) << c.utf8;
    // For "😀x" the emoji takes four UTF-8 bytes, so the first boundary is 4, and two UTF-16 units
    // plus one for x gives 3.
    EXPECT_EQ(next_boundary(text, 0), c.second_char_at) << c.utf8;
    EXPECT_TRUE(is_boundary(text, c.second_char_at)) << c.utf8;
    EXPECT_EQ(utf16_units_of_chars(text, 2), c.units_of_two_chars) << c.utf8;
  }
  EXPECT_FALSE(is_boundary("ệ", 1));  // inside the character
  EXPECT_FALSE(is_boundary("a", 2));  // past the end
  // A start past the end is clamped to the text size: from 5 in "a" the answer is 1.
  EXPECT_EQ(next_boundary("a", 5), 1u);
  // A value above the 32-bit range is capped at UINT32_MAX instead of wrapping.
  EXPECT_EQ(saturate_u32(std::size_t{1} << 40), UINT32_MAX);
}

TEST(Text, CaseAndWhiteSpace) {
  const struct {
    char32_t c;
    char32_t lower;
    char32_t upper;
    bool is_upper;
    bool white;
  } cases[] = {
      {U'a', U'a', U'A', false, false},       {U'Q', U'q', U'Q', true, false},
      {U'Đ', U'đ', U'Đ', true, false},        {U'ư', U'ư', U'Ư', false, false},
      {U'Ệ', U'ệ', U'Ệ', true, false},        {U'5', U'5', U'5', false, false},
      {U' ', U' ', U' ', false, true},        {U'\n', U'\n', U'\n', false, true},
      {0x00A0, 0x00A0, 0x00A0, false, true},   // no-break space
      {0x00B5, 0x00B5, 0x039C, false, false},  // the micro sign upper-cases to Greek capital mu
  };
  for (const auto& c : cases) {
    EXPECT_EQ(simple_lower(c.c), c.lower) << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(simple_upper(c.c), c.upper) << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(is_upper(c.c), c.is_upper) << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(is_white_space(c.c), c.white) << static_cast<std::uint32_t>(c.c);
  }
  const struct {
    const char* text;
    const char* lower;
    const char* upper;
    bool all_caps;
  } texts[] = {
      {"VN", "vn", "VN", true},          {"Việt", "việt", "VIỆT", false},
      {"ĐƯỜNG", "đường", "ĐƯỜNG", true}, {"straße", "straße", "STRASSE", false},
      {"123", "123", "123", false},
  };
  for (const auto& t : texts) {
    EXPECT_EQ(lower_full(t.text), t.lower) << t.text;
    // "straße" upper-cases to "STRASSE", one character becoming two, so upper_full does more than
    // simple_upper; "123" is not all caps because it has no cased letter.
    EXPECT_EQ(upper_full(t.text), t.upper) << t.text;
    EXPECT_EQ(is_all_caps(t.text), t.all_caps) << t.text;
  }
}

}  // namespace
}  // namespace lumaret::core
