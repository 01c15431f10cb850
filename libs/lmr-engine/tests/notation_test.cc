// Keys written as text.
#include "lumaret/engine/notation.h"

#include <gtest/gtest.h>

namespace lumaret::engine {
namespace {

// Parses the text and writes each key back in notation between brackets, so one string shows both
// how the text split into keys and how each key writes back. A parse failure becomes "error at N"
// with the error's column, which the cases show counting characters from 1: "ab<Bogus>" fails at 3
// and "việt<" at 5, because ệ counts as one.
std::string round(std::string_view text) {
  auto parsed = parse_keys(text);
  if (const auto* error = std::get_if<NotationError>(&parsed))
    return "error at " + std::to_string(error->column);
  std::string written;
  // Appended piece by piece: "[" + text builds a temporary whose copy g++ 12 at -O2 wrongly suspects of
  // overlapping itself (-Wrestrict).
  for (const KeyInput& k : std::get<std::vector<KeyInput>>(parsed)) {
    written += '[';
    written += to_notation(k);
    written += ']';
  }
  return written;
}

// "<lt>" is the way to write a literal '<', while a '>' outside angle brackets is an ordinary key.
// An unknown name, a '<' left open, a bracketed single letter or an empty "<>" all fail at the '<'
// that opens them.
TEST(Notation, ReadsKeys) {
  const struct {
    const char* text;
    const char* keys;
  } cases[] = {
      {"ab", "[a][b]"},
      {"việt", "[v][i][ệ][t]"},
      {"<BS><Enter><Esc><Tab>", "[<BS>][<Enter>][<Esc>][<Tab>]"},
      {"<Left><Right><Up><Down><Home><End><Del>", "[<Left>][<Right>][<Up>][<Down>][<Home>][<End>][<Del>]"},
      {"<A-,>", "[<A-,>]"},
      {"<C-a><M-x><C-A-Del>", "[<C-a>][<M-x>][<C-A-Del>]"},
      {"<lt>a", "[<lt>][a]"},
      {"<C->>", "[<C->>]"},
      {"<Shift>", "[<Shift>]"},
      {"a>b", "[a][>][b]"},
      {"ab<Bogus>", "error at 3"},
      {"việt<", "error at 5"},
      {"<a>", "error at 1"},
      {"<>", "error at 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(round(c.text), c.keys) << c.text;
}

// The parsed key must be the same value the session receives. "<A-,>" gives one key with alt set
// and the comma as its character, which is the key the scenario Field turns into the Vietnamese
// toggle.
TEST(Notation, KeysAreWhatTheSessionSees) {
  auto parsed = parse_keys("<A-,>");
  const auto& keys = std::get<std::vector<KeyInput>>(parsed);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_TRUE(keys[0].alt);
  EXPECT_EQ(keys[0].key, Key::character(U','));
  EXPECT_EQ(to_string(keys[0].key), "Char(',')");
  EXPECT_EQ(to_string(Key{KeyKind::PageDown, 0}), "PageDown");
}

}  // namespace
}  // namespace lumaret::engine
