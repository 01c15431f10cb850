// The built lumaret-wayland typing into the applications people use, each under its own headless Sway:
// a terminal (foot), GTK 4 and GTK 3 text fields, and a textarea in Chromium and in Firefox. Every
// scenario ends with the exact text the user meant, or, where the application does not tell the input
// method its text, with the keys as typed: never with a lost or changed character. Every scenario runs
// with words shown as pre-edit ("output_mode": "preedit") and committed as typed ("replace"): where the
// application's text can be checked, replace mode shows no pre-edit at all; elsewhere it falls back to
// pre-edit and says so in its log. Each run adds a line to a table of applications and features (see
// `make test-apps`).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "io.h"
#include "session.h"
#include "targets.h"
#include "test_app.h"

namespace lumaret::e2e {
namespace {

// How far an application tells the input method its text.
enum class Reports {
  Always,
  Never,
  Sometimes,
  Unused,  // it reports, but its reports lag behind its edits: the input method does not use them
};

struct App {
  const char* kind;
  Reports reports;
  // When a keyboard joins the seat, Sway sends the focus again; these applications then turn their text
  // input off and on, and keys typed before it is on again would bypass the input method.
  bool refocuses;
  // Replace mode commits letters as typed here: the application's text shows each word before it is
  // changed. Elsewhere the words are shown as pre-edit.
  bool replaces;
};

const App APPS[] = {
    {"foot", Reports::Never, false, false},         // a terminal: no surrounding text, deletions ignored
    {"gtk4", Reports::Always, true, true},          // GTK 4.8 counts deletion lengths in characters
    {"gtk3", Reports::Always, true, true},          //
    {"chromium", Reports::Sometimes, true, false},  // rarely, and one step behind
    {"firefox", Reports::Unused, true, false},      // irregular, often stale
};

// How the words reach the application: the service's "output_mode".
const char* const MODES[] = {"preedit", "replace"};

// The service's line, once per field and reason, when replace mode shows a word as pre-edit, and the
// reason where the application has not yet answered a key passed on to it.
constexpr std::string_view REPLACE_FALLS_BACK = "output_mode replace: ô nhập này dùng pre-edit";
constexpr std::string_view UNANSWERED_KEY =
    "output_mode replace: ô nhập này dùng pre-edit: ứng dụng chưa trả "
    "lời phím vừa chuyển";

// Scenarios typing a word right after Enter. GTK reports its text after Enter only once the next request
// of the input method reaches it, so in replace mode that word is shown as pre-edit.
const std::string_view WORD_AFTER_ENTER[] = {"EnterAndKeysInOrder", "NewLineStartsAWord"};

struct Scenario {
  const char* name;
  const char* keys;
  const char* edited;    // what the user meant
  const char* fallback;  // the keys as typed, where the application reports no text
  const char* terminal;  // what reaches a terminal: its erase applied, other keys as escape sequences
  const char* raw;       // what the application makes of the keys itself, where the compositor keeps
                         // them from the input method (phoc 0.24)
};

// "chào" is 5 bytes and 4 characters: replacing it shows whether an application counts deletions in
// bytes or characters.
const Scenario SCENARIOS[] = {
    {"TelexSentence", "Tieengs Vieetj laf ngoon nguwx cuar nguwowif Vieetj Nam, ddepj vaf phong phus! ",
     "Tiếng Việt là ngôn ngữ của người Việt Nam, đẹp và phong phú! ",
     "Tiếng Việt là ngôn ngữ của người Việt Nam, đẹp và phong phú! ",
     "Tiếng Việt là ngôn ngữ của người Việt Nam, đẹp và phong phú! ",
     "Tieengs Vieetj laf ngoon nguwx cuar nguwowif Vieetj Nam, ddepj vaf phong phus! "},
    {"BackspaceInsideWord", "vieet<BS>ts ", "viết ", "viết ", "viết ", "vieets "},
    // Backspace right after a word takes it up again; the tone key then changes it in place.
    {"TakeUpAfterWord", "xin chaof <BS>s ban ", "xin cháo ban ", "xin chàos ban ", "xin chàos ban ",
     "xin chaofs ban "},
    // The cursor goes back to stand right after "chào"; the tone key reads the word from the field.
    {"PreviousWordEdited", "xin chaof ban <Left><Left><Left><Left><Left>s<End>ddi ", "xin cháo ban đi ",
     "xin chàos ban đi ", "xin chào ban \x1b[D\x1b[D\x1b[D\x1b[D\x1b[Ds\x1b[Fđi ", "xin chaofs ban ddi "},
    {"EnterAndKeysInOrder", "chaof<Enter>banj<Enter>ddi<BS><BS>ij ", "chào\nbạn\nị ", "chào\nbạn\nị ",
     "chào\nbạn\nị ", "chaof\nbanj\ndij "},
    // A tone key on a new line is a word of its own: a report of the text from before Enter would make it
    // edit the word above.
    {"NewLineStartsAWord", "ban<Enter>s ", "ban\ns ", "ban\ns ", "ban\ns ", "ban\ns "},
    // Right at the end of the text changes nothing there: the word before the cursor is still taken up.
    {"KeyThatChangesNothing", "ban<Right>s ", "bán ", "bans ", "ban\x1b[Cs ", "bans "},
    // The circumflex and the tone keys come after the letters they change.
    {"MarkAfterLetters", "vietej tiengse ", "việt tiếng ", "việt tiếng ", "việt tiếng ", "vietej tiengse "},
    {"ToneChanged", "chaofs ", "cháo ", "cháo ", "cháo ", "chaofs "},
    {"ToneUndoneByItsKeyAgain", "chaoff ", "chaof ", "chaof ", "chaof ", "chaoff "},
    // "us" takes a tone on the way; at the space the word is not Vietnamese and its keys come back.
    {"EnglishWordRestored", "user ", "user ", "user ", "user ", "user "},
    {"Macro", "ko ", "không ", "không ", "không ", "ko "},
};

std::string quoted(const std::string& text) {
  std::string out = escape(text);
  out.insert(out.begin(), '"');  // a one-character text prepended trips g++ 12's -Wrestrict at -O2
  out.push_back('"');
  return out;
}

// One line per run in the table's file: application, row, scenario, outcome.
void record(const std::string& app, const std::string& scenario, const std::string& outcome) {
  const char* path = std::getenv("LUMARET_E2E_APP_TABLE");
  const std::string line = app + "\t" + scenario + "\t" + outcome + "\n";
  const int fd =
      open(path != nullptr ? path : LUMARET_E2E_APP_TABLE, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, line.data(), line.size()) < 0) {  // a line lost costs the table a cell, not the test
  }
  close(fd);
}

void PrintTo(const App& app, std::ostream* out) {
  *out << app.kind;
}
void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

using Param = std::tuple<App, Scenario, const char*>;

class Apps : public ::testing::TestWithParam<Param> {};

TEST_P(Apps, TextArrivesIntact) {
  const auto& [app, scenario, mode] = GetParam();
  const bool replace_mode = mode == std::string_view("replace");
  struct Outcome {
    std::string text;
    std::string name;
  };
  Session::Options options;
  options.name = std::string(app.kind) + "-" + scenario.name + (replace_mode ? "-replace" : "");
  options.config = std::string(R"({"macros": {"ko": "không"}, "output_mode": ")") + mode + "\"}";
  const std::string kind = app.kind;
  options.target = [kind] { return make_app_target(kind); };
  Session session(options);

  std::vector<Outcome> accepted;
  if (!session.keys_reach_input_method()) {
    accepted.push_back({scenario.raw, "as typed"});
  } else if (app.reports == Reports::Never) {
    accepted.push_back(
        {scenario.terminal, scenario.terminal == std::string(scenario.edited) ? "works" : "falls back"});
  } else if (app.reports == Reports::Unused) {
    accepted.push_back(
        {scenario.fallback, scenario.fallback == std::string(scenario.edited) ? "works" : "falls back"});
  } else {
    accepted.push_back({scenario.edited, "works"});
    if (app.reports == Reports::Sometimes && scenario.fallback != std::string(scenario.edited)) {
      accepted.push_back({scenario.fallback, "falls back"});
    }
  }

  session.start();
  if (app.refocuses && session.compositor_kind().refocuses_on_new_keyboard()) {
    session.wait_for(std::string(app.kind) + " to turn its text input off and on after the keyboard joined",
                     [&] {
                       return session.service_lines("] input method deactivate") >= 1 &&
                              session.service_lines("] input method activate") >= 2;
                     });
  }
  session.type(scenario.keys);
  std::string expected;
  for (const Outcome& o : accepted)
    expected += (expected.empty() ? "" : " or ") + quoted(o.text);
  const Outcome* reached = nullptr;
  session.wait_for(std::string(app.kind) + " to hold " + expected, [&] {
    const std::string text = session.text();
    for (const Outcome& o : accepted) {
      if (o.text == text) reached = &o;
    }
    return reached != nullptr;
  });
  session.check_health();
  // The scenario's place in the table keeps its rows in this order, however the runs finish: the
  // scenarios with pre-edit, a row saying where replace mode works, and the scenarios in replace mode.
  std::size_t row = 0;
  while (std::string_view(SCENARIOS[row].name) != scenario.name)
    ++row;
  const std::string column =
      session.compositor_name() == "sway" ? kind : kind + " (" + session.compositor_name() + ")";
  if (!replace_mode) {
    record(column, std::to_string(row) + "\t" + scenario.name, reached->name);
    return;
  }
  // Replace mode: where the application's text can be checked, no word is ever shown as pre-edit;
  // elsewhere the words are, and the service says why.
  const std::size_t preedits = preedits_shown(session.target());
  const std::size_t fallbacks = session.service_lines(REPLACE_FALLS_BACK);
  const bool after_enter = std::find(std::begin(WORD_AFTER_ENTER), std::end(WORD_AFTER_ENTER),
                                     scenario.name) != std::end(WORD_AFTER_ENTER);
  if (session.keys_reach_input_method() && app.replaces && after_enter) {
    EXPECT_EQ(fallbacks, session.service_lines(UNANSWERED_KEY))
        << "replace mode fell back to pre-edit in " << kind << " for another reason\n"
        << session.report();
  } else if (session.keys_reach_input_method() && app.replaces) {
    EXPECT_EQ(preedits, 0U) << kind << " showed a pre-edit in replace mode\n" << session.report();
    EXPECT_EQ(fallbacks, 0U) << "replace mode fell back to pre-edit in " << kind << "\n" << session.report();
  } else if (session.keys_reach_input_method()) {
    EXPECT_GE(fallbacks, 1U) << "replace mode no longer falls back to pre-edit in " << kind
                             << ": does the table of applications need a change?\n"
                             << session.report();
  }
  const std::size_t rows = std::size(SCENARIOS);
  if (!after_enter || !app.replaces) {
    record(column, std::to_string(rows) + "\tReplace mode",
           !session.keys_reach_input_method() ? "as typed"
           : fallbacks == 0                   ? "works"
                                              : "falls back to pre-edit");
  }
  record(column, std::to_string(rows + 1 + row) + "\t" + scenario.name + ", replace mode",
         reached->name + (fallbacks > 0 && app.replaces ? ", pre-edit after Enter" : ""));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Apps,
                         ::testing::Combine(::testing::ValuesIn(APPS), ::testing::ValuesIn(SCENARIOS),
                                            ::testing::ValuesIn(MODES)),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           const std::string_view mode = std::get<2>(info.param);
                           return std::string(std::get<0>(info.param).kind) + "_" +
                                  std::get<1>(info.param).name + (mode == "replace" ? "_replace" : "");
                         });

