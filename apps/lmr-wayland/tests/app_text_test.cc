// What the controller knows of the application's text, and what a character-counting application shows.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lumaret/wayland/app_quirks.h"
#include "lumaret/wayland/app_text.h"

namespace lumaret::wayland {
namespace {

SurroundingState at(std::string text, std::uint32_t cursor, std::uint32_t anchor) {
  return SurroundingState::reported(std::move(text), cursor, anchor);
}

TEST(AppText, EchoesAnswersAndMoves) {
  AppText text;
  // The application's first report, then the same report again: an echo, not news.
  ASSERT_TRUE(text.heard(at("ban", 3, 3)));
  EXPECT_FALSE(text.take(at("ban", 3, 3))) << "nothing known before: no move";
  EXPECT_FALSE(text.heard(at("ban", 3, 3)));
  // Our own commit is predicted; the application's report of it, early or late, is not news.
  ASSERT_TRUE(text.after_commit(" "));
  EXPECT_EQ(text.state(), at("ban ", 4, 4));
  EXPECT_FALSE(text.heard(at("ban", 3, 3)));
  EXPECT_FALSE(text.heard(at("ban ", 4, 4)));
  // A key sent on: the text is out of date until the application answers it.
  text.key_sent();
  EXPECT_TRUE(text.awaiting_answer());
  EXPECT_EQ(text.prefix(), std::nullopt);
  ASSERT_TRUE(text.heard(at("ban \n", 5, 5)));
  EXPECT_FALSE(text.take(at("ban \n", 5, 5))) << "the answer to the key, not a move";
  EXPECT_FALSE(text.awaiting_answer());
  EXPECT_EQ(text.prefix(), "ban \n");
  // The same text with the cursor elsewhere and nothing unanswered: the user moved it.
  ASSERT_TRUE(text.heard(at("ban \n", 0, 0)));
  EXPECT_TRUE(text.take(at("ban \n", 0, 0)));
  // A new field: nothing is known, and keys are not waited for until the field reports.
  text.forget();
  EXPECT_FALSE(text.state().valid);
  text.key_sent();
  EXPECT_FALSE(text.awaiting_answer());
}

// The application reports its states in order. Once it echoed one of our states, the states before it are
// past: the same text again is news (a Backspace after a letter committed as typed gives it back). A key
// held here makes many states before an application that reports one key late echoes the state the key
// before left, and that one is still known then.
TEST(AppText, StatesAreEchoedInOrderAndTheStateAKeyLeftIsKept) {
  AppText text;
  ASSERT_TRUE(text.heard(at("", 0, 0)));
  text.take(at("", 0, 0));
  ASSERT_TRUE(text.after_commit("a"));
  EXPECT_FALSE(text.heard(at("a", 1, 1)));
  EXPECT_TRUE(text.heard(at("", 0, 0))) << "before the echo: the answer to a key";

  AppText held;
  ASSERT_TRUE(held.heard(at("", 0, 0)));
  held.take(at("", 0, 0));
  held.key_pressed();
  for (int i = 0; i < 20; ++i)
    held.after_commit("d");
  held.key_pressed();
  const SurroundingState left = held.state();
  for (int i = 0; i < 40; ++i)
    held.after_commit("n");
  EXPECT_FALSE(held.heard(left)) << "the late echo of the state the held d left";
  EXPECT_FALSE(held.heard(held.state())) << "the newest state";
}

TEST(AppText, PredictsReplacementsOnCharacterEdges) {
  const struct {
    SurroundingState before;
    std::uint32_t delete_bytes;
    std::string text;
    std::optional<SurroundingState> after;  // nothing: no prediction
  } cases[] = {
      {at("xin chào ban", 9, 9), 3, "áo", at("xin cháo ban", 9, 9)},
      {at("ab", 2, 2), 2, "x", at("x", 1, 1)},
      {at("ab", 2, 2), 3, "x", std::nullopt},    // more than stands before the cursor
      {at("chào", 5, 5), 2, "x", std::nullopt},  // inside à
  };
  for (const auto& c : cases) {
    AppText text;
    text.heard(c.before);
    text.take(c.before);
    EXPECT_EQ(text.after_replace(c.delete_bytes, c.text), c.after.has_value()) << c.before.text;
    if (c.after) {
      EXPECT_EQ(text.state(), *c.after) << c.before.text;
    }
  }
}

TEST(CharCountedDeletion, WhatAnApplicationCountingCharactersShows) {
  const struct {
    SurroundingState before;
    std::uint32_t delete_bytes;
    const char* text;
    std::optional<SurroundingState> shown;  // nothing: both readings of the length agree
    const char* cut;
  } cases[] = {
      // "ào" is 3 bytes; 3 characters reach back over the h.
      {at("xin chào bạn", 9, 9), 3, "áo", at("xin cáo bạn", 8, 8), "h"},
      {at("ab à", 5, 5), 2, "á", at("abá", 4, 4), " "},
      {at("ab o", 4, 4), 1, "ô", std::nullopt, ""},  // one-byte characters
      {at("à", 2, 2), 2, "á", std::nullopt, ""},     // never past the start of the text
      {SurroundingState{}, 2, "á", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const std::optional<CharCountedDeletion> d = deleted_as_chars(c.before, c.delete_bytes, c.text);
    ASSERT_EQ(d.has_value(), c.shown.has_value()) << c.before.text;
    if (!d) continue;
    EXPECT_EQ(d->reported, *c.shown) << c.before.text;
    EXPECT_EQ(d->cut, c.cut) << c.before.text;
    EXPECT_EQ(d->text, c.text) << c.before.text;
  }
}

}  // namespace
}  // namespace lumaret::wayland
