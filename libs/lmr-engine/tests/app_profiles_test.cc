// The built-in application profiles and the normalisation of application identifiers.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "../src/config_reader.h"
#include "lumaret/engine/config_file.h"
#include "lumaret/engine/ports.h"
#include "lumaret/testing/print_config.h"

namespace lumaret::engine {
namespace {

// Compares the whole alias map, so adding, dropping or retargeting any alias fails here. Several
// spellings may share one target, as the three chrome spellings do.
TEST(AppProfileData, HoldsTheBuiltInAliases) {
  const std::map<std::string, std::string, std::less<>> expected = {
      {"code-url-handler", "code"},
      {"gnome-terminal-server", "gnome-terminal"},
      {"google-chrome", "chrome"},
      {"google-chrome-beta", "chrome"},
      {"google-chrome-stable", "chrome"},
      {"microsoft-edge", "msedge"},
      {"microsoft-edge-stable", "msedge"},
      {"soffice.bin", "libreoffice"},
      {"vscode", "code"},
  };
  EXPECT_EQ(app_profile_data().aliases, expected);
}

// Each row fills only its listed fields on a default AppProfile. A built-in that also set
// input_method, tone_style, spell_check, charset or english_restore would therefore compare
// unequal. Together with the size check, the 27 rows must be exactly the built-in ids.
TEST(AppProfileData, HoldsTheBuiltInProfiles) {
  // Short names for the optional values keep each row on one line. NONE and UNSET both mean the
  // field is left unset.
  constexpr std::optional<OutputMode> PREEDIT = OutputMode::Preedit;
  constexpr std::optional<OutputMode> NONE = std::nullopt;
  constexpr std::optional<bool> OFF = false;
  constexpr std::optional<bool> UNSET = std::nullopt;
  const struct {
    const char* id;
    std::optional<OutputMode> output_mode;
    std::uint32_t backspace_delay_ms;
    std::uint32_t delay_per_char_ms;
    bool wait_ack;
    std::optional<bool> edit_previous_word;
    std::optional<bool> restore_after_space;
    std::optional<bool> vietnamese;
  } rows[] = {
      {"alacritty", PREEDIT, 0, 0, false, OFF, UNSET, UNSET},
      {"brave", NONE, 0, 2, true, UNSET, UNSET, UNSET},
      {"chrome", NONE, 0, 2, true, UNSET, UNSET, UNSET},
      {"chromium", NONE, 0, 2, true, UNSET, UNSET, UNSET},
      {"code", PREEDIT, 3, 0, false, UNSET, UNSET, UNSET},
      {"discord", PREEDIT, 3, 0, false, UNSET, UNSET, UNSET},
      {"firefox", PREEDIT, 4, 0, false, OFF, UNSET, UNSET},
      {"foot", PREEDIT, 0, 0, false, OFF, OFF, UNSET},
      {"footclient", PREEDIT, 0, 0, false, OFF, OFF, UNSET},
      {"gnome-terminal", PREEDIT, 0, 0, false, OFF, OFF, UNSET},
      {"iterm2", PREEDIT, 0, 0, false, OFF, UNSET, UNSET},
      {"kitty", PREEDIT, 0, 0, false, OFF, UNSET, UNSET},
      {"konsole", PREEDIT, 0, 0, false, OFF, OFF, UNSET},
      {"minecraft", NONE, 0, 0, false, UNSET, UNSET, OFF},
      {"msedge", NONE, 0, 2, true, UNSET, UNSET, UNSET},
      {"notion", PREEDIT, 5, 0, false, UNSET, UNSET, UNSET},
      {"ptyxis", PREEDIT, 0, 0, false, OFF, OFF, UNSET},
      {"rxvt", PREEDIT, 0, 0, false, OFF, OFF, UNSET},
      {"slack", PREEDIT, 3, 0, false, UNSET, UNSET, UNSET},
      {"terminal", PREEDIT, 0, 0, false, OFF, UNSET, UNSET},
      {"terminator", PREEDIT, 0, 0, false, OFF, OFF, UNSET},
      {"tilix", PREEDIT, 0, 0, false, OFF, OFF, UNSET},
      {"urxvt", PREEDIT, 0, 0, false, OFF, OFF, UNSET},
      {"wezterm", PREEDIT, 0, 0, false, OFF, UNSET, UNSET},
      {"windowsterminal", PREEDIT, 0, 0, false, OFF, UNSET, UNSET},
      {"xfce4-terminal", PREEDIT, 0, 0, false, OFF, OFF, UNSET},
      {"xterm", PREEDIT, 0, 0, false, OFF, OFF, UNSET},
  };
  AppProfiles expected;
  for (const auto& row : rows) {
    // operator[] creates a default profile under the id, which the row then fills field by field.
    AppProfile& p = expected[row.id];
    p.output_mode = row.output_mode;
    p.backspace_delay_ms = row.backspace_delay_ms;
    p.delay_per_char_ms = row.delay_per_char_ms;
    p.wait_ack = row.wait_ack;
    p.edit_previous_word = row.edit_previous_word;
    p.restore_after_space = row.restore_after_space;
    p.vietnamese = row.vietnamese;
  }
  const AppProfiles& builtin = app_profile_data().profiles;
  EXPECT_EQ(builtin.size(), 27u);
  for (const auto& [id, profile] : expected) {
    const auto found = builtin.find(id);
    // ASSERT stops the test at the first missing id, since found->second would otherwise be read
    // through the end iterator.
    ASSERT_NE(found, builtin.end()) << id;
    EXPECT_EQ(found->second, profile) << id;
  }
}

// Every terminal has a profile that shows words as pre-edit and leaves the previous word alone; no other
// application counts as a terminal.
TEST(AppProfileData, TerminalsAreKnownByTheirProfiles) {
  const AppProfiles& builtin = app_profile_data().profiles;
  // The seventeen terminal ids. Each must be recognised and must have a built-in profile with
  // pre-edit output and previous-word editing off.
  for (const char* id : {"alacritty", "foot", "footclient", "gnome-terminal", "iterm2", "kitty", "konsole",
                         "ptyxis", "rxvt", "terminal", "terminator", "tilix", "urxvt", "wezterm",
                         "windowsterminal", "xfce4-terminal", "xterm"}) {
    EXPECT_TRUE(is_terminal(id)) << id;
    const auto found = builtin.find(id);
    ASSERT_NE(found, builtin.end()) << id;
    EXPECT_EQ(found->second.output_mode, OutputMode::Preedit) << id;
    EXPECT_EQ(found->second.edit_previous_word, false) << id;
  }
  // is_terminal compares exact normalised ids: capitals ("Foot"), a longer name ("footx") and the
  // empty string are not matched.
  for (const char* id : {"firefox", "code", "chrome", "minecraft", "", "Foot", "footx"})
    EXPECT_FALSE(is_terminal(id)) << id;
  // A reverse-domain id is recognised only after normalisation, which reduces
  // "org.codeberg.dnkl.foot" to "foot".
  EXPECT_TRUE(is_terminal(normalize_app_id("org.codeberg.dnkl.foot")));
}

// A missing member is reported at the closing brace of the text: column 15 in the 15-character
// first case, and column 29 in the second, where "future" is skipped without complaint. A
// duplicate is reported at the closing quote of its second key, in column 41.
TEST(AppProfileData, TheDataTextMustNameBothMembers) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"aliases": {}})", "missing field `profiles` at line 1 column 15"},
      {R"({"profiles": {}, "future": 1})", "missing field `aliases` at line 1 column 29"},
      {R"({"aliases": {}, "profiles": {}, "aliases": {}})", "duplicate field `aliases` at line 1 column 41"},
  };
  for (const auto& c : cases) {
    // The internal reader is called directly on text, so these malformed data texts can be tried
    // without touching the built-in data.
    const std::variant<AppProfileData, ConfigError> read = internal::read_app_profile_data(c.text);
    ASSERT_TRUE(std::holds_alternative<ConfigError>(read)) << c.text;
    EXPECT_EQ(std::get<ConfigError>(read).message, c.error) << c.text;
  }
}