// GTK 4.8 takes the length of a deletion in characters. The first in-place edit of a word with accents
// ("chào": its changed end "ào" is 3 bytes, 2 characters) makes it cut the letter before; the input method
// sees that in the text the field reports, puts the letter back, and from then on sends lengths in
// characters: the next edit of the same kind (x on the same word) cuts nothing.
TEST(Gtk4, CharacterCountedDeletionIsFoundAndRepaired) {
  Session::Options options;
  options.name = "gtk4-char-counted";
  options.target = [] { return make_app_target("gtk4"); };
  Session session(options);
  if (!session.keys_reach_input_method()) {
    GTEST_SKIP() << "in-place edits need keys through the input method, which " << session.compositor_name()
                 << " does not relay";
  }
  session.start();
  session.wait_for("gtk4 to turn its text input off and on after the keyboard joined", [&] {
    return session.service_lines("] input method deactivate") >= 1 &&
           session.service_lines("] input method activate") >= 2;
  });
  const auto cut_shown = [&](const std::string& cut) {
    const std::vector<std::string> seen = texts_seen(session.target());
    return std::count(seen.begin(), seen.end(), cut);
  };
  session.type("xin chaof <BS>s");
  session.wait_for("gtk4 to hold \"xin cháo\"", [&] { return session.text() == "xin cháo"; });
  EXPECT_EQ(cut_shown("xin cáo"), 1) << "GTK 4.8 no longer cuts a letter here: is this a newer GTK?\n"
                                     << session.report();
  session.type("x ");
  session.wait_for("gtk4 to hold \"xin chão \"", [&] { return session.text() == "xin chão "; });
  EXPECT_EQ(cut_shown("xin cão"), 0) << "the second edit cut a letter again\n" << session.report();
  session.check_health();
}

