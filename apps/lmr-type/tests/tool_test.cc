// The built lumaret-type on tables of input lines: what a user pipes in and what the field then holds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("lumaret-type-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string config(const std::string& json) {
    const std::filesystem::path path = dir_ / "config.json";
    std::ofstream(path, std::ios::binary) << json;
    return "--config " + path.string();
  }

  Outcome run(const std::string& args, const std::string& input) {
    const std::filesystem::path in = dir_ / "in", out = dir_ / "out", err = dir_ / "err";
    std::ofstream(in, std::ios::binary) << input;
    const std::string command = std::string(LUMARET_TYPE) + " " + args + " <" + in.string() + " >" +
                                out.string() + " 2>" + err.string();
    const int raw = std::system(command.c_str());
    return {read_file(out), read_file(err), WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
  }

  struct Line {
    const char* keys;
    const char* text;
  };

  // Pipes all lines in one run and compares each output line.
  void expect_lines(const std::string& args, const std::vector<Line>& lines) {
    std::string input;
    for (const Line& l : lines)
      input += std::string(l.keys) + "\n";
    const Outcome r = run(args, input);
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream got(r.out);
    std::string line;
    for (const Line& l : lines) {
      std::getline(got, line);
      EXPECT_EQ(line, l.text) << "keys: " << l.keys << " (" << args << ")";
    }
  }

  std::filesystem::path dir_;
};

TEST_F(Tool, TypesTheDefaultConfiguration) {
  expect_lines("", {
                       {"vieets ", "viết "},
                       {"Vieejt Nam ", "Việt Nam "},
                       {"xin chaof cacs banj!", "xin chào các bạn!"},
                       {"text server ", "text server "},      // English words come back as typed
                       {"vieet<Esc>", "vieet"},               // Escape gives the keys
                       {"vieets<Enter>", "viết\\n"},          // Enter commits and goes on
                       {"ddi<A-,>ddi<A-,> ddi", "điddi đi"},  // the switch key
                       {"vieet<BS>ts ", "viết "},             // Backspace inside a word
                       {"ban <BS>f ", "bàn "},                // Backspace after a word takes it up
                       {"xin chao <click:3>f", "xìn chao "},  // typing right after a word edits it
                       {"hoa<Left>f", "hofa"},                // inside a word nothing is edited
                       {"as<Tab>a\\b", "á\\ta\\\\b"},         // tab and backslash are escaped
                       {"<lt>b>", "<b>"},
                       {"", ""},
                       {"abc.as", "abc.as"},  // after a dot words stay as typed
                       {"<C-a>x", "x"},       // shortcuts reach the application
                       {"tieengs vieejt<Home>x", "xtiếng việt"},
                   });
}

// Editing a word that already stands in the application changes that word and nothing else, however
// the user moves around, holds keys or selects, and however the application reports its text.
TEST_F(Tool, EditingInPlaceLeavesTheUsersTextAlone) {
  expect_lines("", {
                       // After a click elsewhere the word there is edited, not the one edited before.
                       {"xin chao ban <click:8>f<click:12>s", "xin chào bán "},
                       // A word in place is not edited after a longer word that merely ends like it.
                       {"boo<Esc> bo <BS><click:3>o", "booo bo"},
                       // Nor after the space that follows it.
                       {"an <click:2>f<click:3>s", "àn s"},
                       // A held Backspace deleted the word taken up; the next keys type a new word.
                       {"xin chao ban <BS><repeat:8>ddi ", "xin đi "},
                       // Typing over a selection replaces it; the selected word is not taken up.
                       {"ban <select:0,3>tooi", "tôi "},
                       // A selection ends a word being edited in place; typing over it is a new word.
                       {"ranh <BS>v<select:4,0>if", "ìv"},
                       {"ban <BS>h<select:1,2>ee", "bênh"},
                       {"ban <BS>h<select:0,4>xin", "xin"},
                       // Escape on a word taken up keeps the text it had, then the keys typed since.
                       {"vieetj <BS>s<Esc>", "việts"},
                       // The first word is edited as itself, not as an earlier form of the second.
                       {"ban ban <BS>s<click:3>f", "bàn bán"},
                   });
  // A terminal reports no text: the word standing there is left as it stands, never written twice.
  expect_lines("--no-surrounding", {{"ban <BS><BS>", "ba"}, {"ban <BS>s", "bans"}});
  // Reports one key late: an edit may be given up, and the key then arrives as typed.
  expect_lines("--lag", {
                            {"ban<Enter>s", "ban\\ns"},
                            {"ban<Left><Left>s", "bsan"},
                            {"ban <BS>s", "bans"},
                            // A late report of the text before our own edit does not undo it. (The
                            // switch commits the word and reaches no application; an Escape that
                            // changes nothing now goes on to the application.)
                            {"ban<A-,><A-,>sf", "bàn"},
                            {"xin chao ban <BS><repeat:8>ddi ", "xin đi "},
                            {"xin chao ban <click:8>f<click:12>s", "xin chào bán "},
                        });
  // What a word shows is what it commits, also for a VNI word taken up again; a key typed twice after
  // the take-up undoes itself as when the word is typed in one go, in every method.
  expect_lines(config(R"({"input_method": "vni"})"), {{"ban1 <BS>1 ", "ban1 "}, {"ban11 ", "ban1 "}});
  expect_lines("", {{"bans <BS>s ", "bans "}, {"banss ", "bans "}});
  expect_lines(config(R"({"input_method": "simple_telex"})"), {{"bans <BS>s ", "bans "}});
}

