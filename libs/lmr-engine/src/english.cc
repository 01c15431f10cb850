// English words given back as typed at the word end.
#include "lumaret/engine/english.h"

#include "lumaret/syllable/letters.h"
#include "lumaret/syllable/spelling.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include "lumaret/core/text.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <string>

namespace lumaret::engine {
namespace {

#include "english_data.inc"

constexpr std::array<std::uint8_t, 5> WORD_LIST_SIZES = {10, 20, 35, 40, 50};

// A syllable spelled correctly that is no word of the dictionary may still be a name or a loan (Síp, for
// Cyprus): only the keys of the most common English words (lists of size 10 and 20) win over it. A
// misspelling (cofee, pasword) loses to every English word.
constexpr std::uint8_t LARGEST_LIST_OVER_SPELLED = 20;

constexpr std::string_view ENGLISH(ENGLISH_WORDS, sizeof ENGLISH_WORDS - 1);
constexpr std::string_view SYLLABLES(VIETNAMESE_SYLLABLES, sizeof VIETNAMESE_SYLLABLES - 1);
constexpr std::size_t BLOCKS = sizeof ENGLISH_BLOCKS / sizeof ENGLISH_BLOCKS[0];

bool is_size_digit(char c) {
  return c >= '0' && c <= '4';
}

// The whole word that starts block `b` (its first entry shares nothing with the word before).
std::string_view block_head(std::size_t b) {
  const std::size_t start = ENGLISH_BLOCKS[b] + 1;
  std::size_t end = start;
  while (end < ENGLISH.size() && !is_size_digit(ENGLISH[end]))
    ++end;
  return ENGLISH.substr(start, end - start);
}

// The composed word in lowercase. The composer writes precomposed letters (normalisation form C), and the
// lowercase of a precomposed Vietnamese letter is one too.
std::string lowercase(std::string_view text) {
  std::string result;
  for (std::size_t at = 0; at < text.size();) {
    const std::optional<char32_t> c = core::next_char(text, at);
    if (!c) return {};
    core::append_utf8(result, core::simple_lower(*c));
  }
  return result;
}

// Whether lowercase text in normalisation form C is spelled like one Vietnamese syllable with its tone.
bool is_spelled_as_syllable(std::string_view text) {
  UErrorCode error = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(error);
  if (U_FAILURE(error)) return false;
  const icu::UnicodeString decomposed = nfd->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size()))),
      error);
  if (U_FAILURE(error)) return false;
  std::u32string letters;
  syllable::Tone tone = syllable::Tone::Level;
  bool toned = false;
  for (std::int32_t at = 0; at < decomposed.length();) {
    const UChar32 c = decomposed.char32At(at);
    at += U16_LENGTH(c);
    if (const std::optional<syllable::Tone> t = syllable::tone_of_combining(static_cast<char32_t>(c))) {
      if (toned) return false;
      tone = *t;
      toned = true;
    } else if (const std::optional<syllable::Mark> m =
                   syllable::mark_of_combining(static_cast<char32_t>(c))) {
      if (letters.empty()) return false;
      letters.back() = syllable::compose_char(letters.back(), m, syllable::Tone::Level, false);
    } else {
      letters.push_back(static_cast<char32_t>(c));
    }
  }
  return syllable::check_with(letters, tone, false) == syllable::Status::Valid;
}

// The keys in lowercase when they are a word in one of its written case forms: "test", "Test", "TEST".
std::optional<std::string> word_of_keys(std::u32string_view keys) {
  if (keys.size() < 2) return std::nullopt;
  const auto lower = [](char32_t c) { return c >= U'a' && c <= U'z'; };
  const auto upper = [](char32_t c) { return c >= U'A' && c <= U'Z'; };
  const bool all_lower = std::all_of(keys.begin() + 1, keys.end(), lower);
  const bool all_upper = std::all_of(keys.begin(), keys.end(), upper);
  if (!(all_upper || (all_lower && (lower(keys[0]) || upper(keys[0]))))) return std::nullopt;
  std::string word;
  for (char32_t c : keys)
    word.push_back(static_cast<char>(core::ascii_lower(c)));
  return word;
}

