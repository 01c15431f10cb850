// The composer: the keys of one word, a state per key, and the keys that type a word again.
#include "lumaret/core/transform.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "lumaret/core/text.h"

namespace lumaret::core {
namespace {

constexpr bool is_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}

}  // namespace

// With digit keys, one of two shapes gives a literal. Any doubled digit collapses each pair of
// equal adjacent digits to one: a11 gives a1 and a111 gives a11. Otherwise, a trailing run of
// digits with at least two from 0 to 5 stays as typed: a12 stays a12, while a19 gives nothing.
std::optional<std::string> vni_literal(std::u32string_view raw, bool digit_keys) {
  if (!digit_keys || std::none_of(raw.begin(), raw.end(), is_digit)) return std::nullopt;

  const auto doubled_digit = [&](std::size_t i) {
    return is_digit(raw[i]) && i + 1 < raw.size() && raw[i + 1] == raw[i];
  };
  bool pair_seen = false;
  for (std::size_t i = 0; i < raw.size() && !pair_seen; ++i)
    pair_seen = doubled_digit(i);
  if (pair_seen) {
    std::u32string copied;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      copied.push_back(raw[i]);
      if (doubled_digit(i)) ++i;  // the pair collapses to one literal digit
    }
    return to_utf8(copied);
  }

  std::size_t tone_digits = 0;
  for (std::size_t i = raw.size(); i-- > 0 && is_digit(raw[i]);) {
    if (raw[i] <= U'5') ++tone_digits;
  }
  if (tone_digits >= 2) return to_utf8(raw);
  return std::nullopt;
}

// The first state is the empty word and each stepped key adds one, so states_ never reallocates;
// raw_ grows past its reserve only after the limit.
Composer::Composer(const InputMethodSpec& method, const ComposeOptions& opts) : spec_(&method), opts_(opts) {
  raw_.reserve(MAX_STEPPED_KEYS + 1);
  states_.reserve(MAX_STEPPED_KEYS + 1);
  states_.emplace_back();
}

Composer Composer::with_raw(const InputMethodSpec& method, const ComposeOptions& opts,
                            std::u32string_view keys) {
  Composer c(method, opts);
  for (char32_t key : keys)
    c.push(key);
  return c;
}

void Composer::push(char32_t key) {
  raw_.push_back(key);
  // Past the limit the key is only recorded, and result shows the raw keys as Invalid.
  if (raw_.size() > MAX_STEPPED_KEYS) return;  // the word result shows the raw keys from now on
  // Each state starts as a copy of the one before, so states_[i] is the word after the first i
  // keys.
  states_.push_back(states_.back());
  step(states_.back(), key, *spec_, opts_);
}

void Composer::restart(const InputMethodSpec& method, const ComposeOptions& opts, std::u32string_view keys) {
  spec_ = &method;
  opts_ = opts;
  // clear keeps the capacity of both buffers, so typing again allocates nothing.
  raw_.clear();
  states_.clear();
  states_.emplace_back();
  for (char32_t key : keys)
    push(key);
}

TransformResult Composer::result(bool at_word_end) const {
  if (raw_.size() > MAX_STEPPED_KEYS) return {to_utf8(raw_), {}, false, Status::Invalid};
  // A digit literal overrides composition and is marked raw.
  if (std::optional<std::string> digits = vni_literal(raw_, spec_->digit_keys)) {
    return {std::move(*digits), {}, true, Status::Invalid};
  }
  if (states_.empty()) {
    std::fputs("states luôn có ít nhất 1 phần tử\n", stderr);
    std::abort();
  }
  return core::result(states_.back(), raw_, opts_, at_word_end);
}

