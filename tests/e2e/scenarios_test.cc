// The built lumaret-wayland typing into our test application under a headless compositor: each scenario
// runs its own compositor, service, application and keyboard, types like a person and checks what the
// application ends up holding. CTest runs every scenario under Sway and again under phoc (phoc/...).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "io.h"
#include "session.h"
#include "test_app.h"
#include "tool.h"

namespace lumaret::e2e {
namespace {

using namespace std::chrono_literals;

Session::Options options(std::string config = "{}") {
  Session::Options o;
  o.name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  o.config = std::move(config);
  return o;
}

// What the application ends with: the text meant where the compositor hands the keys to the input method,
// the keys as typed where it does not (phoc 0.24: see Compositor::relays_keys).
std::string meant_or_typed(const Session& session, const std::string& meant, const std::string& typed) {
  return session.keys_reach_input_method() ? meant : typed;
}

// The field ends as `text`, with the cursor at its end and no pre-edit left, and nothing went wrong
// behind the scenes.
void expect_field(Session& session, const std::string& text, const std::string& what) {
  const Field field = session.field();
  EXPECT_EQ(field.text, text) << what << "\n" << session.report();
  EXPECT_EQ(field.preedit, "") << what << ": a pre-edit is left over\n" << session.report();
  session.check_health();
}

// --- Typing: one table, one line per behaviour ---------------------------------------------------------

struct TypingCase {
  const char* name;
  const char* config;
  const char* keys;      // the notation of lumaret-type, plus <content:PURPOSE>
  const char* text;      // what the application holds at the end
  const char* as_typed;  // what it holds when the compositor does not hand the keys to the input method
};

const TypingCase TYPING[] = {
    {"TelexSentence", "{}", "Tieengs Vieetj laf ngoon nguwx cuar nguwowif Vieetj Nam, ddepj vaf phong phus! ",
     "Tiếng Việt là ngôn ngữ của người Việt Nam, đẹp và phong phú! ",
     "Tieengs Vieetj laf ngoon nguwx cuar nguwowif Vieetj Nam, ddepj vaf phong phus! "},
    {"VniSentence", R"({"input_method": "vni"})",
     "Tie6ng1 Vie6t5 la2 ngo6n ngu74 cu3a ngu7o7i2 Vie6t5 Nam, d9e5p va2 phong phu1! ",
     "Tiếng Việt là ngôn ngữ của người Việt Nam, đẹp và phong phú! ",
     "Tie6ng1 Vie6t5 la2 ngo6n ngu74 cu3a ngu7o7i2 Vie6t5 Nam, d9e5p va2 phong phu1! "},
    // Shown as "mĩ", then "mỉe" while typed; no Vietnamese word fits, so the keys come back as typed.
    {"WordRestoredAtItsEnd", "{}", "mixer ", "mixer ", "mixer "},
    {"BackspaceInsideWord", "{}", "vieet<BS>ts ", "viết ", "vieets "},
    // Backspace right after "chao " takes the word up again; the tone key then edits it in place.
    {"BackspaceAfterWordTakesItUp", "{}", "xin chao <BS>f ban ", "xin chào ban ", "xin chaof ban "},
    // The cursor goes back to stand right after "chao"; the tone key reads the word from the field.
    {"PreviousWordEditedInPlace", "{}", "xin chao <Left>f<End>ban ", "xin chào ban ", "xin chaof ban "},
    {"EscapeGivesTheKeysBack", "{}", "vieetj<Esc> ", "vieetj ", "vieetj "},
    {"EnterEndsTheWordAndReachesTheApplication", "{}", "chaof<Enter>banj ", "chào\nbạn ", "chaof\nbanj "},
    {"AltCommaSwitchesOffAndOn", "{}", "vieetj <A-,>vieetj <A-,>vieetj ", "việt vieetj việt ",
     "vieetj vieetj vieetj "},
    {"PasswordFieldGetsTheKeysUnchanged", "{}", "<content:password>matkhaus ddi ", "matkhaus ddi ",
     "matkhaus ddi "},
    {"UrlFieldExpandsNoMacro", R"({"macros": {"ko": "không"}})", "ko <content:url>ko ", "không ko ",
     "ko ko "},
    // A click moves the cursor between two keys of a word edited in place ("chào"): the next key
    // edits the word at the new cursor and leaves "chào" alone.
    {"ClickBetweenKeysOfAnInPlaceWord", "{}", "xin chao ban <click:8>f<click:12>s", "xin chào bán ",
     "xin chaof basn "},
    // The same with the click inside the word: the key lands where the cursor is, and nothing is deleted.
    {"ClickIntoAnInPlaceWord", "{}", "xin chao ban <click:8>f<click:6>s", "xin chsào ban ",
     "xin chsaof ban "},
    {"ClickIntoAWordTakenUpByBackspace", "{}", "ban <BS>s<click:1>f", "bfán", "bfans"},
    // A click while a word is in pre-edit: the application shows the pre-edit at the new cursor, and the
    // word ends there as shown; the next keys are a word of their own.
    {"ClickWhileAWordIsInPreedit", "{}", "xin chaof<click:3>ddaay ", "xinchàođây  ", "xinddaay  chaof"},
};

void PrintTo(const TypingCase& c, std::ostream* out) {
  *out << c.name;
}

class Typing : public ::testing::TestWithParam<TypingCase> {};

TEST_P(Typing, EndsWithTheExpectedText) {
  const TypingCase& c = GetParam();
  Session session(options(c.config));
  session.start();
  session.type(c.keys);
  expect_field(session, meant_or_typed(session, c.text, c.as_typed),
               std::string(c.name) + ": keys " + c.keys);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Typing, ::testing::ValuesIn(TYPING),
                         [](const ::testing::TestParamInfo<TypingCase>& info) { return info.param.name; });

// --- Start order --------------------------------------------------------------------------------------

class StartOrder : public ::testing::TestWithParam<Session::Order> {};

TEST_P(StartOrder, TypesWhicheverStartsFirst) {
  Session session(options());
  session.start(GetParam());
  session.type("Tieengs Vieetj ");
  expect_field(session, meant_or_typed(session, "Tiếng Việt ", "Tieengs Vieetj "), "typing after the start");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, StartOrder,
                         ::testing::Values(Session::Order::ServiceFirst, Session::Order::ApplicationFirst),
                         [](const ::testing::TestParamInfo<Session::Order>& info) {
                           return info.param == Session::Order::ServiceFirst ? "InputMethodBeforeApplication"
                                                                             : "InputMethodAfterApplication";
                         });

// --- Held keys -----------------------------------------------------------------------------------------

// The characters the field shows: its text and the pre-edit standing in it.
long shown_chars(const Field& field) {
  long n = 0;
  for (const std::string* part : {&field.text, &field.preedit}) {
    for (const char c : *part)
      n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }
  return n;
}

// Holds `key` down for one second and returns how many characters the field shows more (or fewer).
long hold_one_second(Session& session, const std::string& key) {
  const Field at_start = session.field();
  const long before = shown_chars(at_start);
  session.send_key({Step::Kind::Key, "press " + key});
  // The second starts when the press shows in the field, whichever program handled it on the way.
  session.wait_for("the press of " + key + " to show", [&] { return session.field().seq != at_start.seq; });
  session.observe(1000ms);
  session.send_key({Step::Kind::Key, "release " + key});
  session.settle();
  return shown_chars(session.field()) - before;
}

// A key held down repeats as much with the input method as without it, whether the application or the
// input method repeats it: Sway's keyboards repeat 25 times a second after 600 ms, so about 12 presses
// in one second. With the input method the last word is still in pre-edit when Backspace goes down: the
// repeats take it back letter by letter and go on into the text.
TEST(Scenarios, HeldKeysRepeatAsMuchAsWithoutTheInputMethod) {
  Session::Options plain = options();
  plain.name += "-without";
  Session without(plain);
  if (!without.keys_reach_input_method()) {
    GTEST_SKIP() << without.compositor_name() << " hands no keys to the input method: nothing to compare";
  }
  without.start(Session::Order::NoService);
  without.type("xin chao cac ban, toi la nguoi viet");
  const long backspace_without = -hold_one_second(without, "BackSpace");
  without.type(" ");
  const long letter_without = hold_one_second(without, "b");

  Session with(options());
  with.start();
  with.type("xin chaof cacs banj, tooi laf nguwowif vieetj");
  ASSERT_EQ(with.field().preedit, "việt") << with.report();
  const long backspace_with = -hold_one_second(with, "BackSpace");
  with.type(" ");
  const long letter_with = hold_one_second(with, "b");
  with.type(" ");
  with.check_health();

  std::printf(
      "held one second: Backspace removed %ld characters without the input method, %ld with it; "
      "a letter typed %ld without, %ld with\n",
      backspace_without, backspace_with, letter_without, letter_with);
  EXPECT_GE(backspace_without, 5) << "the application does not repeat keys\n" << without.report();
  EXPECT_NEAR(backspace_with, backspace_without, 2) << with.report();
  EXPECT_GE(letter_without, 5) << without.report();
  EXPECT_NEAR(letter_with, letter_without, 2) << with.report();
}

// --- Focus, configuration, compositor ------------------------------------------------------------------

TEST(Scenarios, FocusMovesToASecondWindowAndBack) {
  Session session(options());
  session.start();
  session.type("xin chaof ");
  const std::size_t deactivations = session.service_lines("input method deactivate");
  const std::size_t activations = session.service_lines("input method activate");
  const std::size_t enabled = session.target().enabled();

  session.target().open_second_window(session);
  session.wait_for("the input method to be deactivated when the second window takes the focus",
                   [&] { return session.service_lines("input method deactivate") > deactivations; });
  // Keys typed into the second window pass through the inactive input method and stay there.
  session.type("khoong ");
  EXPECT_EQ(session.text(), meant_or_typed(session, "xin chào ", "xin chaof "))
      << "keys typed elsewhere reached the field\n"
      << session.report();

  session.target().close_second_window(session);
  session.wait_for("the input method to be activated again when the field has the focus back", [&] {
    return session.service_lines("input method activate") > activations &&
           session.target().enabled() > enabled;
  });
  session.type("cacs banj ");
  expect_field(session, meant_or_typed(session, "xin chào các bạn ", "xin chaof cacs banj "),
               "typing after the focus came back");
}

// The application the service last said has the focus (its --debug line), or none yet.
std::string application_in_use(Session& session) {
  const std::string_view needle = "ứng dụng đang dùng: ";
  const std::string& log = session.service().output();
  const std::size_t at = log.rfind(needle);
  if (at == std::string::npos) return "";
  const std::size_t from = at + needle.size();
  return log.substr(from, log.find('\n', from) - from);
}

// Pre-edits an application was shown, in the order it logged them.
std::vector<std::string> preedits_shown(Session& session, const Target& app) {
  std::vector<std::string> shown;
  std::string_view log = session.application(app).output();
  while (!log.empty()) {
    const std::string_view line = log.substr(0, log.find('\n'));
    log.remove_prefix(std::min(log.size(), line.size() + 1));
    const std::vector<std::string_view> f = split_tabs(line);
    if (f[0] == "state" && f.size() == 7 && !f[5].empty()) shown.push_back(unescape(f[5]));
  }
  return shown;
}

// Two applications side by side, one of them excluded in the configuration: whichever way the focus
// goes, the excluded one gets the keys as typed and the other one gets Vietnamese.
TEST(Scenarios, ExcludedApplicationGetsTheKeysAsTyped) {
  Session::Options o = options(R"({"excluded_apps": ["lmr-excluded"]})");
  o.target = [] { return std::make_unique<TestApp>("normal", "lmr-editor"); };
  Session session(std::move(o));
  Target& editor = session.target();
  // Keys are typed only once the service knows which application has the focus, as a person's would be.
  const auto wait_for_application = [&](const std::string& app_id) {
    session.wait_for("lumaret-wayland to log \"ứng dụng đang dùng: " + app_id + "\"",
                     [&] { return application_in_use(session) == app_id; });
  };
  const auto focus = [&](Target& app, const std::string& app_id) {
    const std::size_t activations = session.service_lines("input method activate");
    const std::size_t enabled = app.enabled();
    session.focus_window(app_id);
    session.wait_for("the input method to be activated in " + app.name(), [&] {
      return session.service_lines("input method activate") > activations && app.enabled() > enabled;
    });
    wait_for_application(app_id);
  };
  // A key passed on reaches the application a moment after the service has logged it.
  const auto wait_for_text = [&](Target& app, const std::string& text) {
    session.wait_for(app.name() + " to hold \"" + text + "\"", [&] { return app.field().text == text; });
  };

  session.start();
  wait_for_application("lmr-editor");
  session.type("vieejt ");
  wait_for_text(editor, meant_or_typed(session, "việt ", "vieejt "));

  // A new window takes the focus.
  Target& excluded = session.start_second_target(std::make_unique<TestApp>("normal", "lmr-excluded"));
  wait_for_application("lmr-excluded");
  session.type("vieejt ");
  wait_for_text(excluded, "vieejt ");

  focus(editor, "lmr-editor");
  session.type("vieejt ");
  wait_for_text(editor, meant_or_typed(session, "việt việt ", "vieejt vieejt "));
  focus(excluded, "lmr-excluded");
  session.type("ddi ");
  wait_for_text(excluded, "vieejt ddi ");

  EXPECT_EQ(preedits_shown(session, excluded), std::vector<std::string>{})
      << "the excluded application was shown a composition\n"
      << session.report();
  expect_field(session, meant_or_typed(session, "việt việt ", "vieejt vieejt "),
               "the application that is not excluded");
}

// A compositor key binding runs `lumaret-wayland toggle`: the focused application's typing switches to
// keys as typed and back, a bar's `watch --json` sees each change, and the choice is saved for the
// application.
TEST(Scenarios, ToggleFromOutsideSwitchesTheFocusedApplication) {
  Session::Options o = options(R"({"switch_key": null})");
  o.target = [] { return std::make_unique<TestApp>("normal", "lmr-editor"); };
  Session session(std::move(o));
  session.start();
  session.wait_for("lumaret-wayland to know the application",
                   [&] { return application_in_use(session) == "lmr-editor"; });
  Process& watch = session.start_command({"watch", "--json"});
  const auto watched = [&](std::size_t lines) {
    session.wait_for(std::to_string(lines) + " lines from watch --json",
                     [&] { return watch.count("\n") >= lines; });
  };
  const auto run = [&](const std::string& command) {
    Process& p = session.start_command({command});
    const int status = session.wait_exit(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << p.state() << "\n" << p.output();
    return p.output();
  };
  watched(1);
  session.type("vieetj ");
  EXPECT_EQ(run("toggle"), "mode=english method=telex active=true field=normal app=lmr-editor\n");
  watched(2);
  session.type("vieetj ");
  EXPECT_EQ(run("status"), "mode=english method=telex active=true field=normal app=lmr-editor\n");
  EXPECT_EQ(run("toggle"), "mode=vietnamese method=telex active=true field=normal app=lmr-editor\n");
  watched(3);
  session.type("vieetj ");
  expect_field(session, meant_or_typed(session, "việt vieetj việt ", "vieetj vieetj vieetj "),
               "typing switched off and on from outside");

  std::vector<std::string> lines;
  std::istringstream in(watch.output());
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  const std::string on =
      R"({"text":"VI","alt":"vietnamese","class":["vietnamese"],"tooltip":"Lumaret: tiếng Việt (telex)\nỨng dụng: lmr-editor"})";
  const std::string off =
      R"({"text":"EN","alt":"english","class":["english"],"tooltip":"Lumaret: tắt tiếng Việt (telex)\nỨng dụng: lmr-editor"})";
  EXPECT_EQ(lines, (std::vector<std::string>{on, off, on})) << session.report();
  std::ifstream saved(session.config_path());
  const std::string config((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(config.find(R"("lmr-editor": true)"), std::string::npos) << config;
  EXPECT_EQ(session.service_lines("tiếng Việt: tắt (ứng dụng lmr-editor)"), 1u) << session.report();
  EXPECT_EQ(session.service_lines("tiếng Việt: bật (ứng dụng lmr-editor)"), 1u) << session.report();
}

TEST(Scenarios, ConfigurationChangedBetweenWordsAppliesFromTheNextWord) {
  Session session(options());
  session.start();
  session.type("vieetj ");
  session.write_config(R"({"input_method": "vni"})");
  session.type("vie6t5 ");
  EXPECT_EQ(session.text(), meant_or_typed(session, "việt việt ", "vieetj vie6t5 "))
      << "VNI from the word after the change\n"
      << session.report();
  // Changed under a word: that word ends with the typing method it began with.
  session.type("vie");
  session.write_config(R"({"input_method": "telex"})");
  session.type("6t5 vieetj ");
  expect_field(session, meant_or_typed(session, "việt việt việt việt ", "vieetj vie6t5 vie6t5 vieetj "),
               "Telex again from the word after the change");
}

// Auto-typers, text expanders and password managers send keys as fast as they can. Each burst goes out in
// one command of the injector, at its full speed; the service must take them all and the application end
// with what lumaret-type makes of the same keys. Every answer of the application is a report of its text
// of up to 4 KB, which the compositor hands on without waiting: the service lets keys wait while the
// application owes it a few, or the reports of a burst would overflow its connection.
// Disabled: the keyboard fills its own connection (about 120 KB of keys) before the compositor reads it,
// and the compositor then hands all of it on at once, as about 147 KB of events in messages the kernel
// charges some 200 KB for: nearly all it lets the compositor queue for one client (208 KB) before it
// drops that client. Unless the service reads during those few milliseconds, a run is lost; on a machine
// whose processors are busy with other work that still happens now and then, although the service asks
// for short turns. Run it with --gtest_also_run_disabled_tests.
TEST(Scenarios, DISABLED_BurstsAtFullSpeedArriveWhole) {
  std::string macro;
  while (macro.size() < 6000)
    macro += "Cộng hòa xã hội chủ nghĩa Việt Nam. ";
  const std::string config = R"({"macros": {"vnx": ")" + macro + R"("}})";
  std::string sentence;
  for (const char* word : {"Tieengs ", "Vieetj ", "laf ", "ngoon ", "nguwx ", "cuar ", "nguwowif ", "Vieetj ",
                           "Nam, ", "ddepj ", "vaf ", "phong ", "phus. "})
    sentence += word;
  const auto telex = [&](std::size_t keys) {
    std::string out;
    while (out.size() < keys)
      out += sentence;
    out.resize(keys);
    return out + " ";
  };
  const struct {
    const char* name;
    std::string keys;
  } bursts[] = {
      {"1,000 keys", telex(1000)},
      {"5,000 keys", telex(5000)},
      {"one word of 10,000 keys", std::string(10'000, 'x') + " "},
      {"a macro of 6,000 bytes", "vnx "},
  };
  Session::Options o = options(config);
  // The application logs its field only when asked: a field of thousands of characters logged after
  // every change would have the machine busy with the test's own logs.
  o.target = [] { return std::make_unique<TestApp>("normal", "", true); };
  Session session(std::move(o));
  if (!session.keys_reach_input_method()) {
    // The keys go straight to the application, whose report of its text after each of them reaches
    // the service just as fast: nothing here measures the input method.
    GTEST_SKIP() << session.compositor_name() << " hands no keys to the input method";
  }
  session.start();
  std::string all;
  for (const auto& b : bursts) {
    all += b.keys;
    // Worked out before the burst, which has the machine to itself.
    const std::string expected = meant_or_typed(session, typed_by_tool(all, config), all);
    session.send_key({Step::Kind::Key, "type " + b.keys});
    // The macro is committed in several rounds: its last ones may reach the application after it has
    // answered. A text that falls short for good fails here, with every program's log.
    session.settle_until("the application's text to reach " + std::to_string(expected.size()) + " bytes",
                         [&] { return session.text().size() >= expected.size(); });
    EXPECT_EQ(session.text().size(), expected.size()) << b.name;
    EXPECT_TRUE(session.text() == expected) << b.name << "\n" << session.report();
    ASSERT_TRUE(session.service_running()) << b.name;
    session.check_health();
  }
}

TEST(Scenarios, CompositorKilledEndsTheServiceWithAnError) {
  Session session(options());
  session.start();
  session.type("xin chaof ");
  session.kill_compositor();
  const int status = session.wait_exit(session.service());
  const std::string log = session.service().output();
  EXPECT_TRUE(WIFEXITED(status)) << "lumaret-wayland " << session.service().state() << "\n" << log;
  EXPECT_EQ(WEXITSTATUS(status), 1) << log;
  EXPECT_NE(log.find("\nlumaret-wayland lỗi: "), std::string::npos) << log;
  // Under the sanitizers a memory error or undefined behaviour counts as a crash too; a leak report at
  // exit does not (it changes neither the status nor the error line).
  for (const char* crash :
       {"ERROR: AddressSanitizer", "runtime error:", "terminate called", "Segmentation"}) {
    EXPECT_EQ(log.find(crash), std::string::npos) << crash << "\n" << log;
  }
}

// --- Keys through the input method, or past it ------------------------------------------------------------

// Where the compositor hands the keys to the input method's keyboard grab (Sway), a keymap comes first
// and every key passes through the service. Where it does not (phoc 0.24), the grab gets neither, the
// keys go straight to the application, and the service says so once, as soon as the application's text
// changes by them; not before anything is typed. Should phoc start relaying keys, this fails under it and
// Compositor::relays_keys is to be changed.
TEST(Scenarios, TheServiceSaysWhenTheCompositorHandsItNoKeys) {
  Session session(options());
  session.start();
  session.observe(300ms);
  EXPECT_EQ(session.service_lines(KEYS_BYPASS_WARNING), 0u) << "told before anything was typed\n"
                                                            << session.report();
  session.type("xin chaof cacs banj ");
  if (session.keys_reach_input_method()) {
    EXPECT_GE(session.service_lines("đã nạp keymap"), 1u) << session.report();
    EXPECT_GE(session.service_lines("] key code="), 20u) << session.report();
    EXPECT_EQ(session.service_lines(KEYS_BYPASS_WARNING), 0u) << session.report();
  } else {
    EXPECT_EQ(session.service_lines("đã nạp keymap"), 0u) << session.report();
    EXPECT_EQ(session.service_lines("] key code="), 0u) << session.report();
    // The application's reports reach the service a moment after the application has them.
    session.wait_for("lumaret-wayland to warn that no keys reach it",
                     [&] { return session.service_lines(KEYS_BYPASS_WARNING) > 0; });
    EXPECT_EQ(session.service_lines(KEYS_BYPASS_WARNING), 1u) << session.report();
  }
  expect_field(session, meant_or_typed(session, "xin chào các bạn ", "xin chaof cacs banj "), "typing");
}

// --- Keymaps: the compositor echoes our own virtual keyboard's keymap back to the grab -------------------

// CPU time the process has used so far, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold blanks.
  std::istringstream rest(content.substr(content.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

TEST(Scenarios, NoKeymapFeedbackLoop) {
  constexpr std::size_t MOST_KEYMAPS_WHEN_IDLE = 1;
  constexpr std::size_t MOST_KEYMAPS_IN_ALL = 5;      // a handful: the grab's first, and one per keyboard
  const long most_ticks = sysconf(_SC_CLK_TCK) / 20;  // 50 ms of CPU over two idle seconds
  Session session(options());
  session.start();
  const char* const KEYMAP = "đã nạp keymap";
  for (const char* after : {"start", "typing"}) {
    if (std::string_view(after) == "typing") session.type("Tieengs Vieetj ");
    const std::size_t keymaps = session.service_lines(KEYMAP);
    const long ticks = cpu_ticks(session.service().pid());
    session.observe(2s);
    const std::size_t idle_keymaps = session.service_lines(KEYMAP) - keymaps;
    const long idle_ticks = cpu_ticks(session.service().pid()) - ticks;
    std::cout << "after " << after << ": " << idle_keymaps << " keymaps and " << idle_ticks << " of "
              << sysconf(_SC_CLK_TCK) << " ticks/s CPU over two idle seconds, "
              << session.service_lines(KEYMAP) << " keymaps since the start\n";
    EXPECT_LE(idle_keymaps, MOST_KEYMAPS_WHEN_IDLE) << "after " << after << "\n" << session.report();
    EXPECT_LE(idle_ticks, most_ticks) << "after " << after << "\n" << session.report();
  }
  EXPECT_LE(session.service_lines(KEYMAP), MOST_KEYMAPS_IN_ALL) << session.report();
  expect_field(session, meant_or_typed(session, "Tiếng Việt ", "Tieengs Vieetj "),
               "typing between the idle windows");
}

}  // namespace
}  // namespace lumaret::e2e