// A held key repeats whether the input method consumed it or passed it on: the input method repeats the
// keys the application never saw, each repeat the same press again.
TEST_F(Tool, HeldKeysRepeat) {
  const std::vector<Line> lines = {
      // Backspace walks back through the word in pre-edit...
      {"xin chaof<BS><repeat:3>", "xin "},
      // ...and past it through the text, like any other Backspace.
      {"xin chaof<BS><repeat:6>", "x"},
      {"b<repeat:3>", "bbbb"},
      {"vieetj<repeat:2> ", "viêtjj "},  // the same press again: the second j undoes the tone
      {"xin <repeat:2>", "xin   "},
      {"xin.<repeat:2>", "xin..."},
      // Keys the application received, it repeats itself.
      {"xin chao<Left><repeat:2>d", "xin cdhao"},
      {"ban <BS><repeat:2>", "b"},
  };
  expect_lines("", lines);
  expect_lines("--no-surrounding", lines);
}

// Whatever ends a line of text ends a link or a path typed before it: the next word is Vietnamese.
TEST_F(Tool, ALineEndEndsTheLinkContext) {
  expect_lines("", {
                       {"xin chaof.<Enter>Phaanf", "xin chào.\\nPhần"},
                       {"xin chaof:<Enter>vieetj", "xin chào:\\nviệt"},
                       {"(xin chaof)<Enter>vieetj", "(xin chào)\\nviệt"},
                       {"xin chaof.<Tab>vieetj", "xin chào.\\tviệt"},
                       {"www.google.com<Enter>vieetj", "www.google.com\\nviệt"},
                       {"www.google.com<Tab>vieetj", "www.google.com\\tviệt"},
                       {"xin chaof.<Enter><Enter>vieetj", "xin chào.\\n\\nviệt"},
                       {"www.google.com vieetj", "www.google.com việt"},
                       {"www.google.vieetj", "www.google.vieetj"},  // within a link words stay as typed
                   });
}

// --continuous types every line into one field with Enter between lines and prints the field once.
TEST_F(Tool, TypesParagraphsInOneSession) {
  const struct {
    const char* lines;
    const char* text;
  } cases[] = {
      {"Xin chaof.\nPhaanf hai: cos\nvieetj.\n", "Xin chào.\\nPhần hai: có\\nviệt.\n"},
      {"xem www.google.com\nvaf tieeps\n", "xem www.google.com\\nvà tiếp\n"},
      {"cos theer:\n<Tab>ddi hocj\n", "có thể:\\n\\tđi học\n"},
      {"vieets\n<BS>j\n", "việt\n"},  // Backspace at a line start goes back to the line above
      {"", "\n"},
  };
  for (const auto& c : cases) {
    const Outcome r = run("--continuous", c.lines);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.text) << "lines: " << c.lines;
  }
  const Outcome lag = run("--continuous --lag", "xin chaof.\nPhaanf\n");
  EXPECT_EQ(lag.out, "xin chào.\\nPhần\n");
}