// Four threads race on the first call. Each writes only its own slot of a vector that is never
// resized, and the joins come before the slots are read. All four pointers must equal the address
// a later call returns, so there is one shared instance.
TEST(AppProfileData, IsBuiltOnceForEveryCaller) {
  std::vector<const AppProfileData*> seen(4);
  std::vector<std::thread> threads;
  for (auto& slot : seen)
    threads.emplace_back([&slot] { slot = &app_profile_data(); });
  for (auto& t : threads)
    t.join();
  for (const AppProfileData* data : seen)
    EXPECT_EQ(data, &app_profile_data());
}

// Going by the cases, normalisation trims white space (Unicode included) and keeps the last path
// component. It drops what follows a colon before the domain rule and strips ".exe", ".app" and
// ".desktop" once each, in that order. It drops one of the known reverse-domain prefixes,
// lowercases with full Unicode mapping and applies the aliases ("Google-Chrome" to "chrome"). So
// "Foo.app.exe" loses ".exe" and then ".app", but "foo.app.desktop" keeps ".app" because ".app"
// was checked before ".desktop" was gone.
TEST(NormalizeAppId, GivesTheKeyProfilesAreStoredUnder) {
  const struct {
    std::optional<std::string_view> id;
    std::string_view key;
  } cases[] = {
      {"Firefox", "firefox"},
      {" firefox \n", "firefox"},
      {"/usr/bin/Firefox", "firefox"},
      {"C:\\Apps\\Firefox.exe", "firefox"},
      {"org.gnome.Terminal", "terminal"},
      {"com.foo.Editor", "editor"},
      {"io.github.Foo", "foo"},
      {"net", "net"},
      {"app.foo", "foo"},
      {"de.foo.Bar", "de.foo.bar"},  // only five prefixes mark a reverse domain
      {"code-url-handler", "code"},
      {"Google-Chrome", "chrome"},
      {"soffice.bin", "libreoffice"},  // soffice is no prefix, so the dot does nothing
      {"firefox.desktop", "firefox"},
      {"Foo.app.exe", "foo"},
      {"foo.exe.desktop", "foo.exe"},  // each suffix once, in its own order
      {"foo.app.desktop", "foo.app"},
      {".desktop", ""},
      {"kitty:1", "kitty"},
      {"org.example.App:2", "app"},  // the colon goes before the domain rule
      {".exe", ""},
      {"a/", ""},
      {std::nullopt, ""},
      {"", ""},
      {" \t\n", ""},
      {"\u00A0\u3000Kitty\u2003", "kitty"},  // white space beyond ASCII
      {"ÉDITEUR", "éditeur"},
      {"ΟΔΟΣ", "οδος"},  // a final capital sigma lowers to the final form
      {"İ", "i\u0307"},  // full lowercase mapping: one character becomes two
      {"Microsoft-Edge", "msedge"},
      {"vscode", "code"},
      {"CODE", "code"},
  };
  for (const auto& c : cases) {
    // An absent id cannot be streamed, so the failure message shows "(absent)" in its place.
    EXPECT_EQ(normalize_app_id(c.id), c.key) << (c.id ? std::string(*c.id) : std::string("(absent)"));
  }
}

