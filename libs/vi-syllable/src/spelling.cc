/*
 * Classifies a toneless lowercase word as a valid syllable, one further typing can still complete,
 * or one it never can. The string tables from tables() are re-encoded once into bitsets indexed by
 * small integer codes. Each check turns the parsed nucleus, or the whole word when there is none,
 * into a code and tests single bits. A stop coda refuses huyền, hỏi and ngã, both here and in
 * tone_allowed_with.
 */
#include "lumaret/syllable/spelling.h"

#include <array>
#include <bitset>
#include <cstdlib>
#include <optional>

#include "lumaret/syllable/syllable.h"

namespace lumaret::syllable {

using namespace std::string_view_literals;
namespace {

// The order matches coda_id's numbering: c is 0 through t at 7, with k taking 8.
constexpr std::array<std::u32string_view, 8> CODA_LIST = {U"c", U"ch", U"m", U"n", U"ng", U"nh", U"p", U"t"};
constexpr std::array<std::u32string_view, 4> STOP_CODAS = {U"c", U"ch", U"p", U"t"};

bool is_coda(std::u32string_view coda, bool allow_coda_k) {
  if (allow_coda_k && coda == U"k"sv) return true;
  for (std::u32string_view c : CODA_LIST) {
    if (c == coda) return true;
  }
  return false;
}

// Anything else, such as an uppercase or tone-marked letter or a digit, makes check_with answer
// Invalid.
bool is_letter(char32_t c) {
  return (c >= U'a' && c <= U'z') || c == U'đ' || is_vowel(c);
}

// e, ê, i and y take the "soft" spellings of k, gh and ngh.
bool is_soft(char32_t c) {
  return c == U'e' || c == U'ê' || c == U'i' || c == U'y';
}

bool tone_refused_by_stop(Tone tone) {
  return tone == Tone::Huyen || tone == Tone::Hoi || tone == Tone::Nga;
}

// first is the nucleus's first letter: gh and ngh need e, ê, i or y after them, ng and c refuse
// those, k needs them, g refuses e and ê, qu refuses u and ư.
bool breaks_onset_rule(std::u32string_view onset, char32_t first) {
  const bool soft = is_soft(first);
  if ((onset == U"ngh"sv || onset == U"gh"sv) && !soft) return true;
  if (onset == U"ng"sv && soft) return true;
  if (onset == U"c"sv && soft) return true;
  if (onset == U"k"sv && !soft) return true;
  if (onset == U"g"sv && (first == U'e' || first == U'ê')) return true;
  if (onset == U"qu"sv && (first == U'u' || first == U'ư')) return true;
  return false;
}

// The spelling sets by small integer codes instead of strings: a nucleus of at most three vowels is one
// number below 4096 (four bits a vowel), an onset prefix of at most three consonants one below 32768 (five
// bits a letter), a coda one of nine ids. A word the sets hold always fits its code.
constexpr std::size_t NUCLEUS_CODES = 1u << 12;
// Letter ids run 1..26 for a..z and 27 for đ, never 0, so prefixes of different lengths never
// share a code: "ng" is 14 | 7 << 5 = 238.
constexpr std::size_t ONSET_CODES = 1u << 15;
constexpr std::size_t CODA_IDS = 9;  // c ch m n ng nh p t, then k

// Ids 1..12 fit four bits; 0 marks a non-vowel and makes nucleus_code give nothing.
int vowel_id(char32_t c) {
  switch (c) {
    case U'a':
      return 1;
    case U'ă':
      return 2;
    case U'â':
      return 3;
    case U'e':
      return 4;
    case U'ê':
      return 5;
    case U'i':
      return 6;
    case U'o':
      return 7;
    case U'ô':
      return 8;
    case U'ơ':
      return 9;
    case U'u':
      return 10;
    case U'ư':
      return 11;
    case U'y':
      return 12;
    default:
      return 0;
  }
}

// The code of a nucleus; nothing for one longer than any the sets hold.
std::optional<std::size_t> nucleus_code(std::u32string_view n) {
  if (n.empty() || n.size() > 3) return std::nullopt;
  std::size_t code = 0;
  for (std::size_t i = 0; i < n.size(); ++i) {
    const int id = vowel_id(n[i]);
    if (id == 0) return std::nullopt;
    // Vowel i fills bits 4i..4i+3: "oa" is 7 | 1 << 4 = 23.
    code |= static_cast<std::size_t>(id) << (4 * i);
  }
  return code;
}

std::optional<std::size_t> onset_code(std::u32string_view w) {
  if (w.empty() || w.size() > 3) return std::nullopt;
  std::size_t code = 0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    std::size_t id = 0;
    if (w[i] >= U'a' && w[i] <= U'z') {
      id = static_cast<std::size_t>(w[i] - U'a') + 1;
    } else if (w[i] == U'đ') {
      id = 27;
    } else {
      return std::nullopt;
    }
    code |= id << (5 * i);
  }
  return code;
}

std::optional<std::size_t> coda_id(std::u32string_view coda) {
  if (coda.size() == 1) {
    switch (coda[0]) {
      case U'c':
        return 0;
      case U'm':
        return 2;
      case U'n':
        return 3;
      case U'p':
        return 6;
      case U't':
        return 7;
      case U'k':
        return 8;
      default:
        return std::nullopt;
    }
  }
  if (coda == U"ch"sv) return 1;
  if (coda == U"ng"sv) return 4;
  if (coda == U"nh"sv) return 5;
  return std::nullopt;
}

using NucleusSet = std::bitset<NUCLEUS_CODES>;

struct CodedTables {
  std::bitset<ONSET_CODES> onset_prefixes;
  NucleusSet open_nuclei;
  NucleusSet closed_nuclei;
  NucleusSet ch_nh_nuclei;
  NucleusSet nucleus_prefixes;
  std::array<NucleusSet, CODA_IDS> coda_nuclei;
  std::array<NucleusSet, CODA_IDS> coda_nuclei_k;
};

// An inventory entry without a code ends the process, so every entry is guaranteed its bit.
NucleusSet coded(const StringSet& set) {
  NucleusSet bits;
  for (const std::u32string& n : set) {
    const std::optional<std::size_t> code = nucleus_code(n);
    if (!code) std::abort();  // the inventory holds a nucleus no code can name
    bits.set(*code);
  }
  return bits;
}

std::array<NucleusSet, CODA_IDS> coded(const StringSetMap& map) {
  std::array<NucleusSet, CODA_IDS> sets{};
  for (const auto& [coda, nuclei] : map) {
    const std::optional<std::size_t> id = coda_id(coda);
    if (!id) std::abort();
    sets[*id] = coded(nuclei);
  }
  return sets;
}

CodedTables build_coded() {
  const Tables& t = tables();
  CodedTables c;
  for (const std::u32string& p : t.onset_prefixes) {
    const std::optional<std::size_t> code = onset_code(p);
    if (!code) std::abort();
    c.onset_prefixes.set(*code);
  }
  c.open_nuclei = coded(t.open_nuclei);
  c.closed_nuclei = coded(t.closed_nuclei);
  c.ch_nh_nuclei = coded(t.ch_nh_nuclei);
  c.nucleus_prefixes = coded(t.nucleus_prefixes);
  c.coda_nuclei = coded(t.coda_nuclei);
  c.coda_nuclei_k = coded(t.coda_nuclei_k);
  return c;
}

// Built from tables() on first call; the local static is initialised once even with concurrent
// first callers.
const CodedTables& coded_tables() {
  static const CodedTables instance = build_coded();
  return instance;
}

// A missing code, such as for a nucleus of four vowels, is in no set.
bool holds(const NucleusSet& set, std::optional<std::size_t> code) {
  return code && set.test(*code);
}

}  // namespace

