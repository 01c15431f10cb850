// The composer's steps: one key applied to the letters of a word, and the text a state shows.
#include "lumaret/core/step.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "lumaret/core/text.h"
#include "lumaret/core/transform.h"
#include "lumaret/syllable/syllable.h"

namespace lumaret::core {

using namespace std::string_view_literals;
namespace {

using syllable::check_with;
using syllable::compose_char;
using syllable::is_vowel;
using syllable::MarkedBase;
using syllable::parse;

void append(WordState& s, char32_t key) {
  s.letters.push_back(Letter::literal(key));
}

void accept(WordState& s) {
  s.transformed = true;
}

bool is_qu(const Letters& letters) {
  return letters.size() == 2 && letters[0].base == U'q' && letters[1].base == U'u';
}

std::optional<Tone> tone_of_key(const InputMethodSpec& m, char32_t k) {
  for (const ToneKey& t : m.tone_keys) {
    if (t.key == k) return t.tone;
  }
  return std::nullopt;
}

const MarkKey* mark_entry(const InputMethodSpec& m, char32_t k) {
  for (const MarkKey& e : m.mark_keys) {
    if (e.key == k) return &e;
  }
  return nullptr;
}

const LetterKey* letter_entry(std::span<const LetterKey> table, char32_t key) {
  for (const LetterKey& e : table) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

ClusterSpan span_of(const syllable::Syllable& syl) {
  return {syl.onset_len, syl.onset_len + syl.nucleus.size()};
}

// One way a mark key can apply: a single letter, or the u and o of a pair at once.
struct Candidate {
  struct Item {
    std::uint8_t index;
    Mark mark;
    friend bool operator==(const Item&, const Item&) = default;
  };
  FixedVector<Item, 2> items;
  bool pair = false;

  friend bool operator==(const Candidate& a, const Candidate& b) {
    if (a.items.size() != b.items.size()) return false;
    return std::equal(a.items.begin(), a.items.end(), b.items.begin());
  }
};

// A nucleus holds at most the 24 stepped letters: 23 pairs, and singles from at most three rules plus a
// stroke.
using Candidates = FixedVector<Candidate, 128>;

Candidate single(std::size_t index, Mark mark) {
  Candidate c;
  c.items.push_back({static_cast<std::uint8_t>(index), mark});
  return c;
}

Candidates candidates(const Letters& letters, ClusterSpan span, const MarkKey& entry) {
  Candidates all;  // the pairs first, then the single letters
  FixedVector<Candidate::Item, Candidates::capacity()> singles;
  for (const MarkRule& rule : entry.rules) {
    if (rule.mark == Mark::Stroke) {
      if (letters.empty()) continue;
      if (letters[0].base == U'd' && span.start < span.end) {
        singles.push_back({0, Mark::Stroke});
      } else if (letters.back().base == U'd') {
        singles.push_back({static_cast<std::uint8_t>(letters.size() - 1), Mark::Stroke});
      }
    } else if (rule.pair) {
      for (std::size_t i = span.start; i + 1 < span.end; ++i) {
        if (letters[i].base == U'u' && letters[i + 1].base == U'o') {
          Candidate c;
          c.pair = true;
          c.items.push_back({static_cast<std::uint8_t>(i), Mark::Horn});
          c.items.push_back({static_cast<std::uint8_t>(i + 1), Mark::Horn});
          if (!all.contains(c)) all.push_back(c);
        }
      }
    } else {
      for (std::size_t i = span.start; i < span.end; ++i) {
        if (rule.targets.find(letters[i].base) != std::u32string_view::npos) {
          singles.push_back({static_cast<std::uint8_t>(i), rule.mark});
        }
      }
    }
  }
  // Later letters first, the order of the rules kept among equals: an insertion sort, as std::stable_sort
  // would take a buffer from the heap for these few items.
  for (std::size_t i = 1; i < singles.size(); ++i) {
    const Candidate::Item item = singles[i];
    std::size_t j = i;
    for (; j > 0 && singles[j - 1].index < item.index; --j)
      singles[j] = singles[j - 1];
    singles[j] = item;
  }
  for (const Candidate::Item& item : singles) {
    const Candidate c = single(item.index, item.mark);
    if (!all.contains(c)) all.push_back(c);
  }
  return all;
}

bool is_applied(const Letters& letters, const Candidate& c) {
  return std::all_of(c.items.begin(), c.items.end(),
                     [&](const Candidate::Item& it) { return letters[it.index].mark == it.mark; });
}

// After these onsets a horned "uo" that ends the word is written uơ (thuở, huơ, quở).
bool onset_keeps_plain_u(std::u32string_view onset) {
  return onset.empty() || onset == U"c"sv || onset == U"h"sv || onset == U"k"sv || onset == U"kh"sv ||
         onset == U"qu"sv || onset == U"th"sv;
}

// Puts the candidate's marks on the letters; true when it stays (free stroke or accepted spelling).
// `onset` is the word's onset before the key: marks never change it.
bool try_candidate(WordState& s, const Candidate& c, std::u32string_view onset, const ComposeOptions& o) {
  struct Saved {
    std::optional<Mark> mark;
    bool horn_o_only;
  };
  std::array<Saved, 2> saved{};
  for (std::size_t j = 0; j < c.items.size(); ++j) {
    const Letter& l = s.letters[c.items[j].index];
    saved[j] = {l.mark, l.horn_o_only};
  }

  bool free_stroke = false;
  for (const Candidate::Item& it : c.items) {
    Letter& l = s.letters[it.index];
    if (c.pair && l.base == U'u' && l.mark != it.mark) l.horn_o_only = onset_keeps_plain_u(onset);
    l.mark = it.mark;
    if (it.mark == Mark::Stroke && !s.free_stroke) {
      const std::size_t i = it.index;
      const bool alone = i > 0 ? !is_vowel(s.letters[i - 1].base)
                               : std::none_of(s.letters.begin() + 1, s.letters.end(),
                                              [](const Letter& x) { return is_vowel(x.base); });
      if (alone) {
        s.free_stroke = true;
        s.stroke_index = static_cast<std::uint8_t>(i);
        free_stroke = true;
      }
    }
  }
  if (free_stroke || !o.spell_check) return true;
  if (check_with(toneless_lower(s.letters).view(), s.tone, o.allow_coda_k) != Status::Invalid) return true;

  for (std::size_t j = 0; j < c.items.size(); ++j) {
    Letter& l = s.letters[c.items[j].index];
    l.mark = saved[j].mark;
    l.horn_o_only = saved[j].horn_o_only;
  }
  return false;
}

// A repeated mark key takes its mark back and becomes a letter.
void undo(WordState& s, const Candidate& a, char32_t key, char32_t k) {
  if (a.pair) {
    const Letter& u = s.letters[a.items[0].index];
    if (u.horn_o_only && a.items[1].index + 1u == s.letters.size()) {
      s.letters[a.items[0].index].horn_o_only = false;  // uơ becomes ươ
      return;
    }
  }
  s.undone = true;
  s.last_undo_key = k;
  if (!s.undone_keys.contains(k)) s.undone_keys.push_back(k);

  if (!a.pair) {
    const std::size_t i = a.items[0].index;
    Letter& l = s.letters[i];
    if (l.from_shortcut) {
      l.base = k;
      l.from_shortcut = false;
      l.horn_o_only = false;
      l.mark.reset();
      s.literal = true;
      if (i + 1 != s.letters.size()) append(s, key);
      return;
    }
  }
  for (const Candidate::Item& it : a.items)
    s.letters[it.index].mark.reset();
  append(s, key);
}

// Mark keys: true when the key was used up here, false when it goes on as an ordinary key.
bool apply_mark_key(WordState& s, const syllable::Syllable& before, const MarkKey& entry, char32_t key,
                    char32_t k, const ComposeOptions& o) {
  const Candidates all = candidates(s.letters, span_of(before), entry);
  const Candidate* first_applied = nullptr;
  for (const Candidate& c : all) {
    if (is_applied(s.letters, c)) {
      if (first_applied == nullptr) first_applied = &c;
      continue;
    }
    if (try_candidate(s, c, before.onset, o)) {
      accept(s);
      return true;
    }
  }
  if (first_applied == nullptr) return false;
  undo(s, *first_applied, key, k);
  return true;
}

// The repeated key that undid a mark or tone still stands doubled (or tripled) in the keys.
bool ends_doubled(std::u32string_view raw, char32_t undo_key) {
  const char32_t k = simple_lower(undo_key);
  std::size_t run = 0;
  for (char32_t key : raw) {
    run = simple_lower(key) == k ? run + 1 : 0;
    if (run >= 3) return true;
  }
  return run >= 2;
}

bool ends_with_horned_uo(std::u32string_view word) {
  return word.ends_with(U"ươ"sv) || word.ends_with(U"uơ"sv);
}

// The mark a letter shows: ưo shows as ươ, and thuở's u drops its horn.
std::optional<Mark> shown_mark(const Letters& letters, std::size_t j) {
  const Letter& l = letters[j];
  if (l.base == U'o' && !l.mark && j > 0 && letters[j - 1].base == U'u' &&
      letters[j - 1].mark == Mark::Horn) {
    return Mark::Horn;
  }
  if (l.horn_o_only && j + 2 == letters.size() && l.base == U'u' && l.mark == Mark::Horn &&
      letters[j + 1].base == U'o' && (!letters[j + 1].mark || letters[j + 1].mark == Mark::Horn)) {
    return std::nullopt;
  }
  return l.mark;
}

// The toneless lowercase word written into `buf`, which needs no clearing first.
std::u32string_view write_toneless(const Letters& letters, std::array<char32_t, MAX_LETTERS>& buf) {
  for (std::size_t j = 0; j < letters.size(); ++j)
    buf[j] = compose_char(letters[j].base, shown_mark(letters, j), Tone::Level, false);
  return {buf.data(), letters.size()};
}

}  // namespace

Letter Letter::literal(char32_t key) {
  Letter l;
  l.base = simple_lower(key);
  l.upper = l.base != key;
  return l;
}

Display display(const Letters& letters) {
  Display items;
  for (std::size_t j = 0; j < letters.size(); ++j)
    items.push_back({letters[j].base, shown_mark(letters, j), letters[j].upper});
  return items;
}

WordText toneless_lower(const Letters& letters) {
  WordText word;
  for (std::size_t j = 0; j < letters.size(); ++j)
    word.push_back(compose_char(letters[j].base, shown_mark(letters, j), Tone::Level, false));
  return word;
}

ClusterSpan cluster_span(const Letters& letters) {
  const WordText word = toneless_lower(letters);
  return span_of(parse(word.view()));
}

Status status(const Letters& letters, Tone tone, bool allow_coda_k) {
  return check_with(toneless_lower(letters).view(), tone, allow_coda_k);
}

void step(WordState& s, char32_t key, const InputMethodSpec& m, const ComposeOptions& o) {
  const char32_t k = simple_lower(key);
  const std::optional<char32_t> prev = s.prev_key;
  s.prev_key = k;

  if (s.literal || s.undone_keys.contains(k)) return append(s, key);

  // The word before this key, rendered and parsed once for the rules below that read it: only the
  // method's tone, mark and tone-removing keys do.
  const std::optional<Tone> t = tone_of_key(m, k);
  const MarkKey* const entry = mark_entry(m, k);
  std::array<char32_t, MAX_LETTERS> buf;
  std::u32string_view word;
  syllable::Syllable syl;
  bool has_vowel = false;
  if (t || entry != nullptr || k == m.remove_tone_key) {
    word = write_toneless(s.letters, buf);
    syl = parse(word);
    const ClusterSpan span = span_of(syl);
    has_vowel = span.start < span.end || is_qu(s.letters);
  }

  if (o.quick_telex && s.letters.size() == 1 && !s.transformed) {
    const Letter only = s.letters[0];
    const std::optional<char32_t> second = quick_telex(k);
    if (only.base == k && !only.mark && second) {
      const bool key_upper = Letter::literal(key).upper;
      s.letters.clear();
      s.letters.push_back({.base = k, .upper = only.upper, .mark = std::nullopt});
      s.letters.push_back({.base = *second, .upper = only.upper && key_upper, .mark = std::nullopt});
      return accept(s);
    }
  }

  if (t && has_vowel) {
    if (*t != s.tone) {
      if (!o.spell_check || (syllable::tone_allowed_with(word, *t, o.allow_coda_k) &&
                             check_with(word, syl, *t, o.allow_coda_k) != Status::Invalid)) {
        s.tone = *t;
        return accept(s);
      }
      return append(s, key);  // the tone cannot stand here: the key is a letter
    }
    if (prev == k) {
      s.tone = Tone::Level;
      s.undone = true;
      s.literal = true;
      s.last_undo_key = k;
      return append(s, key);
    }
    return;  // the word already has this tone
  }

  if (k == m.remove_tone_key && has_vowel) {
    if (s.tone != Tone::Level) {
      s.tone = Tone::Level;
      return;
    }
    if (s.transformed) {
      for (Letter& l : s.letters) {
        if (l.mark != Mark::Stroke) l.mark.reset();
      }
      return;
    }
  }

  if (entry != nullptr) {
    if (apply_mark_key(s, syl, *entry, key, k, o)) return;
  }

  if (o.bracket_keys) {
    if (const LetterKey* e = letter_entry(m.bracket_letters, key)) {
      s.letters.push_back({.base = e->base, .from_shortcut = true, .mark = e->mark});
      return accept(s);
    }
  }
  if (o.w_as_u) {
    if (const LetterKey* e = letter_entry(m.w_letters, k)) {
      Letters with = s.letters;
      with.push_back({.base = e->base, .upper = key != k, .from_shortcut = true, .mark = e->mark});
      if (!o.spell_check || status(with, s.tone, o.allow_coda_k) != Status::Invalid) {
        s.letters = with;
        return accept(s);
      }
    }
  }
  append(s, key);
}

TransformResult result(const WordState& s, std::u32string_view raw, const ComposeOptions& o,
                       bool at_word_end) {
  // Each letter is written once from the constant table; the tone goes on one letter afterwards.
  const Letters& letters = s.letters;
  const std::size_t n = letters.size();
  std::array<char32_t, MAX_LETTERS> toneless_buf;
  std::array<char32_t, MAX_LETTERS> shown;
  for (std::size_t j = 0; j < n; ++j) {
    const std::optional<Mark> mark = shown_mark(letters, j);
    toneless_buf[j] = compose_char(letters[j].base, mark, Tone::Level, false);
    shown[j] = compose_char(letters[j].base, mark, Tone::Level, letters[j].upper);
  }
  const std::u32string_view toneless(toneless_buf.data(), n);
  const syllable::Syllable syl = parse(toneless);
  if (s.tone != Tone::Level) {
    FixedVector<MarkedBase, MAX_LETTERS> marked;
    for (std::size_t j = 0; j < n; ++j)
      marked.push_back({letters[j].base, shown_mark(letters, j)});
    if (const std::optional<std::size_t> at = syllable::tone_position(marked, syl, o.tone_style)) {
      shown[*at] = compose_char(letters[*at].base, marked[*at].mark, s.tone, letters[*at].upper);
    }
  }
  std::string text = to_utf8(std::u32string_view(shown.data(), n));

  Status st = check_with(toneless, syl, s.tone, o.allow_coda_k);
  if (at_word_end && st == Status::Valid && syllable::is_stop_coda(syl.coda, o.allow_coda_k) &&
      s.tone != Tone::Sac && s.tone != Tone::Nang) {
    st = Status::Invalid;  // cac, hoc: a stop needs sắc or nặng to end a word
  }

  if (!o.spell_check || !s.transformed) return {std::move(text), {}, false, st};

  const bool doubled = s.undone && s.last_undo_key && ends_doubled(raw, *s.last_undo_key);
  const bool open = at_word_end && st == Status::Incomplete && !syl.onset.empty() && !syl.nucleus.empty() &&
                    !ends_with_horned_uo(toneless);
  bool restore = !doubled && (st == Status::Invalid || open);
  if (s.free_stroke && std::none_of(s.letters.begin() + s.stroke_index + 1, s.letters.end(),
                                    [](const Letter& l) { return is_vowel(l.base); })) {
    restore = false;  // a standalone đ (đc, đt) stays
  }

  if (s.undone && s.literal && !text.empty()) return {text, text, false, st};
  if (restore) return {to_utf8(raw), {}, true, st};
  return {std::move(text), {}, false, st};
}

}  // namespace lumaret::core
