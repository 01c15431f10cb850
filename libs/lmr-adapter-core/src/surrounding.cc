/*
 * Measures and cuts UTF-8 text in UTF-16 units and whole characters, and decides which tail of an
 * application's text before the cursor may be deleted. Each helper walks forwards from the start
 * through detail::decode, so counts, unit boundaries, prefixes and suffixes agree on where
 * characters begin. replaceable_tail builds on the others: it cuts the view at its cursor, takes
 * the requested units from the expected text or from that prefix, and accepts them only when the
 * prefix ends with them and no word character follows; check_replace copies the accepted slice.
 */
#include "lumaret/adapter/surrounding.h"

#include <algorithm>
#include <limits>

#include "text_walk.h"

namespace lumaret::adapter {
namespace detail {

Decoded decode(std::string_view text, std::size_t at_bytes) {
  const std::optional<char32_t> c = core::next_char(text, at_bytes);
  return {c.value_or(U'\uFFFD'), at_bytes};
}

// Each decoded character adds its UTF-16 length, so "a😀" counts 1 + 2 = 3.
std::size_t count_units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t at_bytes = 0; at_bytes < text.size();) {
    const Decoded d = decode(text, at_bytes);
    units += core::utf16_units(d.value);
    at_bytes = d.end_bytes;
  }
  return units;
}

// Stops at the first boundary at or past `units`. In "a😀", 2 units jumps from byte 1 to byte 5
// with 3 units and is refused. Units beyond the text end the walk short and are refused too, and 0
// gives byte 0.
std::optional<std::size_t> boundary_at_units(std::string_view text, std::size_t units) {
  std::size_t at_bytes = 0;
  std::size_t at_units = 0;
  while (at_units < units && at_bytes < text.size()) {
    const Decoded d = decode(text, at_bytes);
    at_units += core::utf16_units(d.value);
    at_bytes = d.end_bytes;
  }
  // Past `units` means it fell between the two halves of a surrogate pair.
  if (at_units != units) return std::nullopt;
  return at_bytes;
}

// Rejects, in turn, a selection, a cursor that is not on a character boundary, and a tail that is
// empty, too long or not at the prefix's end, then a word character after the cursor. With "xin
// chao ban", cursor 8, expected "chao" and 2 units, the prefix is "xin chao", the tail "ao" and
// the next character a blank, so "ao" is returned.
std::optional<std::string_view> replaceable_tail(std::string_view expected, std::uint32_t units,
                                                 const SurroundingView& view) {
  if (view.anchor_units != view.cursor_units) return std::nullopt;
  const std::optional<std::string_view> prefix = utf16_prefix(view.text, view.cursor_units);
  if (!prefix) return std::nullopt;
  // With an empty expected text the prefix is compared with its own end, so only the cursor and
  // what follows it are really tested.
  const std::string_view source = expected.empty() ? *prefix : expected;
  const std::optional<std::string_view> tail = utf16_suffix(source, units);
  if (!tail || tail->empty() || tail->size() > prefix->size() || !prefix->ends_with(*tail))
    return std::nullopt;
  const std::optional<char32_t> after = next_codepoint(view.text, view.cursor_units);
  if (after && is_word_char(*after)) return std::nullopt;
  // The slice points into the view's text, not into `expected`, so it lives only as long as that
  // text.
  return prefix->substr(prefix->size() - tail->size());
}

}  // namespace detail

namespace {

struct CharRange {
  char32_t first;
  char32_t last;
};

constexpr CharRange WORD_CHAR_RANGES[] = {
    {U'0', U'9'},     {U'A', U'Z'},     {U'_', U'_'},
    {U'a', U'z'},     {0x00C0, 0x024F},  // Latin-1 letters, Latin Extended-A and B
    {0x0300, 0x036F},  // combining diacritical marks: a decomposed letter is still inside its word
    {0x1E00, 0x1EFF},  // Latin Extended Additional: the precomposed Vietnamese letters
};

}  // namespace

bool is_word_char(char32_t c) {
  return std::any_of(std::begin(WORD_CHAR_RANGES), std::end(WORD_CHAR_RANGES),
                     [c](const CharRange& r) { return r.first <= c && c <= r.last; });
}

std::uint32_t utf16_length(std::string_view text) {
  return core::saturate_u32(detail::count_units(text));
}

// Skips all but the last n characters from the front: "chao" with 2 gives "ao", and n = 0 gives
// the empty view at the end.
std::optional<std::string_view> char_suffix(std::string_view text, std::uint32_t n_chars) {
  const std::size_t total_chars = core::count_chars(text);
  if (total_chars < n_chars) return std::nullopt;
  std::size_t at_bytes = 0;
  for (std::size_t skip_chars = total_chars - n_chars; skip_chars > 0; --skip_chars)
    at_bytes = detail::decode(text, at_bytes).end_bytes;
  return text.substr(at_bytes);
}

std::optional<std::string_view> utf16_prefix(std::string_view text, std::uint32_t n_units) {
  const std::optional<std::size_t> end_bytes = detail::boundary_at_units(text, n_units);
  if (!end_bytes) return std::nullopt;
  return text.substr(0, *end_bytes);
}

std::optional<std::string_view> utf16_suffix(std::string_view text, std::uint32_t n_units) {
  // Even n = 0 gives nothing here: an empty source is text nobody knows, not a known empty one.
  if (text.empty()) return std::nullopt;
  const std::size_t total_units = detail::count_units(text);
  if (total_units < n_units) return std::nullopt;
  const std::optional<std::size_t> start_bytes = detail::boundary_at_units(text, total_units - n_units);
  if (!start_bytes) return std::nullopt;
  return text.substr(*start_bytes);
}

// Gives nothing at the end of the text or at a position inside a surrogate pair, so a cursor at
// the very end raises no word-character objection.
std::optional<char32_t> next_codepoint(std::string_view text, std::uint32_t position_units) {
  const std::optional<std::size_t> at_bytes = detail::boundary_at_units(text, position_units);
  if (!at_bytes || *at_bytes == text.size()) return std::nullopt;
  return detail::decode(text, *at_bytes).value;
}

std::optional<ReplaceCheck> check_replace(std::string_view expected, std::uint32_t units,
                                          const SurroundingView& view) {
  const std::optional<std::string_view> tail = detail::replaceable_tail(expected, units, view);
  if (!tail) return std::nullopt;
  return ReplaceCheck{std::string(*tail), units, core::saturate_u32(core::count_chars(*tail))};
}

}  // namespace lumaret::adapter
