/*
 * Composes a base letter, mark, tone and case into one precomposed character through ICU's NFC
 * normaliser, for bases outside a..z, and finds which letter of a word carries the tone. The span
 * form of tone_position rebuilds the toneless lowercase word through compose_char and splits it
 * with parse. It then hands the split to the second form, which picks the position from the
 * nucleus and offsets it by the onset length.
 */
#include "lumaret/syllable/letters.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <string>

#include "lumaret/syllable/syllable.h"

namespace lumaret::syllable {

using namespace std::string_view_literals;
namespace {

const icu::Normalizer2& nfc() {
  // Fetched on first use; the static is initialised once even with concurrent first callers, and a
  // missing instance ends the process.
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || n == nullptr) std::abort();  // ICU's own data is missing
    return n;
  }();
  return *instance;
}

// The lowercase letter, composed through the normaliser: base, then mark, then tone.
char32_t compose_lower(char32_t base, std::optional<Mark> mark, Tone tone) {
  // A stroke changes only d, into đ; on any other base it is dropped, and in both cases no
  // combining character follows.
  if (mark == Mark::Stroke) {
    if (base == U'd') base = U'đ';
    mark.reset();
  }
  const auto mark_slot = mark ? static_cast<std::size_t>(*mark) : std::size(MARK_COMBINING);
  const auto tone_slot = static_cast<std::size_t>(tone);
  const char32_t mark_char = mark_slot < std::size(MARK_COMBINING) ? MARK_COMBINING[mark_slot] : 0;
  const char32_t tone_char = tone_slot < std::size(TONE_COMBINING) ? TONE_COMBINING[tone_slot] : 0;
  if (mark_char == 0 && tone_char == 0 && nfc().isInert(static_cast<UChar32>(base))) return base;

  icu::UnicodeString seq(static_cast<UChar32>(base));
  if (mark_char != 0) seq.append(static_cast<UChar32>(mark_char));
  if (tone_char != 0) seq.append(static_cast<UChar32>(tone_char));
  UErrorCode status = U_ZERO_ERROR;
  // Base, mark, tone in that order: e, U+0302, U+0301 composes to ế. Only the first code point is
  // returned, so a mark NFC cannot fold into the base is dropped; a failed normalisation returns
  // the bare base.
  const icu::UnicodeString composed = nfc().normalize(seq, status);
  if (U_FAILURE(status) || composed.isEmpty()) return base;
  return static_cast<char32_t>(composed.char32At(0));
}

char32_t to_upper(char32_t c) {
  // Clearing bit 0x20 maps a..z to A..Z; from U+00B5 up ICU decides, and anything else is returned
  // unchanged.
  if (c >= U'a' && c <= U'z') return c & ~char32_t{0x20};
  if (c > U'\u00B4') return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
  return c;
}

}  // namespace

char32_t compose_other(char32_t base, std::optional<Mark> mark, Tone tone, bool upper) {
  if (static_cast<std::size_t>(tone) >= std::size(TONE_COMBINING)) tone = Tone::Level;
  if (mark && static_cast<std::size_t>(*mark) >= std::size(MARK_COMBINING)) mark.reset();
  char32_t c = base;
  if (mark || tone != Tone::Level || base >= U'\u0300') {
    c = compose_lower(base, mark, tone);  // nothing below the combining marks changes under NFC
  }
  return upper ? to_upper(c) : c;
}

std::optional<std::size_t> tone_position(std::span<const MarkedBase> letters, ToneStyle style) {
  // The toneless lowercase word, without touching the heap for words of ordinary length.
  std::array<char32_t, 32> small;
  std::u32string large;
  std::u32string_view word;
  // The parsed Syllable's views point into word, so both buffers stay alive until the second call
  // returns.
  if (letters.size() <= small.size()) {
    for (std::size_t i = 0; i < letters.size(); ++i) {
      small[i] = compose_char(letters[i].base, letters[i].mark, Tone::Level, false);
    }
    word = std::u32string_view(small.data(), letters.size());
  } else {
    for (const MarkedBase& l : letters)
      large.push_back(compose_char(l.base, l.mark, Tone::Level, false));
    word = large;
  }

  return tone_position(letters, parse(word), style);
}

std::optional<std::size_t> tone_position(std::span<const MarkedBase> letters, const Syllable& syl,
                                         ToneStyle style) {
  if (syl.nucleus.empty()) {
    // With no nucleus, the tone falls on the last letter whose base is a plain vowel.
    for (std::size_t i = letters.size(); i-- > 0;) {
      if (is_vowel(letters[i].base)) return i;
    }
    return std::nullopt;
  }

  const std::u32string_view n = syl.nucleus;
  const auto at = [&](std::size_t i) -> std::optional<std::size_t> { return syl.onset_len + i; };
  // Nucleus indices are shifted by onset_len. ơ wins over any other mark (ươ puts the tone on ơ),
  // then the first marked vowel, then the last vowel before a coda.
  if (const auto horn_o = n.find(U'ơ'); horn_o != std::u32string_view::npos) return at(horn_o);
  for (std::size_t i = 0; i < n.size(); ++i) {
    if (is_marked_vowel(n[i])) return at(i);
  }
  if (!syl.coda.empty()) return at(n.size() - 1);
  if (n.size() == 1) return at(0);
  // Three open vowels take the middle one. For oa, oe and uy, hòa has onset_len 1, so Old gives 1
  // and New gives 2; any other pair takes its first vowel.
  if (n.size() == 3) return at(1);
  if (n == U"oa"sv || n == U"oe"sv || n == U"uy"sv) return at(style == ToneStyle::Old ? 0 : 1);
  return at(0);
}

}  // namespace lumaret::syllable