// vim in foot: `i`, a sentence, Escape and `:wq` write the sentence as it was shown. Escape reaches vim
// (it leaves insert mode) and the word it ended stays as shown, not as its keys.
TEST(Vim, EscapeLeavesInsertModeAndTheSentenceIsWrittenAsShown) {
  Session::Options options;
  options.name = "vim-escape";
  options.target = [] { return make_app_target("vim"); };
  Session session(options);
  session.start();
  session.type("iXin chaof cacs banj, tooi laf nguwowif Vieetj<Esc>:wq<Enter>");
  session.wait_for("vim to write its file", [&] { return !session.text().empty(); });
  EXPECT_EQ(session.text(), "Xin chào các bạn, tôi là người Việt\n") << session.report();
  session.check_health();
}

}  // namespace
}  // namespace lumaret::e2e
namespace lumaret::e2e {
namespace {

// A word in pre-edit when another window takes the focus: Sway deactivates the input method first, and
// foot, GTK 3 and GTK 4 take no text after that, so the word is lost (the README says so). Should one of
// them start keeping it, this fails and the README is to be changed.
class WindowChange : public ::testing::TestWithParam<const char*> {};

TEST_P(WindowChange, AWordInPreeditIsLostWhereTheApplicationTakesNoTextAfterTheFocusLeaves) {
  Session::Options options;
  const std::string kind = GetParam();
  options.name = "window-change-" + kind;
  options.target = [kind] { return make_app_target(kind); };
  Session session(options);
  if (!session.keys_reach_input_method()) {
    GTEST_SKIP() << session.compositor_name() << " hands no keys to the input method";
  }
  session.start();
  session.type("xin chaof");
  const std::size_t deactivations = session.service_lines("input method deactivate");
  session.start_second_target(std::make_unique<TestApp>("normal", "lmr-other"));
  session.wait_for("the input method to be deactivated when the other window takes the focus",
                   [&] { return session.service_lines("input method deactivate") > deactivations; });
  session.observe(std::chrono::milliseconds(500));
  EXPECT_EQ(session.text(), "xin ") << session.report();
  session.check_health();
}

INSTANTIATE_TEST_SUITE_P(Apps, WindowChange, ::testing::Values("foot", "gtk3", "gtk4"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return info.param; });

}  // namespace
}  // namespace lumaret::e2e
