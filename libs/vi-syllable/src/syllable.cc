/*
 * Splits a word into onset, vowel run and trailing letters, and builds, on the first call to
 * tables(), the lookup sets derived from the onset, nucleus and coda lists. Onsets and codas are
 * stored as all their prefixes. Nucleus prefixes also go in through relax, which adds every
 * spelling with some marked vowels written plain. coda_nuclei maps each coda prefix to the nuclei
 * that may stand before it; coda_nuclei_k is the same map with a "k" entry added.
 */
#include "lumaret/syllable/syllable.h"

#include <array>

#include "lumaret/syllable/letters.h"

namespace lumaret::syllable {

const std::u32string_view ONSETS[27] = {
    U"ngh", U"ng", U"nh", U"gh", U"kh", U"ph", U"th", U"tr", U"ch", U"b", U"c", U"d",  U"đ",  U"g",
    U"h",   U"k",  U"l",  U"m",  U"n",  U"p",  U"r",  U"s",  U"t",  U"v", U"x", U"gi", U"qu",
};

const std::u32string_view OPEN_NUCLEI[45] = {
    U"a",   U"e",   U"ê",   U"i",   U"o",   U"ô",   U"ơ",   U"u",   U"ư",   U"y",    //
    U"ai",  U"ao",  U"au",  U"ay",  U"âu",  U"ây",  U"eo",  U"êu",  U"ia",  U"iu",   //
    U"oa",  U"oe",  U"oi",  U"ôi",  U"ơi",  U"ua",  U"uê",  U"ui",  U"uy",  U"ưa",   //
    U"ưi",  U"ưu",  U"uơ",                                                           //
    U"iêu", U"yêu", U"oai", U"oay", U"oao", U"oeo", U"uây", U"uôi", U"ươi", U"ươu",  //
    U"uya", U"uyu",
};

const std::u32string_view CLOSED_NUCLEI[23] = {
    U"a",   U"ă",  U"â",  U"e",  U"ê",  U"i",  U"o",  U"ô",  U"ơ",  U"u",  U"ư",   //
    U"oa",  U"oă", U"oe", U"uâ", U"uê", U"uy", U"iê", U"yê", U"uô", U"ươ", U"oo",  //
    U"uyê",
};

const std::u32string_view CODAS[8] = {U"c", U"ch", U"m", U"n", U"ng", U"nh", U"p", U"t"};

namespace {

constexpr std::array<std::u32string_view, 6> CH_NH_NUCLEI = {U"a", U"ê", U"i", U"oa", U"uê", U"uy"};

constexpr char32_t unmarked(char32_t c) {
  switch (c) {
    case U'â':
    case U'ă':
      return U'a';
    case U'ê':
      return U'e';
    case U'ô':
    case U'ơ':
      return U'o';
    case U'ư':
      return U'u';
    default:
      return c;
  }
}

// The onset's length, by its first letters: gi before a vowel, qu, ngh, the two-letter onsets, then one
// consonant.
std::size_t onset_length(std::u32string_view w) {
  if (w.empty()) return 0;
  const char32_t a = w[0];
  const char32_t b = w.size() > 1 ? w[1] : 0;
  switch (a) {
    case U'g':
      // gi counts as a two-letter onset only when a third letter that is_vowel accepts follows; a
      // bare "gi" gives 1, so its i stays in the nucleus. gh gives 2.
      return (b == U'i' && w.size() > 2 && is_vowel(w[2])) || b == U'h' ? 2 : 1;
    case U'q':
      // A q without a following u gives 0, so parse leaves the q at the start of the rest.
      return b == U'u' ? 2 : 0;
    case U'n':
      if (b == U'g') return w.size() > 2 && w[2] == U'h' ? 3 : 2;
      return b == U'h' ? 2 : 1;
    case U'k':
    case U'p':
    case U'c':
      return b == U'h' ? 2 : 1;
    case U't':
      return b == U'h' || b == U'r' ? 2 : 1;
    case U'b':
    case U'd':
    case U'đ':
    case U'h':
    case U'l':
    case U'm':
    case U'r':
    case U's':
    case U'v':
    case U'x':
      return 1;
    default:
      // Vowels and any other letter give 0: the word has no onset.
      return 0;
  }
}

Tables build_tables() {
  Tables t;
  for (std::u32string_view onset : ONSETS) {
    for (std::u32string& p : prefixes(onset))
      t.onset_prefixes.insert(std::move(p));
  }
  t.open_nuclei.insert(std::begin(OPEN_NUCLEI), std::end(OPEN_NUCLEI));
  t.closed_nuclei.insert(std::begin(CLOSED_NUCLEI), std::end(CLOSED_NUCLEI));
  t.ch_nh_nuclei.insert(CH_NH_NUCLEI.begin(), CH_NH_NUCLEI.end());

  // Each prefix is added in all its relaxed spellings; for example, the prefix "uô" adds both "uô"
  // and "uo".
  const auto add_nucleus_prefixes = [&](std::u32string_view nucleus) {
    for (const std::u32string& p : prefixes(nucleus))
      t.nucleus_prefixes.merge(relax(p));
  };
  for (std::u32string_view n : OPEN_NUCLEI)
    add_nucleus_prefixes(n);
  for (std::u32string_view n : CLOSED_NUCLEI)
    add_nucleus_prefixes(n);

  for (std::u32string_view coda : CODAS) {
    const bool ch_nh = coda == U"ch" || coda == U"nh";
    for (std::u32string_view nucleus : CLOSED_NUCLEI) {
      // The ch and nh keys hold only the six CH_NH_NUCLEI. The shorter keys "c" and "n" still get
      // every closed nucleus, because the codas c and n also reach them.
      if (ch_nh && !t.ch_nh_nuclei.contains(nucleus)) continue;
      const std::set<std::u32string> forms = relax(nucleus);
      for (const std::u32string& p : prefixes(coda))
        t.coda_nuclei[p].insert(forms.begin(), forms.end());
    }
  }

  // No coda in CODAS starts with k, so coda_nuclei has no "k" key. Only this copy gets one,
  // holding every closed nucleus in its relaxed forms.
  t.coda_nuclei_k = t.coda_nuclei;
  StringSet& k = t.coda_nuclei_k[U"k"];
  for (std::u32string_view nucleus : CLOSED_NUCLEI)
    k.merge(relax(nucleus));
  return t;
}

}  // namespace

Syllable parse(std::u32string_view word) {
  Syllable s;
  s.onset = word.substr(0, onset_length(word));
  s.onset_len = static_cast<std::uint32_t>(s.onset.size());
  const std::u32string_view rest = word.substr(s.onset.size());
  // The nucleus is the vowel run that follows the onset. Everything after that run, including any
  // later vowel, goes to the coda. For example, "hoang" gives onset h, nucleus oa and coda ng.
  std::size_t n = 0;
  while (n < rest.size() && is_vowel(rest[n]))
    ++n;
  s.nucleus = rest.substr(0, n);
  s.coda = rest.substr(n);
  return s;
}

std::vector<std::u32string> prefixes(std::u32string_view s) {
  std::vector<std::u32string> out;
  out.reserve(s.size());
  for (std::size_t len = 1; len <= s.size(); ++len)
    out.emplace_back(s.substr(0, len));
  return out;
}

std::set<std::u32string> relax(std::u32string_view s) {
  // The set starts as one empty form, and each marked letter doubles the forms, so n marked
  // letters give up to 2^n spellings. An empty input returns a set holding only the empty string.
  std::set<std::u32string> forms = {std::u32string()};
  for (char32_t c : s) {
    const char32_t plain = unmarked(c);
    std::set<std::u32string> next;
    for (const std::u32string& form : forms) {
      next.insert(form + c);
      if (plain != c) next.insert(form + plain);
    }
    forms = std::move(next);
  }
  return forms;
}

const Tables& tables() {
  // Built once, on the first call; C++ makes the initialisation of a function-local static
  // thread-safe.
  static const Tables instance = build_tables();
  return instance;
}

}  // namespace lumaret::syllable