// NFD splits each letter into an ASCII base and combining marks. A mark becomes the base followed
// by the method's mark key, and the one tone becomes a single key after all the letters. The keys
// count only when typing them back gives the word byte for byte.
std::optional<std::u32string> rebuild(std::string_view word, const InputMethodSpec& m,
                                      const ComposeOptions& o) {
  UErrorCode error = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(error);
  if (U_FAILURE(error)) return std::nullopt;

  std::u32string keys;
  Tone word_tone = Tone::Level;
  char32_t prev_plain_base = 0;  // base of the previous character when it had no mark, else 0
  for (std::size_t at = 0; at < word.size();) {
    const std::optional<char32_t> c = next_char(word, at);
    if (!c) return std::nullopt;
    const char32_t lower = simple_lower(*c);
    const bool upper = lower != *c;

    char32_t base = lower;
    std::optional<Mark> mark;
    // đ has no canonical decomposition, so it is matched directly.
    if (lower == U'đ') {
      base = U'd';
      mark = Mark::Stroke;
    } else if (icu::UnicodeString parts; nfd->getDecomposition(static_cast<UChar32>(lower), parts)) {
      base = static_cast<char32_t>(parts.char32At(0));
      for (int32_t i = parts.moveIndex32(0, 1); i < parts.length(); i = parts.moveIndex32(i, 1)) {
        const auto c = static_cast<char32_t>(parts.char32At(i));
        // With several combining marks, the last mark and the last tone win; a tone on any letter
        // becomes the word's one tone.
        if (const std::optional<Mark> m = syllable::mark_of_combining(c)) mark = m;
        if (const std::optional<Tone> t = syllable::tone_of_combining(c)) word_tone = *t;
      }
    }
    // A base outside a to z, such as a digit or a non-Latin letter, has no keys.
    if (base < U'a' || base > U'z') return std::nullopt;

    const char32_t shown_base = upper ? ascii_upper(base) : base;
    keys.push_back(shown_base);
    if (mark) {
      const std::optional<char32_t> key = mark_key(m.mark_keys, base, *mark);
      if (!key) return std::nullopt;
      keys.push_back(upper ? ascii_upper(*key) : *key);
      prev_plain_base = 0;
    } else {
      // A doubled a, e or o in Telex would become â, ê, ô: type it a third time to undo (xoong).
      if (prev_plain_base == base && mark_key(m.mark_keys, base, Mark::Circumflex) == base) {
        keys.push_back(shown_base);
      }
      prev_plain_base = base;
    }
  }
  if (word_tone != Tone::Level) {
    const auto it = std::find_if(m.tone_keys.begin(), m.tone_keys.end(),
                                 [&](const ToneKey& t) { return t.tone == word_tone; });
    if (it == m.tone_keys.end()) return std::nullopt;
    // "hóa" gives h, o, a and then the sắc key; the composer chooses where the tone goes.
    keys.push_back(it->key);
  }

  // The comparison rejects keys whose composed text differs in any way, such as a tone that
  // tone_style places on another letter.
  if (Composer::with_raw(m, o, keys).result(false).text != word) return std::nullopt;
  return keys;
}

std::vector<TypedPiece> typed_pieces(std::string_view text, const InputMethodSpec& m,
                                     const ComposeOptions& o) {
  std::vector<TypedPiece> pieces;
  std::string word;
  // Flushes the pending word with its rebuilt keys, before each character between words and once
  // more at the end.
  const auto end_word = [&] {
    if (word.empty()) return;
    std::optional<std::u32string> keys = rebuild(word, m, o);
    pieces.push_back({std::move(word), true, std::move(keys), 0});
    word.clear();
  };
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const std::optional<char32_t> c = next_char(text, at);
    // Dropped bytes do not end a word, so the letters on both sides join into one.
    if (!c) continue;
    const auto u = static_cast<UChar32>(*c);
    // u_isalpha and combining marks decide what joins a word, not is_word_letter.
    if (u_isalpha(u) || u_getCombiningClass(u) != 0) {
      word.append(text, start, at - start);
      continue;
    }
    end_word();
    pieces.push_back({std::string(text.substr(start, at - start)), false, std::nullopt, *c});
  }
  end_word();
  return pieces;
}

}  // namespace lumaret::core