// A key copied from the log as the compositor reports it (Firefox, org.mozilla.firefox) is normalised when
// the file is read, so it is found under the id the focused application is looked up with.
TEST(NormalizeAppId, AFileKeyIsNormalisedWhenReadSoThatItMatches) {
  for (const char* written : {"Firefox", "org.mozilla.firefox", " /usr/lib/firefox-esr/Firefox.desktop"}) {
    // The id is pasted into the JSON unescaped, so the written ids must hold no quote or
    // backslash.
    const std::string text =
        std::string(R"({"app_profiles": {")") + written + R"(": {"vietnamese": false}}})";
    const std::variant<Config, ConfigError> read = read_config(text);
    ASSERT_TRUE(std::holds_alternative<Config>(read)) << written;
    const AppProfiles& profiles = std::get<Config>(read).app_profiles;
    // Looked up under normalize_app_id("Firefox"), the key the focused application would be
    // matched with. The "org.mozilla." prefix, and the leading space, path and ".desktop" of the
    // third spelling, all reduce to it.
    const auto found = profiles.find(normalize_app_id("Firefox"));
    ASSERT_NE(found, profiles.end()) << written;
    EXPECT_EQ(found->second.vietnamese, false) << written;
    // The spelling as written must not survive as a key of its own beside the normalised one.
    EXPECT_EQ(profiles.count(written), 0u) << written;
  }
}

}  // namespace
}  // namespace lumaret::engine