// Most words typed are no English word; a Bloom filter over every word of the list (256 kbit, three hashes,
// about one false yes in twelve) says so without a search.
constexpr std::size_t FILTER_BITS = std::size_t{1} << 18;
using Filter = std::bitset<FILTER_BITS>;

std::array<std::size_t, 3> filter_bits(std::string_view word) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (char c : word)
    h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  return {h % FILTER_BITS, (h >> 21) % FILTER_BITS, (h >> 42) % FILTER_BITS};
}

const Filter& english_filter() {
  static const Filter filter = [] {
    Filter f;
    std::array<char, 32> letters{};
    std::size_t length = 0;
    for (std::size_t at = 0; at < ENGLISH.size();) {
      length = std::min<std::size_t>(static_cast<std::size_t>(ENGLISH[at] - 'A'), letters.size());
      ++at;
      while (at < ENGLISH.size() && !is_size_digit(ENGLISH[at])) {
        if (length < letters.size()) letters[length++] = ENGLISH[at];
        ++at;
      }
      ++at;  // the size digit
      for (std::size_t bit : filter_bits(std::string_view(letters.data(), length)))
        f.set(bit);
    }
    return f;
  }();
  return filter;
}

}  // namespace

std::optional<std::uint8_t> english_word_size(std::string_view word) {
  if (word.empty()) return std::nullopt;
  const Filter& filter = english_filter();
  for (std::size_t bit : filter_bits(word)) {
    if (!filter.test(bit)) return std::nullopt;
  }
  // The last block whose first word is not after the word, then its entries one by one: each keeps a prefix
  // of the word before it.
  std::size_t low = 0;
  std::size_t high = BLOCKS;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (block_head(mid) <= word) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low == 0) return std::nullopt;
  const std::size_t block = low - 1;
  std::size_t at = ENGLISH_BLOCKS[block];
  // Words have at most 24 letters: the word being decoded fits a buffer on the stack.
  std::array<char, 32> letters{};
  std::size_t length = 0;
  for (std::size_t i = 0; i < ENGLISH_BLOCK_WORDS && at < ENGLISH.size(); ++i) {
    length = static_cast<std::size_t>(ENGLISH[at] - 'A');
    ++at;
    while (!is_size_digit(ENGLISH[at]) && length < letters.size())
      letters[length++] = ENGLISH[at++];
    const char size = ENGLISH[at++];
    const std::string_view current(letters.data(), length);
    if (current == word) return WORD_LIST_SIZES[static_cast<std::size_t>(size - '0')];
    if (word < current) return std::nullopt;
  }
  return std::nullopt;
}

bool is_vietnamese_word(std::string_view syllable) {
  if (syllable.empty()) return false;
  // Lines sorted by their bytes: a binary search over line starts.
  std::size_t low = 0;
  std::size_t high = SYLLABLES.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const std::size_t before = mid == 0 ? std::string_view::npos : SYLLABLES.rfind('\n', mid - 1);
    const std::size_t line = before == std::string_view::npos ? 0 : before + 1;
    const std::size_t end = SYLLABLES.find('\n', line);
    const std::string_view entry = SYLLABLES.substr(line, end - line);
    if (entry == syllable) return true;
    if (entry < syllable) {
      low = end + 1;
    } else {
      high = line;
    }
  }
  return false;
}

bool restores_as_english(std::u32string_view keys, std::string_view composed) {
  // Most words end as their keys or as Vietnamese; only these few comparisons run for them.
  if (keys.size() == composed.size() &&
      std::equal(keys.begin(), keys.end(), composed.begin(),
                 [](char32_t k, char c) { return k == static_cast<unsigned char>(c); })) {
    return false;
  }
  const std::optional<std::string> word = word_of_keys(keys);
  if (!word) return false;
  const std::optional<std::uint8_t> size = english_word_size(*word);
  if (!size) return false;
  const std::string syllable = lowercase(composed);
  if (syllable == *word) return false;  // nothing was composed
  if (is_vietnamese_word(syllable)) return false;
  return *size <= LARGEST_LIST_OVER_SPELLED || !is_spelled_as_syllable(syllable);
}

}  // namespace lumaret::engine
