// Vietnamese letters, vowel marks and tones, and where a word's tone is written.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>

#include "lumaret/syllable/composed_table.h"

namespace lumaret::syllable {

// The diacritic carried by one letter: three vowel marks and the stroke of đ.
// "No mark" is an empty std::optional<Mark>.
enum class Mark : std::uint8_t { Circumflex = 0, Breve = 1, Horn = 2, Stroke = 3 };

// One tone per word, attached to a single letter only when text is produced.
enum class Tone : std::uint8_t { Level = 0, Sac = 1, Huyen = 2, Hoi = 3, Nga = 4, Nang = 5 };

// Where the tone goes in the open nuclei "oa", "oe", "uy": hòa (Old) or hoà (New).
enum class ToneStyle : std::uint8_t { Old = 0, New = 1 };

inline constexpr std::u32string_view VOWELS = U"aăâeêioôơuưy";
inline constexpr std::u32string_view MARKED_VOWELS = U"ăâêôơư";

// Both run on every letter of every key: a switch, not a search of the strings above.
constexpr bool is_marked_vowel(char32_t c) {
  switch (c) {
    case U'ă':
    case U'â':
    case U'ê':
    case U'ô':
    case U'ơ':
    case U'ư':
      return true;
    default:
      return false;
  }
}
constexpr bool is_vowel(char32_t c) {
  switch (c) {
    case U'a':
    case U'e':
    case U'i':
    case U'o':
    case U'u':
    case U'y':
      return true;
    default:
      return c >= 0x80 && is_marked_vowel(c);
  }
}

// The combining character of each vowel mark (the stroke of đ has none) and of each tone (level has none),
// indexed by the enumerations' values.
inline constexpr char32_t MARK_COMBINING[] = {U'\u0302', U'\u0306', U'\u031B', 0};
inline constexpr char32_t TONE_COMBINING[] = {0, U'\u0301', U'\u0300', U'\u0309', U'\u0303', U'\u0323'};

// The vowel mark or tone a combining character writes, or nothing for any other character.
constexpr std::optional<Mark> mark_of_combining(char32_t c) {
  for (std::uint8_t m = 0; m < std::size(MARK_COMBINING); ++m) {
    if (c != 0 && MARK_COMBINING[m] == c) return static_cast<Mark>(m);
  }
  return std::nullopt;
}
constexpr std::optional<Tone> tone_of_combining(char32_t c) {
  for (std::uint8_t t = 0; t < std::size(TONE_COMBINING); ++t) {
    if (c != 0 && TONE_COMBINING[t] == c) return static_cast<Tone>(t);
  }
  return std::nullopt;
}

// One letter as the tone rule sees it: a lowercase base and its mark.
struct MarkedBase {
  char32_t base = 0;
  std::optional<Mark> mark;
};

// Where COMPOSED holds a letter a..z with a mark slot (0 for none, 1 + the mark) and a tone.
constexpr std::size_t composed_index(char32_t base, std::size_t mark_slot, Tone tone, bool upper) {
  return ((static_cast<std::size_t>(base - U'a') * 5 + mark_slot) * 6 + static_cast<std::size_t>(tone)) * 2 +
         (upper ? 1 : 0);
}

// Any other base letter, through the normaliser.
char32_t compose_other(char32_t base, std::optional<Mark> mark, Tone tone, bool upper);

// Composes a base letter, a mark, a tone and a case flag into one precomposed character.
// A tone outside 1..5 adds nothing; a stroke on anything but d leaves the base unchanged.
// Every letter the keys type comes from the constant table: no normaliser on the key path.
inline char32_t compose_char(char32_t base, std::optional<Mark> mark, Tone tone, bool upper) {
  // A byte outside the tables writes nothing, like a level tone or no mark.
  if (static_cast<std::size_t>(tone) >= std::size(TONE_COMBINING)) tone = Tone::Level;
  if (mark && static_cast<std::size_t>(*mark) >= std::size(MARK_COMBINING)) mark.reset();
  if (base >= U'a' && base <= U'z') {
    return COMPOSED[composed_index(base, mark ? static_cast<std::size_t>(*mark) + 1 : 0, tone, upper)];
  }
  return compose_other(base, mark, tone, upper);
}

// The index of the letter that carries the tone, or nothing when the word has no vowel to carry it.
std::optional<std::size_t> tone_position(std::span<const MarkedBase> letters, ToneStyle style);

}  // namespace lumaret::syllable
