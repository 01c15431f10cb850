// English words typed with a Vietnamese typing method come back as typed at the word end; Vietnamese words
// never do.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "lumaret/core/rules.h"
#include "lumaret/core/transform.h"
#include "lumaret/engine/english.h"
#include "lumaret/testing/fakes.h"

namespace lumaret::engine {
namespace {

using testing::last_actions;
using testing::type;
using testing::World;
using testing::world_ports;

struct Case {
  const char* method;
  const char* keys;  // the word's keys, then its end
  const char* committed;
};

std::string committed(World& world, std::string_view keys) {
  ImeSession session(world_ports(world));
  return last_actions(type(session, keys), 1);
}

class EnglishWords : public ::testing::TestWithParam<Case> {};

TEST_P(EnglishWords, EndAsTyped) {
  const Case& c = GetParam();
  World world;
  world.config.input_method = c.method;
  EXPECT_EQ(committed(world, c.keys), c.committed) << c.method << ": " << c.keys;
}

const Case ENGLISH_CASES[] = {
    // Telex: the keys compose no Vietnamese word.
    {"telex", "door ", "commit \"door \""},
    {"telex", "Door ", "commit \"Door \""},
    {"telex", "DOOR ", "commit \"DOOR \""},
    {"telex", "down ", "commit \"down \""},
    {"telex", "Down ", "commit \"Down \""},
    {"telex", "DOWN ", "commit \"DOWN \""},
    {"telex", "does ", "commit \"does \""},
    {"telex", "goes ", "commit \"goes \""},
    {"telex", "soon ", "commit \"soon \""},
    {"telex", "poor ", "commit \"poor \""},
    {"telex", "use ", "commit \"use \""},
    {"telex", "user ", "commit \"user \""},
    {"telex", "yes ", "commit \"yes \""},
    {"telex", "those ", "commit \"those \""},
    {"telex", "town ", "commit \"town \""},
    {"telex", "seems ", "commit \"seems \""},
    // A doubled key undid a mark: the keys are an English word, the result no Vietnamese one.
    {"telex", "password ", "commit \"password \""},
    {"telex", "Password ", "commit \"Password \""},
    {"telex", "PASSWORD ", "commit \"PASSWORD \""},
    {"telex", "coffee ", "commit \"coffee \""},
    {"telex", "Coffee ", "commit \"Coffee \""},
    {"telex", "press ", "commit \"press \""},
    {"telex", "PRESS ", "commit \"PRESS \""},
    {"telex", "class ", "commit \"class \""},
    {"telex", "pass ", "commit \"pass \""},
    {"telex", "off ", "commit \"off \""},
    {"telex", "error ", "commit \"error \""},
    {"telex", "different ", "commit \"different \""},
    // Every word end: punctuation, Enter.
    {"telex", "door.", "commit \"door.\""},
    {"telex", "door,", "commit \"door,\""},
    {"telex", "door?", "commit \"door?\""},
    {"telex", "door)", "commit \"door)\""},
    {"telex", "door<Enter>", "commit \"door\" fwd"},
    {"telex", "password<Enter>", "commit \"password\" fwd"},
    // Only the case forms people write.
    {"telex", "dOOR ", "commit \"dỔ \""},
    {"telex", "DoOr ", "commit \"Dổ \""},
    // Vietnamese words that the keys of English words compose stay Vietnamese, the rare ones too.
    {"telex", "test ", "commit \"tét \""},
    {"telex", "Test ", "commit \"Tét \""},
    {"telex", "TEST ", "commit \"TÉT \""},
    {"telex", "moon ", "commit \"môn \""},
    {"telex", "burns ", "commit \"bún \""},
    {"telex", "rest ", "commit \"rét \""},
    {"telex", "list ", "commit \"lít \""},
    {"telex", "is ", "commit \"í \""},
    // A syllable spelled correctly that is no dictionary word may be a name (Síp, Cyprus): only the most
    // common English words win over it.
    {"telex", "Sips ", "commit \"Síp \""},
    {"telex", "sips ", "commit \"síp \""},
    {"telex", "as ", "commit \"á \""},
    {"telex", "been ", "commit \"bên \""},
    {"telex", "did ", "commit \"đi \""},
    {"telex", "there ", "commit \"thể \""},
    {"telex", "these ", "commit \"thế \""},
    {"telex", "this ", "commit \"thí \""},
    {"telex", "own ", "commit \"ơn \""},
    {"telex", "six ", "commit \"sĩ \""},
    {"telex", "its ", "commit \"ít \""},
    {"telex", "see ", "commit \"sê \""},
    {"telex", "theme ", "commit \"thêm \""},
    {"telex", "barn ", "commit \"bản \""},
    {"telex", "car ", "commit \"cả \""},
    {"telex", "bans ", "commit \"bán \""},
    {"telex", "an ", "commit \"an \""},
    {"telex", "tin ", "commit \"tin \""},
    {"telex", "to ", "commit \"to \""},
    {"telex", "xin ", "commit \"xin \""},
    {"telex", "em ", "commit \"em \""},
    {"telex", "ban ", "commit \"ban \""},
    // Before a hyphen a word may be the first syllable of a hyphenated Vietnamese word.
    {"telex", "door-", "commit \"dổ-\""},
    // Keys that are no English word keep what they composed.
    {"telex", "vieets ", "commit \"viết \""},
    {"telex", "tesst ", "commit \"test \""},
    // VNI: letters alone compose nothing, so an English word is already as typed; tone digits are no word.
    {"vni", "test ", "commit \"test \""},
    {"vni", "Test ", "commit \"Test \""},
    {"vni", "TEST ", "commit \"TEST \""},
    {"vni", "password ", "commit \"password \""},
    {"vni", "coffee ", "commit \"coffee \""},
    {"vni", "te61t ", "commit \"tết \""},
    // VIQR: only dd composes among letters; the English words it turns into Vietnamese ones stay.
    {"viqr", "test ", "commit \"test \""},
    {"viqr", "TEST ", "commit \"TEST \""},
    {"viqr", "coffee ", "commit \"coffee \""},
    {"viqr", "address ", "commit \"address \""},
    {"viqr", "did ", "commit \"đi \""},
    {"viqr", "dad ", "commit \"đa \""},
};

INSTANTIATE_TEST_SUITE_P(Cases, EnglishWords, ::testing::ValuesIn(ENGLISH_CASES));

TEST(EnglishRestore, SwitchedOffKeepsTheComposedWord) {
  World world;
  world.config.english_restore = false;
  EXPECT_EQ(committed(world, "door "), "commit \"dổ \"");
  EXPECT_EQ(committed(world, "password "), "commit \"pasword \"");
}

TEST(EnglishRestore, ApplicationProfileDecides) {
  World off;
  off.app = "editor";
  off.config.app_profiles["editor"].english_restore = false;
  EXPECT_EQ(committed(off, "door "), "commit \"dổ \"");

  World on;
  on.app = "editor";
  on.config.english_restore = false;
  on.config.app_profiles["editor"].english_restore = true;
  EXPECT_EQ(committed(on, "door "), "commit \"door \"");
}

TEST(EnglishRestore, MacroComesFirst) {
  World world;
  world.config.macros = {{"door", "cửa"}};
  EXPECT_EQ(committed(world, "door "), "commit \"cửa \"");
}

TEST(EnglishRestore, LeavesNoWordToTakeUpAgain) {
  // Like a word the spelling check gave back: what was shown (tét) is not what was committed.
  World world;
  ImeSession session(world_ports(world));
  type(session, "door ");
  EXPECT_FALSE(session.last_word().has_value());
}

TEST(EnglishRestore, WordListLookups) {
  EXPECT_EQ(english_word_size("the"), 10);
  EXPECT_TRUE(english_word_size("password"));
  EXPECT_FALSE(english_word_size("pasword"));
  EXPECT_FALSE(english_word_size(""));
  EXPECT_FALSE(english_word_size("a"));  // one key composes nothing
  EXPECT_FALSE(english_word_size("aa"));
  EXPECT_FALSE(english_word_size("zzzzzz"));
  EXPECT_TRUE(english_word_size("zoo"));
  EXPECT_TRUE(is_vietnamese_word("không"));
  EXPECT_TRUE(is_vietnamese_word("hoà"));  // both tone styles
  EXPECT_TRUE(is_vietnamese_word("hòa"));
  EXPECT_TRUE(is_vietnamese_word("ấn"));
  EXPECT_TRUE(is_vietnamese_word("a"));  // the first and the last entry
  EXPECT_TRUE(is_vietnamese_word("ỷ"));
  EXPECT_FALSE(is_vietnamese_word("dổ"));
  EXPECT_FALSE(is_vietnamese_word("cofee"));
  EXPECT_FALSE(is_vietnamese_word(""));
}

// ---- The Vietnamese benchmark text, typed word by word, comes out unchanged ----

std::string sentences() {
  std::ifstream in(LUMARET_SENTENCES_FILE, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The words of the text: runs of letters and combining marks.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (std::int32_t at = 0; at < static_cast<std::int32_t>(text.size());) {
    const std::int32_t start = at;
    UChar32 c;
    U8_NEXT(text.data(), at, static_cast<std::int32_t>(text.size()), c);
    if (c >= 0 && (u_isalpha(c) || u_getCombiningClass(c) != 0)) {
      word.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

class BenchmarkText : public ::testing::TestWithParam<const char*> {};

// Each word is typed with the keys that type it in the method, then a space; a word no keys type (a
// foreign letter) is typed as it is. Giving English words back must never change what a word comes out
// as, except into the word itself.
TEST_P(BenchmarkText, ComesOutUnchanged) {
  const std::string text = sentences();
  if (text.empty()) GTEST_SKIP() << "no benchmark text at " << LUMARET_SENTENCES_FILE;
  const std::string method = GetParam();
  World on;
  on.config.input_method = method;
  World off = on;
  off.config.english_restore = false;
  ImeSession with(world_ports(on));
  ImeSession without(world_ports(off));
  const core::InputMethodSpec& spec = core::method_by_name(method);
  const core::ComposeOptions opts{.tone_style = core::ToneStyle::New, .spell_check = true};

  // What the keys commit: the session shows no word in place here, so every word ends in commits.
  const auto commits = [](ImeSession& session, std::u32string_view keys) {
    std::string out;
    for (char32_t c : keys) {
      const Action a = session.process_key({Key::character(c)});
      if (const auto* commit = std::get_if<action::Commit>(&a)) out += commit->text;
      if (std::holds_alternative<action::Pass>(a)) out += core::to_utf8(std::u32string_view(&c, 1));
    }
    return out;
  };
  std::size_t typed = 0;
  std::size_t false_restores = 0;
  std::size_t put_right = 0;
  std::size_t unchanged_anyway = 0;
  for (const std::string& original : words_of(text)) {
    const std::string word = out(UnicodeForm::Nfc, original);
    const std::optional<std::u32string> keys = core::rebuild(word, spec, opts);
    const std::u32string k = (keys ? *keys : core::to_chars(word).value_or(U"")) + U" ";
    const std::string got_with = commits(with, k);
    const std::string got_without = commits(without, k);
    ++typed;
    if (got_with == got_without) {
      if (got_with != word + " ") ++unchanged_anyway;
    } else if (got_with == word + " ") {
      ++put_right;
    } else {
      ++false_restores;
      ADD_FAILURE() << word << " given back as English: " << got_with << " (without: " << got_without << ")";
    }
  }
  std::printf(
      "%s: %zu words, %zu false restores, %zu put right by the English words, %zu not typed back "
      "either way\n",
      method.c_str(), typed, false_restores, put_right, unchanged_anyway);
  EXPECT_GT(typed, 10000u);
  EXPECT_EQ(false_restores, 0u);
}

INSTANTIATE_TEST_SUITE_P(Methods, BenchmarkText, ::testing::Values("telex", "vni", "viqr"));

}  // namespace
}  // namespace lumaret::engine
