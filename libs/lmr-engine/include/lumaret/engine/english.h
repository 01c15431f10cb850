// English words typed with a Vietnamese typing method: at the word end, a word whose keys spell an English
// word is given back as typed unless what the keys composed is a Vietnamese word. A Vietnamese word always
// wins, however rare: how often a word occurs in the Vietnamese text at hand tells common everyday words
// (bún, rét, môn) from rare ones (tét) too poorly to let an English word take their keys.
// The data is built into the program (scripts/make-english-data): English words with how common each is,
// and the Vietnamese words.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumaret::engine {

// How common an English word is: the size of the smallest word list it is in, 10 for the most common words,
// then 20, 35, 40 and 50; nothing when it is in none. The word must be lowercase a-z.
std::optional<std::uint8_t> english_word_size(std::string_view word);

// Whether a syllable (lowercase, normalisation form C, either tone style) is a Vietnamese word: one of the
// spelling dictionary, or a name or loan met in Vietnamese text.
bool is_vietnamese_word(std::string_view syllable);

// Whether a word typed as `keys` that composed `composed` (UTF-8) should end as the keys instead: the keys
// spell an English word and `composed` is no Vietnamese word: a misspelling (or a doubled key that undid a
// mark: coffee -> cofee), or, for the most common English words, a syllable nobody writes (door -> dổ). Only
// the case forms of a word that a writer uses count: all lowercase, a capital first letter, all capitals.
// `composed` is compared in lowercase, normalisation form C.
bool restores_as_english(std::u32string_view keys, std::string_view composed);

}  // namespace lumaret::engine
