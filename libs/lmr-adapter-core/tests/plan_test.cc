// How each engine output is planned for delivery, and when a replacement falls back.
#include "lumaret/adapter/plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace lumaret::adapter {

// Readable failures: the plan as its fields.
void PrintTo(const DeliveryPlan& p, std::ostream* os) {
  *os << "{kind " << static_cast<int>(p.kind) << ", \"" << p.text << "\", " << p.reason << ", cursor "
      << p.cursor_units << ", delete " << p.delete_units << " units/" << p.delete_chars << " chars, ack "
      << p.ack_wait_ms << " ms, forward " << p.forward << "}";
}

namespace {

using engine::AppProfile;
using engine::FieldKind;

// Large enough that the ack-wait sums must saturate rather than wrap.
constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// Anchor equals cursor, so nothing is selected, and the blank after the cursor is no word
// character, so a verified deletion of "ao" can pass.
const SurroundingView XIN_CHAO_BAN{"xin chao ban", 8, 8};  // the cursor right after "chao"

// Each case is planned and must match its expected plan in every field, the reason string
// included.
TEST(Plan, EachActionAndSituationHasItsRule) {
  const struct {
    const char* name;
    // A Replace deleting 0 characters becomes a Commit before any check, so "nothing to delete"
    // needs no surrounding text. Asking for more characters than the base holds falls back at
    // once, trusted or not.
    AdapterAction action;
    // With neither expected text nor a view, the base is empty. With the cursor inside the pair of
    // "a😀", the prefix cannot be cut, so the base is empty again and any deletion is out of range.
    // Trusted cases with expected text ignore the view entirely, even a selection with a letter
    // after the cursor.
    PlanContext context;
    // Characters and units differ for "xa😀": the last 2 characters are "a😀", which is 3 units, and
    // delete_chars is counted again from the trusted or verified slice, giving 2.
    DeliveryPlan plan;
  } cases[] = {
      {"pass", Pass{}, {}, {.kind = PlanKind::Pass, .reason = "engine-pass"}},
      {"preedit",
       Preedit{"viết", 3},
       {},
       {.kind = PlanKind::Preedit, .text = "viết", .reason = "preedit", .cursor_units = 3}},
      {"commit",
       Commit{"viết ", true},
       {},
       {.kind = PlanKind::Commit, .text = "viết ", .reason = "commit", .forward = true}},
      {"preedit in a URL field",
       Preedit{"a", 1},
       {.field_kind = FieldKind::Url},
       {.kind = PlanKind::Preedit, .text = "a", .reason = "preedit", .cursor_units = 1}},
      {"commit in a terminal",
       Commit{"a", false},
       {.field_kind = FieldKind::Terminal},
       {.kind = PlanKind::Commit, .text = "a", .reason = "commit"}},
      {"nothing to delete",
       Replace{"chào", 0, true},
       {.expected = "chao"},
       {.kind = PlanKind::Commit, .text = "chào", .reason = "replace-no-delete", .forward = true}},
      {"more to delete than expected holds",
       Replace{"abc", 3, false},
       {.expected = "ab", .surrounding = SurroundingView{"ab", 2, 2}},
       {.kind = PlanKind::Fallback, .reason = "replace-suffix-out-of-range"}},
      {"no expected text, no surrounding text",
       Replace{"a", 1, false},
       {},
       {.kind = PlanKind::Fallback, .reason = "replace-suffix-out-of-range"}},
      {"no expected text, cursor inside a pair",
       Replace{"a", 1, false},
       {.surrounding = SurroundingView{"a\U0001F600", 2, 2}},
       {.kind = PlanKind::Fallback, .reason = "replace-suffix-out-of-range"}},
      {"verified",
       Replace{"chào", 2, true},
       {.expected = "chao", .surrounding = XIN_CHAO_BAN},
       {.kind = PlanKind::Replace,
        .text = "chào",
        .reason = "replace-verified",
        .delete_units = 2,
        .delete_chars = 2,
        .ack_wait_ms = 3,
        .forward = true}},
      {"verified from the text before the cursor",
       Replace{"chào", 2, false},
       {.surrounding = XIN_CHAO_BAN},
       {.kind = PlanKind::Replace,
        .text = "chào",
        .reason = "replace-verified",
        .delete_units = 2,
        .delete_chars = 2,
        .ack_wait_ms = 3}},
      {"selection",
       Replace{"chào", 2, false},
       {.expected = "chao", .surrounding = SurroundingView{"xin chao ban", 8, 6}},
       {.kind = PlanKind::Fallback, .reason = "replace-surrounding-mismatch"}},
      {"word continues after the cursor",
       Replace{"chà", 2, false},
       {.expected = "cha", .surrounding = SurroundingView{"xin chao ban", 7, 7}},
       {.kind = PlanKind::Fallback, .reason = "replace-surrounding-mismatch"}},
      {"application shows other text",
       Replace{"đá", 1, false},
       {.expected = "đ", .surrounding = SurroundingView{"xin d", 5, 5}},
       {.kind = PlanKind::Fallback, .reason = "replace-surrounding-mismatch"}},
      {"no surrounding text",
       Replace{"chào", 2, false},
       {.expected = "chao"},
       {.kind = PlanKind::Fallback, .reason = "replace-no-surrounding"}},
      {"trusted without surrounding text",
       Replace{"chào", 2, false},
       {.expected = "chao", .trusted = true},
       {.kind = PlanKind::Replace,
        .text = "chào",
        .reason = "replace-trusted-direct",
        .delete_units = 2,
        .delete_chars = 2,
        .ack_wait_ms = 3}},
      {"trusted looks neither at the selection nor after the cursor",
       Replace{"chà", 2, true},
       {.expected = "cha", .surrounding = SurroundingView{"xin chao ban", 7, 5}, .trusted = true},
       {.kind = PlanKind::Replace,
        .text = "chà",
        .reason = "replace-trusted-direct",
        .delete_units = 2,
        .delete_chars = 2,
        .ack_wait_ms = 3,
        .forward = true}},
      {"trusted from the text before the cursor",
       Replace{"chào", 2, false},
       {.surrounding = XIN_CHAO_BAN, .trusted = true},
       {.kind = PlanKind::Replace,
        .text = "chào",
        .reason = "replace-trusted-direct",
        .delete_units = 2,
        .delete_chars = 2,
        .ack_wait_ms = 3}},
      {"trusted, more to delete than the base holds",
       Replace{"abc", 3, false},
       {.expected = "ab", .trusted = true},
       {.kind = PlanKind::Fallback, .reason = "replace-suffix-out-of-range"}},
      {"characters and units differ, verified",
       Replace{"b", 2, false},
       {.expected = "xa\U0001F600", .surrounding = SurroundingView{"xa\U0001F600", 4, 4}},
       {.kind = PlanKind::Replace,
        .text = "b",
        .reason = "replace-verified",
        .delete_units = 3,
        .delete_chars = 2,
        .ack_wait_ms = 3}},
      {"characters and units differ, trusted",
       Replace{"b", 2, false},
       {.expected = "xa\U0001F600", .trusted = true},
       {.kind = PlanKind::Replace,
        .text = "b",
        .reason = "replace-trusted-direct",
        .delete_units = 3,
        .delete_chars = 2,
        .ack_wait_ms = 3}},
  };
  // A default AppProfile is used throughout, and every Replace row expects the 3 ms minimum wait.
  for (const auto& c : cases)
    EXPECT_EQ(plan_action(c.action, c.context, AppProfile{}), c.plan) << c.name;
}

// The field check comes first in plan_action, so even a trusted Replace that would otherwise
// delete is turned into a Pass.
TEST(Plan, DisabledFieldsPassEveryAction) {
  const AdapterAction actions[] = {Pass{}, Preedit{"viết", 4}, Commit{"viết", true},
                                   Replace{"chào", 2, true}};
  for (FieldKind field : {FieldKind::Password, FieldKind::Numeric, FieldKind::Email}) {
    for (const AdapterAction& action : actions) {
      // A context that allows every action, trusted and with a matching view, so a Pass can come
      // only from the field kind.
      const PlanContext context{
          .expected = "chao", .surrounding = XIN_CHAO_BAN, .field_kind = field, .trusted = true};
      EXPECT_EQ(plan_action(action, context, AppProfile{}),
                (DeliveryPlan{.kind = PlanKind::Pass, .reason = "field-disabled"}))
          << "field " << static_cast<int>(field) << ", action " << action.index();
    }
  }
}

// The wait is backspace_delay_ms plus delay_per_char_ms times the deleted characters, computed in
// 64 bits, capped at U32_MAX and clamped to 3..60 ms; without wait_ack it is always 3.
TEST(Plan, AckWaitGrowsWithTheDeletionWithinBounds) {
  const struct {
    const char* name;
    bool wait_ack;
    std::uint32_t backspace_delay_ms;
    std::uint32_t delay_per_char_ms;
    std::uint32_t delete_chars;
    // Worked rows: 0 + 2 × 5 = 10; 0 + 2 × 1 = 2 rises to 3; 29 + 10 × 3 = 59; 100 + 2 × 5 = 110
    // falls to 60; U32_MAX + 1 = 2^32 fits in 64 bits, saturates to U32_MAX and still clamps to
    // 60.
    std::uint32_t ack_wait_ms;
  } cases[] = {
      {"not waiting ignores the delays", false, 100, 50, 5, 3},
      {"per character", true, 0, 2, 5, 10},
      {"raised to the minimum", true, 0, 2, 1, 3},
      {"no delays at all", true, 0, 0, 5, 3},
      {"just below the maximum", true, 29, 10, 3, 59},
      {"at the maximum", true, 30, 10, 3, 60},
      {"capped at the maximum", true, 100, 2, 5, 60},
      {"product saturates", true, 0, U32_MAX, 2, 60},
      {"sum saturates", true, U32_MAX, U32_MAX, 3, 60},
      {"sum past 32 bits", true, U32_MAX, 1, 1, 60},
  };
  for (const auto& c : cases) {
    AppProfile profile;
    profile.wait_ack = c.wait_ack;
    profile.backspace_delay_ms = c.backspace_delay_ms;
    profile.delay_per_char_ms = c.delay_per_char_ms;
    // The word is ASCII, so its characters, bytes and UTF-16 units coincide. Expected text and
    // view both hold it with the cursor at its end, which lets both paths delete exactly
    // delete_chars characters.
    const std::string word(c.delete_chars, 'a');
    // Trusted and verified plans reach the same ack_wait_ms call, so each row must give the same
    // wait either way.
    for (bool trusted : {false, true}) {
      const PlanContext context{.expected = word,
                                .surrounding = SurroundingView{word, c.delete_chars, c.delete_chars},
                                .trusted = trusted};
      const DeliveryPlan plan = plan_action(Replace{"b", c.delete_chars, false}, context, profile);
      EXPECT_EQ(plan.kind, PlanKind::Replace) << c.name;
      EXPECT_EQ(plan.ack_wait_ms, c.ack_wait_ms) << c.name << (trusted ? ", trusted" : ", verified");
    }
  }
}

// Only a plan of kind Replace gets an ack wait; every other kind keeps the zero it starts with.
TEST(Plan, OnlyReplacementsWaitForAnAcknowledgement) {
  AppProfile slow;
  slow.wait_ack = true;
  slow.backspace_delay_ms = 40;
  // Replace{"a", 0} becomes a Commit, and Replace{"a", 5} against the two-character "ab" falls
  // back, so neither waits despite the slow profile.
  const AdapterAction actions[] = {Pass{}, Preedit{"a", 1}, Commit{"a", false}, Replace{"a", 0, false},
                                   Replace{"a", 5, false}};
  for (const AdapterAction& action : actions) {
    EXPECT_EQ(plan_action(action, PlanContext{.expected = "ab"}, slow).ack_wait_ms, 0u)
        << "action " << action.index();
  }
}

// Replace mode: the word shown or ended is delivered as the change from what of it was committed. Only a
// change that keeps the whole committed word is a plain commit; anything else deletes the changed end, once
// the application's text shows the whole word right before the cursor.
TEST(Plan, AWordCommittedAsTypedChangesOnlyItsEndAfterTheCheck) {
  // common_start never ends right before a combining mark, so with the horn after u the kept
  // beginning is "ng". The plain u is deleted and u with its horn inserted, never the horn alone.
  const std::string nfd_ngu = "ngu", nfd_ngư = "ngu\u031b";  // u and a combining horn
  // In "viê" against "vie" the characters e and ê differ, so the kept beginning is "vi" and one
  // unit is deleted.
  const struct {
    const char* name;
    AdapterAction action;
    // "dổ" and "door " share only "d", so the one unit of ổ is deleted and "oor " is committed.
    std::string_view committed;
    // Rows where the word only grows leave the surrounding text out, since a plain commit of the
    // new end needs no check.
    std::optional<SurroundingView> surrounding;
    // When the word ends with the same text it was committed with, nothing is left to add, and the
    // plan is an empty Commit that still carries forward.
    DeliveryPlan plan;
  } cases[] = {
      {"a letter added",
       Preedit{"vie", 3},
       "vi",
       std::nullopt,
       {.kind = PlanKind::Commit, .text = "e", .reason = "word-grows"}},
      {"the word ends",
       Commit{"viết ", false},
       "viết",
       std::nullopt,
       {.kind = PlanKind::Commit, .text = " ", .reason = "word-grows"}},
      {"the word ends and the key goes on",
       Commit{"viết", true},
       "viết",
       std::nullopt,
       {.kind = PlanKind::Commit, .reason = "word-grows", .forward = true}},
      {"a mark replaces the changed end",
       Preedit{"viê", 3},
       "vie",
       SurroundingView{"xin vie", 7, 7},
       {.kind = PlanKind::Replace,
        .text = "ê",
        .reason = "word-verified",
        .delete_units = 1,
        .delete_chars = 1,
        .ack_wait_ms = 3}},
      {"a combining mark takes its letter along",
       Preedit{nfd_ngư, 3},
       nfd_ngu,
       SurroundingView{"ngu", 3, 3},
       {.kind = PlanKind::Replace,
        .text = "u\u031b",
        .reason = "word-verified",
        .delete_units = 1,
        .delete_chars = 1,
        .ack_wait_ms = 3}},
      {"a restore at the word end",
       Commit{"door ", false},
       "dổ",
       SurroundingView{"dổ", 2, 2},
       {.kind = PlanKind::Replace,
        .text = "oor ",
        .reason = "word-verified",
        .delete_units = 1,
        .delete_chars = 1,
        .ack_wait_ms = 3}},
      {"no surrounding text",
       Preedit{"viê", 3},
       "vie",
       std::nullopt,
       {.kind = PlanKind::Fallback, .reason = "word-no-surrounding"}},
      {"only the changed end stands before the cursor",
       Preedit{"viê", 3},
       "vie",
       SurroundingView{"xe", 2, 2},
       {.kind = PlanKind::Fallback, .reason = "word-surrounding-mismatch"}},
      {"a letter after the cursor",
       Preedit{"viê", 3},
       "vie",
       SurroundingView{"viex", 3, 3},
       {.kind = PlanKind::Fallback, .reason = "word-surrounding-mismatch"}},
      {"a selection",
       Preedit{"viê", 3},
       "vie",
       SurroundingView{"vie", 3, 0},
       {.kind = PlanKind::Fallback, .reason = "word-surrounding-mismatch"}},
  };
  for (const auto& c : cases) {
    // Setting committed sends Preedit and Commit to the committed-word planner. There the whole
    // committed word, at its full length, must stand before the cursor, which is why "xe" (2 units
    // against 3), a letter after the cursor and a selection all fall back.
    const PlanContext context{.surrounding = c.surrounding, .committed = c.committed};
    EXPECT_EQ(plan_action(c.action, context, AppProfile{}), c.plan) << c.name;
    // Every row holds a Preedit or a Commit, so std::get cannot throw here.
    const std::string_view text = std::holds_alternative<Preedit>(c.action) ? std::get<Preedit>(c.action).text
                                                                            : std::get<Commit>(c.action).text;
    // only_adds_to rests on the same common_start, so it is true exactly for the rows planned as
    // word-grows.
    EXPECT_EQ(only_adds_to(c.committed, text), c.plan.reason == std::string_view("word-grows")) << c.name;
  }
}

}  // namespace
}  // namespace lumaret::adapter