bool is_stop_coda(std::u32string_view coda, bool allow_coda_k) {
  if (allow_coda_k && coda == U"k"sv) return true;
  for (std::u32string_view c : STOP_CODAS) {
    if (c == coda) return true;
  }
  return false;
}

Status check_with(std::u32string_view word, Tone tone, bool allow_coda_k) {
  return check_with(word, parse(word), tone, allow_coda_k);
}

Status check_with(std::u32string_view word, const Syllable& syl, Tone tone, bool allow_coda_k) {
  if (word.empty()) return Status::Incomplete;
  for (char32_t c : word) {
    if (!is_letter(c)) return Status::Invalid;
  }
  const CodedTables& t = coded_tables();

  if (syl.nucleus.empty()) {
    // With no nucleus but letters after it, the whole word must be a known onset prefix of at most
    // three letters to stay Incomplete.
    if (syl.coda.empty()) return Status::Incomplete;
    const std::optional<std::size_t> code = onset_code(word);
    return code && t.onset_prefixes.test(*code) ? Status::Incomplete : Status::Invalid;
  }
  // A vowel after the nucleus starts a second vowel group, which no syllable has.
  for (char32_t c : syl.coda) {
    if (is_vowel(c)) return Status::Invalid;
  }

  // "quy" is onset "qu" with nucleus "uy": the u of the onset is part of the vowel group.
  std::array<char32_t, 33> joined;
  std::u32string_view n = syl.nucleus;
  // For "quy" the nucleus "y" is looked up as "uy"; the buffer is used only when the nucleus plus
  // the u fits.
  if (syl.onset == U"qu"sv && n.front() == U'y' && n.size() < joined.size()) {
    joined[0] = U'u';
    n.copy(joined.data() + 1, n.size());
    n = std::u32string_view(joined.data(), n.size() + 1);
  }

  // The rule reads the parsed nucleus, not the joined one, so qu sees y here rather than the u it
  // would refuse.
  if (breaks_onset_rule(syl.onset, syl.nucleus.front())) return Status::Invalid;

  // No code makes every holds below false, so the word ends Invalid.
  const std::optional<std::size_t> code = nucleus_code(n);
  if (!syl.coda.empty()) {
    // A stop coda makes a fitting spelling Invalid under huyền, hỏi or ngã: "hat" with huyền
    // fails.
    const bool stop_refuses = is_stop_coda(syl.coda, allow_coda_k) && tone_refused_by_stop(tone);
    const bool ch_nh = syl.coda == U"ch"sv || syl.coda == U"nh"sv;
    // A complete coda after a closed nucleus is Valid; ch and nh further need the nucleus in
    // ch_nh_nuclei.
    if (is_coda(syl.coda, allow_coda_k) && holds(t.closed_nuclei, code) &&
        (!ch_nh || holds(t.ch_nh_nuclei, code))) {
      return stop_refuses ? Status::Invalid : Status::Valid;
    }
    // Otherwise the coda may start a longer one. These nuclei have marks relaxed, so a vowel still
    // missing its mark counts, and id 8 (k) is consulted only when admitted.
    const std::optional<std::size_t> coda = coda_id(syl.coda);
    if (coda && (*coda < 8 || allow_coda_k) &&
        holds(allow_coda_k ? t.coda_nuclei_k[*coda] : t.coda_nuclei[*coda], code)) {
      return stop_refuses ? Status::Invalid : Status::Incomplete;
    }
    return Status::Invalid;
  }

  // With no coda, an open nucleus is complete and a prefix of some nucleus can still grow.
  if (holds(t.open_nuclei, code)) return Status::Valid;
  if (holds(t.nucleus_prefixes, code)) return Status::Incomplete;
  return Status::Invalid;
}

bool tone_allowed_with(std::u32string_view word, Tone tone, bool allow_coda_k) {
  // Parses the word itself; an empty or non-stop coda allows every tone.
  const Syllable syl = parse(word);
  return !(is_stop_coda(syl.coda, allow_coda_k) && tone_refused_by_stop(tone));
}

}  // namespace lumaret::syllable