// A click or a selection while a word is in pre-edit ends that word where the application shows it, at
// the new cursor, as the user saw it; the next keys start a new word.
TEST_F(Tool, AClickEndsTheWordInPreeditAsShown) {
  const std::vector<Line> lines = {
      {"xin chaof<click:3>ddaay", "xinchàođây "}, {"xin chaof<click:0>ddaay ", "chàođây xin "},
      {"abc vieejt<click:1><Del>", "aviệtc "},  // the word stands at the click; Delete takes what follows
      {"xin chaof<select:0,3>ddaay", "chàođây "}, {"ddi hocj<click:2> ", "đihọc  "},
  };
  expect_lines("", lines);
  expect_lines("--lag", lines);
}

// A key that changes nothing in the field leaves the word before the cursor to be taken up, as if it had
// never been pressed.
TEST_F(Tool, KeysThatChangeNothingKeepTheWordBeforeTheCursor) {
  const std::vector<Line> lines = {
      {"ban<Right>s", "bán"},       {"ban<End>s", "bán"},           {"ban<Del>s", "bán"},
      {"ban<C-s>s", "bán"},         {"ban<C-c>s", "bán"},           {"vieets <Esc><BS>j", "việt"},
      {"<BS>ban <BS>s", "bán"},     {"<Home>ban <BS>s", "bán"},     {"<Left>ban<Right><Del>s", "bán"},
      {"ban<Left><Right>s", "bán"}, {"ban <Left><Home>x", "xban "},  // a key that moves the cursor moves it
      {"ban<Up>s", "bans"},  // Up and Down may move in a field of several lines: waited for
  };
  expect_lines("", lines);
  // Reports one key late: whatever changes something is still waited for.
  expect_lines("--lag", {
                            {"ban<Right>s", "bán"},
                            {"ban<Del>s", "bán"},
                            {"ban<Esc>s", "bán"},
                            // a held key edits the word in place many times before the late report of
                            // the text as it was before the key comes: that report is no news
                            {"ban<Esc>a<repeat:40>s", "banaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaas"},
                            {"ban<Left><Left>s", "bsan"},
                            {"ban<Left><Right>s", "bans"},
                        });
}

// What a word showed stays what it shows, on every path: Backspace after a doubled key, the keys past the
// ones the composer steps, and a word that came back as typed and is continued.
TEST_F(Tool, AWordEditedInPlaceKeepsWhatItShowed) {
  expect_lines("", {
                       {"vieejt<Left><Right>nn<BS>", "việtn"},
                       {"vieets <BS>tt<BS> ", "viếtt "},
                       {"text<Left><Right>s", "texts"},
                       {"text <BS>s ", "texts "},
                       {"server<Left><Right>s ", "servers "},
                       {"ass<Left><Right>s", "ass"},
                       {"text<Left><Right>s<BS><BS>", "tex"},
                       {"ranh<Esc>v<select:4,0>if", "ìv"},
                       {"ban <BS>h<select:1,2>ee", "bênh"},
                   });
  expect_lines(config(R"({"spell_check": false})"),
               {{"dduwowngf <BS>aaaaaaaaaaaaaaaaa", "đườngaaaaaaaaaaaaaaaaa"}});
}

// With smart capitals, a capital word taken up again or shortened types back exactly as it reads.
TEST_F(Tool, SmartCapitalsTypeTheWordBackExactly) {
  expect_lines(config(R"({"smart_caps": true})"),
               {
                   {"KEET<Left>b", "KEEbT"},
                   {"GOOD<BS>", "GOO"},
                   {"BOOK<Left><Right>S", "BOOKS"},
                   {"HÀ<Left><Right>N", "HÀN"},
                   {"GOOD <BS><BS>D ", "GOOD "},
                   {"VN<Left><Right>A", "VNA"},
                   {"DDi<Left><Right>s", "Đí"},  // composed words compose on
                   {"DDI <BS>S", "ĐÍ"},
               });
}

TEST_F(Tool, ReadsTheConfigurationOnce) {
  const std::string vni = config(R"({"input_method": "vni", "macros": {"ko": "không"}})");
  expect_lines(vni, {
                        {"Vie65t Nam ", "Việt Nam "},
                        {"ko Ko KO ", "không Không KHÔNG "},
                        {"a11 ", "a1 "},
                    });
  const std::string nfd = config(R"({"unicode_form": "NFD", "auto_capitalize": true})");
  expect_lines(nfd, {{"vieets. vieets", "vie\xcc\x82\xcc\x81t. Vie\xcc\x82\xcc\x81t"}});
}

