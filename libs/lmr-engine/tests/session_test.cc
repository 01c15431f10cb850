// Key sequences and the actions they give, one case per line.
#include <gtest/gtest.h>

#include "lumaret/core/text.h"
#include "lumaret/engine/notation.h"
#include "lumaret/engine/session.h"
#include "lumaret/testing/fakes.h"

namespace lumaret::engine {
namespace {

using testing::last_actions;
using testing::type;
using testing::World;
using testing::world_ports;

using Setup = void (*)(World&);

// Each setup function adjusts the World before the session is built; the name of each one is what
// a case refers to.
void none(World&) {}
void vni(World& w) {
  w.config.input_method = "vni";
}
void viqr(World& w) {
  w.config.input_method = "viqr";
}
// Changes nothing in the World: GivesActions recognises this function by its address and marks the
// field as a password field.
void password(World&) {}
void off(World& w) {
  w.config.default_vietnamese = false;
}
void smart_caps(World& w) {
  w.config.smart_caps = true;
}
void auto_caps(World& w) {
  w.config.auto_capitalize = true;
}
void nfd(World& w) {
  w.config.unicode_form = UnicodeForm::Nfd;
}
void ko(World& w) {
  w.config.macros = {{"ko", "không"}};
}
void k(World& w) {
  w.config.macros = {{"k", "không"}};
}
void dd_macro(World& w) {
  w.config.macros = {{"dd", "đã"}};
}
void k2(World& w) {
  w.config.macros = {{"k2", "không"}};
}
void k2_digits(World& w) {
  w.config.macros = {{"k2", "không"}};
  w.config.macro_digits = true;
}
void ko_disabled(World& w) {
  w.config.macros = {{"ko", "không"}};
  w.config.macro_enabled = false;
}
void upper_key_macro(World& w) {
  w.config.macros = {{"KO", "không"}};
}
void empty_macro(World& w) {
  w.config.macros = {{"ko", ""}};
}
void macro_digits(World& w) {
  w.config.macro_digits = true;
}
void no_spell_check(World& w) {
  w.config.spell_check = false;
}
void no_restore(World& w) {
  w.config.restore_after_space = false;
}
void surrounding_ban(World& w) {
  w.before_cursor = "ban";
}
void surrounding_ban_space(World& w) {
  w.before_cursor = "ban ";
}
void surrounding_long(World& w) {
  w.before_cursor = "nghieengnghieeng";
}
void surrounding_nfd(World& w) {
  w.before_cursor = "vie\xcc\x82\xcc\x81t";
}  // viết decomposed
void no_edit_previous(World& w) {
  w.before_cursor = "ban";
  w.config.edit_previous_word = false;
}
void profile_cannot_enable(World& w) {
  w.before_cursor = "ban";
  w.config.edit_previous_word = false;
  w.app = "myapp";
  w.config.app_profiles["myapp"].edit_previous_word = true;
}
void profile_disables(World& w) {
  w.before_cursor = "ban";
  w.app = "kitty";  // the built-in terminal profile switches take-up off
}
void profile_no_restore(World& w) {
  w.app = "gnome-terminal";  // built-in: no take-up on backspace
}

struct Case {
  const char* name;
  Setup setup;
  const char* keys;
  const char* last;  // the last actions, joined by " | "
};

// Counts the parts of an expected string as the number of " | " separators plus one. For example
// "pre \"a\" | pre \"as\"" has two parts, so the same number of last actions is compared.
std::size_t count_parts(const char* joined) {
  std::size_t n = 1;
  for (const char* p = joined; *p; ++p) {
    if (p[0] == ' ' && p[1] == '|' && p[2] == ' ') ++n;
  }
  return n;
}

class SessionCases : public ::testing::TestWithParam<Case> {};

// A fresh World and session per case. The setup runs before the session is built, because the
// session reads the config and the text before the cursor through its ports.
TEST_P(SessionCases, GivesActions) {
  const Case& c = GetParam();
  World world;
  c.setup(world);
  ImeSession session(world_ports(world));
  if (c.setup == password) session.set_field_kind(FieldKind::Password);
  const std::vector<std::string> actions = type(session, c.keys);
  EXPECT_EQ(last_actions(actions, count_parts(c.last)), c.last) << c.name << ": keys " << c.keys;
}

// Each case holds a name, a setup, keys in notation and the last actions expected. Only as many
// trailing actions as the expected string has parts are checked, so earlier keys only build up
// state.
const Case KEY_CASES[] = {
    // Fields and switches
    {"password a", password, "a", "pass"},
    {"password backspace and enter", password, "a<BS><Enter>", "pass | pass"},
    {"off", off, "vieet<BS> ", "pass | pass"},
    {"modifier keeps the word", none, "vi<Shift>e", "pre \"vi\" | pass | pre \"vie\""},
    {"shift letter is a letter", none, "Vi", "pre \"V\" | pre \"Vi\""},
    {"control letter ends the word", none, "vi<C-c>", "commit \"vi\" fwd"},
    {"control with no word", none, "<C-c>", "pass"},
    // Composing
    {"telex vieet", none, "vieet", "pre \"v\" | pre \"vi\" | pre \"vie\" | pre \"viê\" | pre \"viêt\""},
    {"vni digit inside a word", vni, "a1", "pre \"á\""},
    {"vni digit starting a word", vni, "1", "pass"},
    {"viqr dot inside a word", viqr, "a.", "pre \"ạ\""},
    {"viqr dot starting a word", viqr, ".", "pass"},
    {"literal after a dot", none, "abc.as", "pre \"a\" | pre \"as\""},
    {"literal after a hyphen", none, "abc-as", "pre \"a\" | pre \"as\""},
    {"literal after a slash", none, "abc/as", "pre \"a\" | pre \"as\""},
    {"literal after a colon", none, "abc:as", "pre \"a\" | pre \"as\""},
    {"literal after an at sign", none, "abc@as", "pre \"a\" | pre \"as\""},
    {"literal after a backslash", none, "abc\\as", "pre \"a\" | pre \"as\""},
    {"literal after an underscore", none, "abc_as", "pre \"a\" | pre \"as\""},
    {"a line break ends the literal context", none, "abc.<Enter>as", "pre \"a\" | pre \"á\""},
    {"a line break after a word ends it", none, "abc.def<Enter>as", "pre \"a\" | pre \"á\""},
    {"a line break with control ends it", none, "abc.<C-Enter>as", "pre \"a\" | pre \"á\""},
    {"a tab ends the literal context", none, "abc.<Tab>as", "pre \"a\" | pre \"á\""},
    {"a tab after a word ends it", none, "www.abc<Tab>as", "pre \"a\" | pre \"á\""},
    {"a cursor move ends it", none, "abc.<Left>as", "pre \"a\" | pre \"á\""},
    {"precomposed letter is a separator", none, "a\xc6\xb0", "commit \"aư\""},
    {"smart caps keep VN", smart_caps, "VN", "pre \"VN\""},
    {"smart caps compose DD", smart_caps, "DDi", "pre \"Đi\""},
    {"smart caps compose UW", smart_caps, "UWS", "pre \"Ứ\""},
    // Capital words kept as typed: Backspace leaves exactly the shorter word, whatever its letters.
    {"smart caps backspace after a doubled vowel", smart_caps, "GOOD<BS>", "pre \"GOO\""},
    {"smart caps backspace then more keys", smart_caps, "KEET<BS>P", "pre \"KEE\" | pre \"KEEP\""},
    {"25th key turns literal", none, "aaaaaaaaaaaaaaaaaaaaaaaas", "pre \"aaaaaaaaaaaaaaaaaaaaaaaas\""},
    // Capitals at sentence starts
    {"capital after a sentence", auto_caps, "xin chaof. tooi", "pre \"Tôi\""},
    {"no capital after a comma", auto_caps, "chaof, ban", "pre \"ban\""},
    {"capital after enter", auto_caps, "a<Enter>tooi", "pre \"Tôi\""},
    {"closing quote keeps the sentence end", auto_caps, "a.\" b", "pre \"B\""},
    {"an apostrophe keeps the sentence end", auto_caps, "a.' b", "pre \"B\""},
    {"a closing parenthesis keeps the sentence end", auto_caps, "a.) b", "pre \"B\""},
    {"a closing bracket keeps the sentence end", auto_caps, "a.] b", "pre \"B\""},
    {"a right single quote keeps the sentence end", auto_caps, "a.’ b", "pre \"B\""},
    {"a right double quote keeps the sentence end", auto_caps, "a.” b", "pre \"B\""},
    {"a single right angle quote keeps the sentence end", auto_caps, "a.› b", "pre \"B\""},
    {"a double right angle quote keeps the sentence end", auto_caps, "a.» b", "pre \"B\""},
    {"arrow clears the capital", auto_caps, "a. <Left>b", "pre \"b\""},
    // Word ends
    {"space commits", none, "vieets ", "commit \"viết \""},
    {"enter commits and forwards", none, "vieets<Enter>", "commit \"viết\" fwd"},
    {"invalid word restored", none, "vieet ", "commit \"vieet \""},
    {"an undone mark followed by letters stays undone", none, "taaan ", "commit \"taan \""},
    {"english restored", none, "text ", "commit \"text \""},
    {"space on no word", none, " ", "pass"},
    {"escape commits the keys", none, "vieet<Esc>", "commit \"vieet\""},
    {"escape on no word", none, "<Esc>", "pass"},
    {"arrow commits and forwards", none, "vieet<Left>", "commit \"viêt\" fwd"},
    {"arrow on no word", none, "<Left>", "pass"},
    {"nfd output", nfd, "vieets ", "commit \"vie\xcc\x82\xcc\x81t \""},
    {"vni doubled digit shows and commits one digit", vni, "a11 ", "pre \"a1\" | commit \"a1 \""},
    {"vni doubled digit then more keys", vni, "a11b ", "pre \"a1b\" | commit \"a1b \""},
    // Macros
    {"macro", ko, "ko ", "commit \"không \""},
    {"macro capital", ko, "Ko ", "commit \"Không \""},
    {"macro all capitals", ko, "KO ", "commit \"KHÔNG \""},
    {"macro second capital only", ko, "kO ", "commit \"không \""},
    {"macro on enter", ko, "ko<Enter>", "commit \"không\" fwd"},
    {"no macro on escape", ko, "ko<Esc>", "commit \"ko\" fwd"},
    {"macros off", ko_disabled, "ko ", "commit \"ko \""},
    {"no macro in a literal word", ko, "abc.ko ", "commit \"ko \""},
    {"upper-case key never matches", upper_key_macro, "ko KO ", "commit \"KO \""},
    {"one capital on a one-letter key", k, "K ", "commit \"Không \""},
    {"macro found by the keys", dd_macro, "dd ", "pre \"đ\" | commit \"đã \""},
    {"macro with a digit", k2_digits, "k2 ", "commit \"không \""},
    {"digit ends the word without macro digits", k2, "k2", "commit \"k2\""},
    {"empty expansion never applies", empty_macro, "ko ", "commit \"ko \""},
    // Backspace inside a word
    {"backspace then retype", none, "vieet<BS>t", "pre \"viê\" | pre \"viêt\""},
    {"backspace recomposes a doubled key", none, "abc.aa<BS>a", "pre \"aa\" | pre \"a\" | pre \"â\""},
    {"backspace keeps an english word literal", none, "abc.as<BS>s", "pre \"a\" | pre \"as\""},
    {"backspace after an undone tone", macro_digits, "ass1<BS><BS>s",
     "pre \"as1\" | pre \"as\" | pre \"a\" | pre \"á\""},
    {"backspace on one character ends the word", none, "a<BS>b", "pre \"\" | pre \"b\""},
    {"vni backspace after a doubled digit", vni, "a11<BS>", "pre \"a1\" | pre \"á\""},
    // Backspace after a word
    {"take-up on backspace", none, "vieets <BS>j", "commit \"viết \" | pass | replace -2 \"ệt\""},
    {"take-up then space", none, "vieets <BS>j ", "replace -2 \"ệt\" | replace -0 \" \""},
    {"no take-up when switched off", no_restore, "vieets <BS><BS>x", "pass | pass | pre \"x\""},
    {"no take-up in a terminal profile", profile_no_restore, "vieets <BS>x", "pass | pre \"x\""},
    {"second backspace edits the taken-up word", none, "ab <BS><BS>c",
     "pass | replace -1 \"\" | replace -0 \"c\""},
    // A key typed twice after a take-up undoes itself as when the word is typed in one go, in every method.
    {"vni take-up then doubled digit", vni, "ban1 <BS>1 ", "pass | replace -2 \"an1\" | replace -0 \" \""},
    {"telex take-up then repeated tone key", none, "bans <BS>s ",
     "pass | replace -2 \"ans\" | replace -0 \" \""},
    // Previous-word take-up on typing
    {"take-up on typing", surrounding_ban, "s", "replace -2 \"án\""},
    {"no take-up after a space", surrounding_ban_space, "s", "pre \"s\""},
    {"no take-up of a long word", surrounding_long, "s", "pre \"s\""},
    {"no take-up in another normalisation form", surrounding_nfd, "s", "pre \"s\""},
    {"no take-up when switched off", no_edit_previous, "s", "pre \"s\""},
    {"a profile cannot switch take-up on", profile_cannot_enable, "s", "pre \"s\""},
    {"a profile switches take-up off", profile_disables, "s", "pre \"s\""},
};

INSTANTIATE_TEST_SUITE_P(Keys, SessionCases, ::testing::ValuesIn(KEY_CASES));

// Escape gives the keys back as typed where that changes the word and is then consumed; where it changes
// nothing, and always in a terminal, the word stays as shown and Escape reaches the application.
TEST(Session, EscapeRestoresTheKeysOnlyWhereThatChangesTheWord) {
  // app is set in the World only when it is not null, and the field kind is applied after the
  // session is built.
  const struct {
    const char* name;
    const char* app;  // the focused application, when known
    FieldKind field;
    const char* keys;
    const char* last;  // the last actions, joined by " | "
  } cases[] = {
      {"keys restored, Escape consumed", nullptr, FieldKind::Normal, "vieet<Esc>", "commit \"vieet\""},
      {"keys that read as the word", nullptr, FieldKind::Normal, "ban<Esc>", "commit \"ban\" fwd"},
      {"a literal word", nullptr, FieldKind::Normal, "abc.as<Esc>", "commit \"as\" fwd"},
      {"word, space, Backspace", nullptr, FieldKind::Normal, "ban <BS><Esc>", "pass | pass"},
      {"a taken-up word left as it was", nullptr, FieldKind::Normal, "vieets <BS><Esc>", "pass | pass"},
      {"a taken-up word edited since", nullptr, FieldKind::Normal, "vieets <BS>j<Esc>",
       "replace -2 \"ệt\" | replace -2 \"ếtj\""},
      {"no word", nullptr, FieldKind::Normal, "<Esc>", "pass"},
      {"terminal field", nullptr, FieldKind::Terminal, "xin chaof<Esc>", "commit \"chào\" fwd"},
      {"terminal field, a word that would restore", nullptr, FieldKind::Terminal, "vieet<Esc>",
       "commit \"viêt\" fwd"},
      {"terminal field, no word", nullptr, FieldKind::Terminal, "<Esc>", "pass"},
      {"foot", "foot", FieldKind::Normal, "xin chaof<Esc>", "commit \"chào\" fwd"},
      {"footclient", "footclient", FieldKind::Normal, "vieet<Esc>", "commit \"viêt\" fwd"},
      {"kitty", "kitty", FieldKind::Normal, "vieet<Esc>", "commit \"viêt\" fwd"},
      {"an application that is no terminal", "texteditor", FieldKind::Normal, "vieet<Esc>",
       "commit \"vieet\""},
  };
  for (const auto& c : cases) {
    World world;
    if (c.app) world.app = c.app;
    ImeSession session(world_ports(world));
    session.set_field_kind(c.field);
    const std::vector<std::string> actions = type(session, c.keys);
    EXPECT_EQ(last_actions(actions, count_parts(c.last)), c.last) << c.name << ": keys " << c.keys;
  }
}

// A word committed by a space is remembered with both its keys and its text, for a later take-up.
TEST(Session, LastWordKeepsKeysAndText) {
  World world;
  ImeSession session(world_ports(world));
  type(session, "vieets ");
  ASSERT_TRUE(session.last_word());
  EXPECT_EQ(session.last_word()->raw, U"vieets");
  EXPECT_EQ(session.last_word()->text, "viết");

  // Each of these endings leaves no word to take up, and they are typed one after another on the
  // same session. Enter commits and forwards; "vieet " is given back as typed; Escape gives back
  // the keys.
  for (const char* keys : {"vieets<Enter>", "vieet ", "ko<Esc>"}) {
    type(session, keys);
    EXPECT_FALSE(session.last_word()) << keys;
  }
}

// Typing "vie" first shows that the password field passes every key without losing the pending
// word. Once the field is Normal again, "e" continues it into "viê".
TEST(Session, PasswordFieldChangesNothing) {
  World world;
  ImeSession session(world_ports(world));
  type(session, "vie");
  session.set_field_kind(FieldKind::Password);
  EXPECT_EQ(last_actions(type(session, "a<BS><Enter>"), 3), "pass | pass | pass");
  session.set_field_kind(FieldKind::Normal);
  EXPECT_EQ(last_actions(type(session, "e"), 1), "pre \"viê\"");
}

// In a URL field the "ko" macro does not apply. Telex still composes: "aw" gives "ă".
TEST(Session, UrlFieldComposesWithoutMacrosOrShortcuts) {
  World world;
  world.config.macros = {{"ko", "không"}};
  world.config.w_as_u = true;
  ImeSession session(world_ports(world));
  session.set_field_kind(FieldKind::Url);
  EXPECT_EQ(last_actions(type(session, "ko "), 1), "commit \"ko \"");
  EXPECT_EQ(last_actions(type(session, "aw"), 1), "pre \"ă\"");
}

struct SwitchCase {
  const char* name;
  Action (*operation)(ImeSession&);
};

// Each operation runs twice below, once with a pending word and once with none.
const SwitchCase SWITCHES[] = {
    {"focus_changed", [](ImeSession& s) { return s.focus_changed(std::nullopt); }},
    {"toggle_vietnamese", [](ImeSession& s) { return s.toggle_vietnamese(); }},
    {"reload_config", [](ImeSession& s) { return s.reload_config(); }},
};

// Each switch commits the pending "viêt" as shown and ends the composition. Repeated with no word
// left, it only passes.
TEST(Session, SwitchesCommitThePendingWord) {
  for (const SwitchCase& c : SWITCHES) {
    World world;
    ImeSession session(world_ports(world));
    type(session, "vieet");
    EXPECT_EQ(to_string(c.operation(session)), "commit \"viêt\"") << c.name;
    EXPECT_FALSE(session.composing()) << c.name;
    EXPECT_EQ(to_string(c.operation(session)), "pass") << c.name << " with no word";
  }
}

// The word taken up by Backspace already stands in the field, so flush() has nothing to commit and
// passes.
TEST(Session, SwitchOnAWordInPlaceCommitsNothing) {
  World world;
  ImeSession session(world_ports(world));
  type(session, "vieets <BS>");
  ASSERT_TRUE(session.in_place());
  EXPECT_EQ(to_string(session.flush()), "pass");
}

struct FocusCase {
  const char* name;
  const char* app;  // nullptr: no identity
  Setup setup;
  bool vietnamese;
};

// The app "game" is both excluded and remembered as on, and the case expects excluded to win.
void excluded_but_on(World& w) {
  w.config.excluded_apps = {"/usr/bin/Game.exe"};
  w.config.app_modes = {{"game", true}};
}
void mode_over_profile(World& w) {
  w.config.app_modes = {{"minecraft", true}};
}
// An app_modes entry with the empty key applies when the focus carries no application identity.
void empty_key_mode(World& w) {
  w.config.app_modes = {{"", false}};
}

// The cases show the order: excluded apps win over remembered modes, remembered modes win over a
// built-in profile, and default_vietnamese applies to the rest. "Minecraft" is switched off by a
// profile while "minecraft" with a remembered mode stays on.
const FocusCase FOCUS_CASES[] = {
    {"excluded wins over a remembered on", "game", excluded_but_on, false},
    {"profile switches off", "Minecraft", none, false},
    {"remembered state wins over the profile", "minecraft", mode_over_profile, true},
    {"default for others", "firefox", off, false},
    {"empty key applies with no identity", nullptr, empty_key_mode, false},
    {"no identity takes the default", nullptr, none, true},
};

TEST(Session, FocusResolvesProfileAndState) {
  for (const FocusCase& c : FOCUS_CASES) {
    World world;
    c.setup(world);
    ImeSession session(world_ports(world));
    session.focus_changed(c.app ? std::optional<std::string_view>(c.app) : std::nullopt);
    EXPECT_EQ(session.vietnamese(), c.vietnamese) << c.name;
  }
}

// Focusing "firefox" picks a profile whose backspace_delay_ms is 4. Focus without an identity
// resets the profile to a default AppProfile, not the previous one.
TEST(Session, FocusWithoutIdentityTakesTheEmptyProfile) {
  World world;
  ImeSession session(world_ports(world));
  session.focus_changed("firefox");
  EXPECT_EQ(session.profile().backspace_delay_ms, 4u);
  session.focus_changed(std::nullopt);
  EXPECT_EQ(session.profile(), AppProfile{});
}

// The app " Firefox " is remembered under "firefox", so surrounding spaces and case do not split
// the entry, and the config is saved once. A session without an app identity toggles but neither
// saves nor records a mode.
TEST(Session, ToggleRemembersPerApplication) {
  World world;
  world.app = " Firefox ";
  ImeSession session(world_ports(world));
  session.toggle_vietnamese();
  EXPECT_FALSE(session.vietnamese());
  EXPECT_EQ(world.saves, 1);
  EXPECT_EQ(world.config.app_modes.at("firefox"), false);

  World anonymous;
  ImeSession plain(world_ports(anonymous));
  plain.toggle_vietnamese();
  EXPECT_FALSE(plain.vietnamese());
  EXPECT_EQ(anonymous.saves, 0);
  EXPECT_TRUE(anonymous.config.app_modes.empty());
}

// reload_config() applies the new input method at once, but keeps the current Vietnamese state.
// default_vietnamese only takes effect on the next focus change.
TEST(Session, ReloadKeepsStateUntilFocus) {
  World world;
  ImeSession session(world_ports(world));
  world.config.default_vietnamese = false;
  world.config.input_method = "vni";
  session.reload_config();
  EXPECT_TRUE(session.vietnamese());
  EXPECT_EQ(last_actions(type(session, "a1"), 1), "pre \"á\"");  // the method applies at once
  session.focus_changed(std::nullopt);
  EXPECT_FALSE(session.vietnamese());
}

// Automatic capitals start sentences in ordinary fields only: in a terminal field, or in a terminal
// application, a command typed after a full stop and a space or at the start of a line stays as typed.
TEST(Session, NoAutomaticCapitalsInATerminal) {
  const struct {
    const char* name;
    const char* app;
    FieldKind kind;
    const char* capital;  // the pre-edit of "v" after "ls. " and after Enter
  } cases[] = {
      {"an ordinary field", "texteditor", FieldKind::Normal, "pre \"V\""},
      {"a terminal field", "texteditor", FieldKind::Terminal, "pre \"v\""},
      {"a terminal application", "foot", FieldKind::Normal, "pre \"v\""},
      {"a terminal application by its reported id", "org.gnome.Terminal", FieldKind::Normal, "pre \"v\""},
  };
  // The session is told of the focused app and of the field kind. "ls. " then ends a sentence, and
  // Enter starts a line; the "v" typed after each is checked for a capital.
  for (const auto& c : cases) {
    World world;
    world.config.auto_capitalize = true;
    world.app = c.app;
    ImeSession session(world_ports(world));
    session.focus_changed(world.app);
    session.set_field_kind(c.kind);
    type(session, "ls. ");
    EXPECT_EQ(last_actions(type(session, "v"), 1), c.capital) << c.name << ", after a sentence end";
    type(session, "<Enter>");
    EXPECT_EQ(last_actions(type(session, "v"), 1), c.capital) << c.name << ", at the start of a line";
  }
}

// The capital pending after "a. " is cleared by the focus change, so "b" stays small.
TEST(Session, FocusClearsAPendingCapital) {
  World world;
  world.config.auto_capitalize = true;
  ImeSession session(world_ports(world));
  type(session, "a. ");
  session.focus_changed(std::nullopt);
  EXPECT_EQ(last_actions(type(session, "b"), 1), "pre \"b\"");
}

TEST(Session, WordInPlaceThatNoLongerStandsThereIsDropped) {
  // "xin chao ban ", Backspace takes "ban" up; the application keeps deleting down to "xin " (a held
  // Backspace repeats in the application); d d i and space then type a new word.
  World world;
  // A session that has typed nothing has no last word, so Backspace over "ban " takes nothing up
  // and passes.
  world.before_cursor = "xin chao ban ";
  ImeSession session(world_ports(world));
  EXPECT_EQ(last_actions(type(session, "<BS>"), 1), "pass");  // no last word: nothing taken up

  World typed;
  ImeSession s2(world_ports(typed));
  type(s2, "xin chao ban ");
  // Only after the session itself committed "ban " and the field shows it does Backspace take the
  // word up.
  typed.before_cursor = "xin chao ban ";
  type(s2, "<BS>");
  ASSERT_TRUE(s2.in_place());
  // The application has since deleted down to "xin ", so the word in place no longer stands before
  // the cursor. It is dropped and "ddi " composes a new word from scratch.
  typed.before_cursor = "xin ";
  EXPECT_EQ(last_actions(type(s2, "ddi "), 4), "pre \"d\" | pre \"đ\" | pre \"đi\" | commit \"đi \"");
}

TEST(Session, NoTakeUpWhileAKeyIsUnanswered) {
  World world;
  world.before_cursor = "ban";
  // With a key still awaiting the application's answer, the text before the cursor is not used for
  // a take-up, and "s" starts a new word.
  world.awaiting_answer = true;
  ImeSession session(world_ports(world));
  EXPECT_EQ(last_actions(type(session, "s"), 1), "pre \"s\"");
}

TEST(Session, SelectionEndsTheWordInPlace) {
  World world;
  ImeSession session(world_ports(world));
  type(session, "ban ");
  world.before_cursor = "ban ";
  type(session, "<BS>");
  ASSERT_TRUE(session.in_place());
  // With a selection the application reports no text before the cursor. The word in place is ended
  // and "ee" composes a new word.
  world.before_cursor.reset();  // with a selection the application tells no text before the cursor
  world.selection = true;
  EXPECT_EQ(last_actions(type(session, "ee"), 2), "pre \"e\" | pre \"ê\"");
  EXPECT_FALSE(session.in_place());
}

TEST(Session, NoTakeUpOnBackspaceWhenTheWordIsGone) {
  World world;
  ImeSession session(world_ports(world));
  type(session, "ban ");
  // The field no longer ends with "ban ", so Backspace takes nothing up. The next key starts a new
  // word.
  world.before_cursor = "xin ";  // the user clicked elsewhere
  EXPECT_EQ(last_actions(type(session, "<BS>"), 1), "pass");
  EXPECT_FALSE(session.in_place());
  EXPECT_EQ(last_actions(type(session, "s"), 1), "pre \"s\"");
}

TEST(Session, WordInPlaceContinuesOnlyRightBeforeTheCursor) {
  // "bo" stands in the application (taken up by Backspace); the user may then click anywhere. A
  // character after the word belongs to someone else: the word's next edit would delete it.
  const struct {
    const char* before_cursor;  // nullptr: the application says nothing
    const char* action;
  } cases[] = {
      {"xin bo", "replace -1 \"ô\""},   // right before the cursor: edited there
      {nullptr, "replace -1 \"ô\""},    // nothing contradicts it
      {"xin boo", "replace -0 \"o\""},  // after a longer word that ends like it: that word is taken up
      {"xin bo ", "pre \"o\""},         // after the space that follows it
      {"xin ", "pre \"o\""},
  };
  // Each case types "xin bo ", takes "bo" up with Backspace, then sets what the application
  // reports before typing "o". With "xin boo" the replace deletes nothing, because that longer
  // word is taken up and gives the new "o" as typed.
  for (const auto& c : cases) {
    World world;
    ImeSession session(world_ports(world));
    type(session, "xin bo ");
    world.before_cursor = "xin bo ";
    type(session, "<BS>");
    ASSERT_TRUE(session.in_place());
    world.before_cursor = c.before_cursor ? std::optional<std::string>(c.before_cursor) : std::nullopt;
    EXPECT_EQ(last_actions(type(session, "o"), 1), c.action)
        << (c.before_cursor ? c.before_cursor : "nothing");
  }
}

// A field that does what each action says, so that a word edited in place is read back as it stands.
std::string type_into_field(World& world, ImeSession& session, std::string_view keys) {
  // The notation must parse: std::get throws on a NotationError.
  const auto parsed = parse_keys(keys);
  // before_cursor is reset to an empty string, and field refers into it. Each edit below is
  // therefore what the session reads as the text before the cursor on its next key.
  std::string& field = *(world.before_cursor = std::string());
  for (const KeyInput& k : std::get<std::vector<KeyInput>>(parsed)) {
    const Action a = session.process_key(k);
    if (const auto* r = std::get_if<action::Replace>(&a)) {
      std::u32string chars = core::to_chars(field).value_or(std::u32string());
      // Removes delete_chars characters from the end, clamped to the field's length, then appends
      // the replacement. Text that is not valid UTF-8 reads as empty.
      chars.erase(chars.size() - std::min<std::size_t>(r->delete_chars, chars.size()));
      field = core::to_utf8(chars) + r->text;
    } else if (const auto* c = std::get_if<action::Commit>(&a)) {
      field += c->text;
    }
    // A key counts as reaching the application when it is passed or follows a forwarded Commit.
    // Only characters and Backspace change this field; other forwarded keys are ignored.
    const bool forwarded = std::holds_alternative<action::Pass>(a) ||
                           (std::holds_alternative<action::Commit>(a) && std::get<action::Commit>(a).forward);
    if (forwarded && k.key.kind == KeyKind::Char) field += core::to_utf8(std::u32string(1, k.key.ch));
    if (forwarded && k.key.kind == KeyKind::Backspace) {
      std::u32string chars = core::to_chars(field).value_or(std::u32string());
      if (!chars.empty()) chars.pop_back();
      field = core::to_utf8(chars);
    }
  }
  // flush() commits any word still pending, so the returned text holds everything typed.
  Action last = session.flush();
  if (const auto* c = std::get_if<action::Commit>(&last)) field += c->text;
  return field;
}

// A word edited in place shows what it showed, one key more or one character less, on every path.
TEST(Session, AWordInPlaceKeepsWhatItShowed) {
  const struct {
    engine::Setup setup;
    const char* keys;
    const char* field;
  } cases[] = {
      // Backspace after a doubled key that cannot be Vietnamese
      {none, "vieets <BS>tt<BS> ", "viếtt "},
      {none, "vieets <BS>nn<BS>", "viếtn"},
      // a word its keys give back as typed goes on as typed
      {none, "text <BS>s ", "texts "},
      {none, "server <BS>s ", "servers "},
      // past the keys the composer steps, after what the word showed
      {no_spell_check, "dduwowngf <BS>aaaaaaaaaaaaaaaaa ", "đườngaaaaaaaaaaaaaaaaa "},
  };
  // "text <BS>s " gives "texts ": a taken-up word its keys give back as typed goes on as typed.
  // "dduwowngf" is typed with the spelling check off, and the run of a's after it is appended to
  // "đường" as it showed.
  for (const auto& c : cases) {
    World world;
    c.setup(world);
    ImeSession session(world_ports(world));
    EXPECT_EQ(type_into_field(world, session, c.keys), c.field) << c.keys;
  }
  // A word that stands in the application as its keys ("text") is taken up as typed.
  World world;
  // The field holds "text" as its keys and nothing was typed yet. "s" takes it up as typed, so
  // nothing before the cursor is deleted and the s is added.
  world.before_cursor = "text";
  ImeSession session(world_ports(world));
  EXPECT_EQ(last_actions(type(session, "s"), 1), "replace -0 \"s\"");
}

TEST(Session, CommitTailKeepsItsLastCharacter) {
  World world;
  ImeSession session(world_ports(world));
  std::string long_text;
  // 60 repetitions of "abc " give 240 characters before "x.". The committed text is cut to a tail,
  // and that tail must still end with the '.' for "as" to stay literal.
  for (int i = 0; i < 60; ++i)
    long_text += "abc ";
  type(session, long_text + "x.");
  EXPECT_EQ(last_actions(type(session, "as"), 1), "pre \"as\"");  // still literal after the cut
}

}  // namespace
}  // namespace lumaret::engine