TEST_F(Tool, ReadmeSentenceInEveryMethod) {
  const char* sentence = "Tiếng Việt có dấu, gõ thật nhanh";
  expect_lines("", {{"Tieengs Vieejt cos daaus, gox thaajt nhanh", sentence}});
  expect_lines(config(R"({"input_method": "vni"})"),
               {{"Tie61ng Vie65t co1 da61u, go4 tha65t nhanh", sentence}});
  expect_lines(config(R"({"input_method": "viqr"})"),
               {{"Tie^'ng Vie^.t co' da^'u, go~ tha^.t nhanh", sentence}});
}

TEST_F(Tool, RefusesMalformedKeys) {
  const Outcome r = run("", "ok \nab<Bogus>c\nvieets \n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "ok \nviết \n");  // nothing for the bad line
  EXPECT_NE(r.err.find("dòng 2, cột 3"), std::string::npos) << r.err;
  const Outcome repeat = run("", "a<repeat:x>\n");
  EXPECT_EQ(repeat.status, 2);
  EXPECT_NE(repeat.err.find("dòng 1, cột 2: repeat cần một số"), std::string::npos) << repeat.err;
}

TEST_F(Tool, CommandLine) {
  const Outcome help = run("--help", "");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("lumaret-type [--config PATH] [--trace]"), std::string::npos);
  EXPECT_NE(help.out.find("--continuous"), std::string::npos);
  EXPECT_NE(help.out.find("<repeat:N>"), std::string::npos);
  EXPECT_NE(help.out.find("  --version "), std::string::npos);
  EXPECT_NE(help.out.find("  -h, --help "), std::string::npos);
  const Outcome version = run("--version", "");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "lumaret-type " LUMARET_VERSION "\n");
  EXPECT_EQ(run("--bogus", "").status, 2);
}

// Replace mode: every word ends as in pre-edit mode, but its letters go straight into the field and a change
// deletes only the word's changed end; where the field tells nothing of its text, the word is shown as
// pre-edit, and the trace says why once.
TEST_F(Tool, ReplaceModeShowsTheRequests) {
  const std::string replace = config(R"({"output_mode": "replace", "macros": {"ko": "không"}})");
  expect_lines(replace, {
                            {"vieets ", "viết "},
                            {"xin chaof cacs banj!", "xin chào các bạn!"},
                            {"text door ", "text door "},  // restored as typed at the space
                            {"ko ", "không "},
                            {"vieet<Esc>", "vieet"},
                            {"ban <BS>f ", "bàn "},
                            {"xin chao ban <click:8>f<click:12>s", "xin chào bán "},
                            {"ban <select:0,3>tooi", "tôi "},
                            // A click moves no word: the word stands where it was typed.
                            {"vie<click:0>es ", "é vie"},
                        });
  expect_lines("--lag " + replace, {{"xin chaof <BS>s ban ", "xin chàos ban "}, {"vieets ", "viết "}});

  const Outcome typed = run("--trace " + replace, "vieets \n");
  EXPECT_EQ(typed.out, "viết \n");
  EXPECT_NE(typed.err.find("key e\n  delete 1 bytes\n  commit \"ê\"\n"), std::string::npos) << typed.err;
  EXPECT_NE(typed.err.find("key s\n  delete 3 bytes\n  commit \"ết\"\n"), std::string::npos) << typed.err;
  EXPECT_EQ(typed.err.find("preedit"), std::string::npos) << typed.err;
  EXPECT_EQ(typed.err.find("log"), std::string::npos) << typed.err;

  const Outcome shown = run("--trace --no-surrounding " + replace, "vieets vieets \n");
  EXPECT_EQ(shown.out, "viết viết \n");
  EXPECT_NE(shown.err.find("key s\n  preedit \"viết\""), std::string::npos) << shown.err;
  EXPECT_EQ(shown.err.find("delete"), std::string::npos) << shown.err;
  const std::size_t log = shown.err.find("  log output_mode replace: ");
  EXPECT_NE(log, std::string::npos) << shown.err;
  EXPECT_EQ(shown.err.find("  log ", log + 1), std::string::npos) << "said once: " << shown.err;
}

TEST_F(Tool, TraceShowsKeysAndRequests) {
  const Outcome r = run("--trace", "as <BS>\n");
  EXPECT_EQ(r.out, "á\n");
  EXPECT_NE(r.err.find("key a\n  preedit \"a\" caret 1\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("commit \"á \""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("forward <BS>"), std::string::npos) << r.err;
}

}  // namespace
