// The controller with a backend that records the protocol requests it would send.
#include "lumaret/wayland/controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lumaret/engine/defaults.h"
#include "lumaret/engine/notation.h"

namespace lumaret::wayland {
namespace {

using engine::Config;
using engine::FieldKind;
using engine::Key;
using engine::KeyKind;

// Writes each backend operation as the requests it stands for, one string per request.
class RecordingBackend final : public Backend {
 public:
  void commit(std::string_view text, std::uint32_t serial) override {
    log("set_preedit_string(\"\",-1,-1)");
    log("commit_string(\"" + std::string(text) + "\")");
    log("commit(" + std::to_string(serial) + ")");
  }
  void clear_preedit(std::uint32_t serial) override {
    log("set_preedit_string(\"\",-1,-1)");
    log("commit(" + std::to_string(serial) + ")");
  }
  void show_preedit(std::string_view text, std::int32_t caret, std::uint32_t serial) override {
    log("set_preedit_string(\"" + std::string(text) + "\"," + std::to_string(caret) + "," +
        std::to_string(caret) + ")");
    log("commit(" + std::to_string(serial) + ")");
  }
  void replace_before_cursor(std::uint32_t bytes, std::string_view text, std::uint32_t serial) override {
    log("set_preedit_string(\"\",-1,-1)");
    log("delete_surrounding_text(" + std::to_string(bytes) + ",0)");
    log("commit_string(\"" + std::string(text) + "\")");
    log("commit(" + std::to_string(serial) + ")");
  }
  void commit_typed(std::uint32_t bytes, std::string_view text, std::uint32_t serial) override {
    if (bytes > 0) log("delete_surrounding_text(" + std::to_string(bytes) + ",0)");
    if (!text.empty()) log("commit_string(\"" + std::string(text) + "\")");
    log("commit(" + std::to_string(serial) + ")");
  }
  void forward_key_event(std::uint32_t code, std::uint32_t time, bool pressed, const Modifiers& m) override {
    log("modifiers(" + std::to_string(m.depressed) + "," + std::to_string(m.latched) + "," +
        std::to_string(m.locked) + "," + std::to_string(m.group) + ")");
    log("key(" + std::to_string(time) + "," + std::to_string(code) + "," + (pressed ? "1" : "0") + ")");
  }

  std::string take() {
    std::string all;
    for (const std::string& r : requests_)
      all += (all.empty() ? "" : " ") + r;
    requests_.clear();
    return all;
  }

 private:
  void log(std::string r) { requests_.push_back(std::move(r)); }
  std::vector<std::string> requests_;
};

ControllerPorts ports(Config config = Config::defaults()) {
  return {std::make_unique<engine::MemoryConfigStore>(std::move(config)),
          std::make_unique<engine::StaticAppContext>(),
          std::make_unique<engine::WordListDictionary>(engine::WordListDictionary::defaults())};
}

// Codes are made up per key; what matters is that press and release agree.
KeyEvent event_of(const engine::KeyInput& k, bool pressed = true) {
  const std::uint32_t code =
      k.key.kind == KeyKind::Char ? 1000 + k.key.ch : static_cast<std::uint32_t>(k.key.kind);
  return {k.key, code, 7, pressed, k.ctrl, k.alt, k.meta};
}

class ControllerTest : public ::testing::Test {
 protected:
  explicit ControllerTest(Config config = Config::defaults())
      : controller_(backend_, ports(std::move(config)), {}) {
    controller_.activate();
    backend_.take();
  }

  // Presses the keys (notation) one by one and returns the requests.
  std::string press(std::string_view keys) {
    const auto parsed = engine::parse_keys(keys);
    for (const engine::KeyInput& k : std::get<std::vector<engine::KeyInput>>(parsed)) {
      controller_.key(event_of(k));
    }
    return backend_.take();
  }

  RecordingBackend backend_;
  Controller controller_;
};

TEST_F(ControllerTest, WordShownAsPreeditThenCommitted) {
  EXPECT_EQ(press("v"), "set_preedit_string(\"v\",1,1) commit(0)");
  EXPECT_EQ(press("ieet"),
            "set_preedit_string(\"vi\",2,2) commit(0) set_preedit_string(\"vie\",3,3) commit(0) "
            "set_preedit_string(\"viê\",4,4) commit(0) set_preedit_string(\"viêt\",5,5) commit(0)");
  controller_.done();
  EXPECT_EQ(press("s"), "set_preedit_string(\"viết\",6,6) commit(1)");
  EXPECT_EQ(
      press(" "),
      "set_preedit_string(\"\",-1,-1) commit(1) set_preedit_string(\"\",-1,-1) commit_string(\"viết \") "
      "commit(1)");
  EXPECT_EQ(controller_.snapshot().consumed.size(), 6u);  // v i e t s and space; e twice is one code
}

TEST_F(ControllerTest, ReplacementAgainstSurroundingText) {
  controller_.surrounding_text("viet", 4, 4);
  controller_.apply_action(engine::action::Replace{"ệt", 2, false}, "viet", std::nullopt);
  EXPECT_EQ(
      backend_.take(),
      "set_preedit_string(\"\",-1,-1) commit(0) set_preedit_string(\"\",-1,-1) delete_surrounding_text(2,0) "
      "commit_string(\"ệt\") commit(0)");
  EXPECT_EQ(controller_.snapshot().surrounding, (SurroundingState{"việt", 6, 6, true}));
}

// A key passed on to the application after a replacement and before the application's report of it: the
// report that follows may or may not include the key, so it neither answers the key nor tells how the
// application counts a deletion.
TEST_F(ControllerTest, AKeyForwardedBetweenAReplacementAndTheReport) {
  const struct {
    const char* name;
    const char* replacement;  // for the last two characters of "chào"
    const char* report;       // the application's text after the key, cursor at its end
    bool awaiting;            // a report of the key is still to come
  } cases[] = {
      // The echo of the replacement is known already: the key is still unanswered.
      {"the replacement's echo answers no key", "áo", "xin cháo", true},
      // A character-counting application would show "xin c" after the deletion alone; here the key took the
      // h after a deletion counted in bytes. Writing the h back would undo the user's key.
      {"a forwarded key ends the watch for a deletion counted in characters", "", "xin c", false},
  };
  for (const auto& c : cases) {
    Controller controller(backend_, ports(), {});
    controller.activate();
    controller.surrounding_text("xin chào", 9, 9);
    backend_.take();
    controller.apply_action(engine::action::Replace{c.replacement, 2, false}, "chào", std::nullopt);
    controller.apply_action(engine::action::Pass{}, "", event_of({Key{KeyKind::Backspace, 0}}));
    backend_.take();
    const std::string report = c.report;
    controller.surrounding_text(report, static_cast<std::uint32_t>(report.size()),
                                static_cast<std::uint32_t>(report.size()));
    controller.done();
    EXPECT_EQ(controller.snapshot().awaiting_answer, c.awaiting) << c.name;
    EXPECT_FALSE(controller.snapshot().deletes_by_chars) << c.name;
    EXPECT_EQ(backend_.take(), "") << c.name;
  }
}

TEST_F(ControllerTest, PreeditCaretInBytes) {
  const struct {
    std::uint32_t cursor_chars;
    const char* requests;
  } cases[] = {
      {3, "set_preedit_string(\"việt\",5,5) commit(0)"},
      {4, "set_preedit_string(\"việt\",6,6) commit(0)"},
      {9, "set_preedit_string(\"việt\",6,6) commit(0)"},
  };
  for (const auto& c : cases) {
    controller_.apply_action(engine::action::Preedit{"việt", c.cursor_chars}, "", std::nullopt);
    EXPECT_EQ(backend_.take(), c.requests) << c.cursor_chars;
  }
  controller_.apply_action(engine::action::Preedit{"", 0}, "", event_of({Key::character(U'x')}));
  EXPECT_EQ(backend_.take(), "set_preedit_string(\"\",-1,-1) commit(0)");
  EXPECT_EQ(controller_.snapshot().consumed, std::vector<std::uint32_t>{1000 + U'x'});
}

TEST_F(ControllerTest, CommitWithForwardSendsModifiersThenKey) {
  controller_.set_modifiers({1, 0, 2, 0});
  controller_.apply_action(engine::action::Commit{"ab", true}, "", event_of({Key{KeyKind::Enter, 0}}));
  EXPECT_EQ(backend_.take(),
            "set_preedit_string(\"\",-1,-1) commit(0) set_preedit_string(\"\",-1,-1) commit_string(\"ab\") "
            "commit(0) "
            "modifiers(1,0,2,0) key(7,2,1)");
  EXPECT_TRUE(controller_.snapshot().consumed.empty());
  controller_.apply_action(engine::action::Pass{}, "", std::nullopt);
  EXPECT_EQ(backend_.take(), "");
}

TEST_F(ControllerTest, PredictionAfterCommit) {
  controller_.surrounding_text("xy", 1, 1);
  controller_.apply_action(engine::action::Commit{"ab", false}, "", std::nullopt);
  EXPECT_EQ(controller_.snapshot().surrounding, (SurroundingState{"xaby", 3, 3, true}));
  controller_.surrounding_text("xyz", 1, 3);  // a selection: the commit replaces it
  controller_.apply_action(engine::action::Commit{"ab", false}, "", std::nullopt);
  EXPECT_EQ(controller_.snapshot().surrounding, (SurroundingState{"xab", 3, 3, true}));
  controller_.surrounding_text("xin chào", 7, 7);  // inside à: nothing usable
  EXPECT_FALSE(controller_.snapshot().surrounding.valid);
  controller_.apply_action(engine::action::Commit{"ab", false}, "", std::nullopt);
  EXPECT_FALSE(controller_.snapshot().surrounding.valid);
}

TEST(WirePieces, CutLongTextsBetweenCharacters) {
  const struct {
    const char* name;
    std::string text;
    std::size_t max_bytes;
    std::vector<std::string> pieces;
  } cases[] = {
      {"empty", "", 4, {""}},
      {"short", "abc", 4, {"abc"}},
      {"exactly the limit", "abcd", 4, {"abcd"}},
      {"ASCII", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"never inside a character", "aviết", 4, {"avi", "ết"}},  // ế takes three bytes
      {"four-byte characters", "\U0001F600\U0001F600x", 5, {"\U0001F600", "\U0001F600x"}},
      {"bytes that are not UTF-8 still end", std::string(6, '\x80'), 4, {"\x80\x80\x80\x80", "\x80\x80"}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string_view> got = wire_pieces(c.text, c.max_bytes);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.pieces) << c.name;
  }
  // The default cut keeps every request under the wire's limit.
  const std::string long_text(10'000, 'x');
  for (const std::string_view piece : wire_pieces(long_text))
    EXPECT_LE(piece.size(), MAX_REQUEST_TEXT_BYTES);
}

// A word too long for one pre-edit request (a token typed by a tool) is committed as shown; the next key
// starts a new word.
TEST_F(ControllerTest, AWordTooLongForAPreeditIsCommittedAsShown) {
  const std::string word(MAX_REQUEST_TEXT_BYTES, 'x');
  press(word);
  const std::string answer = press("y");
  EXPECT_EQ(answer,
            "set_preedit_string(\"\",-1,-1) commit(0) set_preedit_string(\"\",-1,-1) commit_string(\"" +
                word + "y\") commit(0)");
  EXPECT_EQ(press("z"), "set_preedit_string(\"z\",1,1) commit(0)");
}

TEST(SurroundingStateTest, ReportsAreCheckedBeforeUse) {
  const struct {
    const char* text;
    std::uint32_t cursor, anchor;
    bool valid;
  } cases[] = {
      {"xin chào", 9, 9, true}, {"xin chào", 7, 7, false}, {"xin chào", 10, 10, false},
      {"xin chào", 9, 6, true}, {"xin chào", 9, 7, false}, {"ab\xff", 1, 1, false},  // not UTF-8
      {"", 0, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SurroundingState::reported(c.text, c.cursor, c.anchor).valid, c.valid)
        << c.text << " " << c.cursor;
  }
}

TEST_F(ControllerTest, ReplacementThatCannotBeVerifiedDeletesNothing) {
  // A selection makes the replacement unsafe and ends the word in place: the word already stands in the
  // application, so nothing is deleted or committed again, and the key starts a new word that will
  // replace the selection.
  press("ban ");
  controller_.surrounding_text("ban ", 4, 4);
  press("<BS>");
  backend_.take();
  controller_.surrounding_text("ban", 0, 3);
  EXPECT_EQ(press("s"), "set_preedit_string(\"s\",1,1) commit(0)");
  EXPECT_FALSE(controller_.session().in_place());
}

TEST_F(ControllerTest, ReplacementOfTextThatIsNotThereDeletesNothing) {
  // The session believes "chào" stands before the cursor, but the cursor is after "ban". Nothing follows
  // the cursor, yet the session's word alone never vouches for a deletion: the key goes on as typed.
  controller_.surrounding_text("xin chào ban", 13, 13);
  controller_.apply_action(engine::action::Replace{"áo", 2, false}, "chào", event_of({Key::character(U's')}));
  EXPECT_EQ(backend_.take(), "set_preedit_string(\"\",-1,-1) commit(0) modifiers(0,0,0,0) key(7,1115,1)");
  EXPECT_EQ(controller_.snapshot().surrounding.text, "xin chào ban");
}

TEST_F(ControllerTest, TerminalBackspaceAfterAWordDeletesOneCharacter) {
  // No surrounding text: "ban", space, Backspace, Backspace leaves "ba" in the application.
  press("ban ");
  EXPECT_EQ(press("<BS>"), "modifiers(0,0,0,0) key(7,1,1)");
  EXPECT_EQ(press("<BS>"), "set_preedit_string(\"\",-1,-1) commit(0) modifiers(0,0,0,0) key(7,1,1)");
}

TEST_F(ControllerTest, ReleasesOfConsumedKeysAreSwallowed) {
  press("a");
  EXPECT_EQ(controller_.snapshot().consumed.size(), 1u);
  controller_.key(event_of({Key::character(U'a')}, false));
  EXPECT_EQ(backend_.take(), "");
  EXPECT_TRUE(controller_.snapshot().consumed.empty());
  controller_.key(event_of({Key::character(U'b')}, false));
  EXPECT_EQ(backend_.take(), "modifiers(0,0,0,0) key(7,1098,0)");

  press("c");
  controller_.deactivate();
  backend_.take();
  controller_.key(event_of({Key::character(U'c')}, false));  // deactivate cleared the list
  EXPECT_EQ(backend_.take(), "modifiers(0,0,0,0) key(7,1099,0)");
  controller_.mark_consumed(5);
  controller_.mark_consumed(5);
  EXPECT_EQ(controller_.snapshot().consumed, std::vector<std::uint32_t>{5});
}

TEST_F(ControllerTest, SwitchKeyToggles) {
  press("vieet");
  EXPECT_EQ(press("<A-,>"),
            "set_preedit_string(\"\",-1,-1) commit(0) set_preedit_string(\"\",-1,-1) commit_string(\"viêt\") "
            "commit(0)");
  EXPECT_FALSE(controller_.session().vietnamese());
  EXPECT_EQ(press("a"), "modifiers(0,0,0,0) key(7,1097,1)");
  EXPECT_EQ(press("<C-A-,>"), "modifiers(0,0,0,0) key(7,1044,1)");  // with Control it is an ordinary key
  controller_.key(event_of({Key::character(U','), false, true, false}, false));
  EXPECT_EQ(backend_.take(), "");  // the switch key's release stays with us
}

TEST_F(ControllerTest, ContentTypes) {
  const struct {
    std::uint32_t hint, purpose;
    FieldKind kind;
  } cases[] = {
      {0, 0, FieldKind::Normal},    {0x80, 0, FieldKind::Password}, {0, 2, FieldKind::Numeric},
      {0, 3, FieldKind::Numeric},   {0, 4, FieldKind::Numeric},     {0, 9, FieldKind::Numeric},
      {0, 5, FieldKind::Url},       {0, 6, FieldKind::Email},       {0, 8, FieldKind::Password},
      {0, 13, FieldKind::Terminal}, {0, 7, FieldKind::Normal},      {0, 99, FieldKind::Normal},
  };
  for (const auto& c : cases)
    EXPECT_EQ(field_kind_of(c.hint, c.purpose), c.kind) << c.hint << "/" << c.purpose;

  press("vieet");
  controller_.content_type(0, 6);  // e-mail: the word typed so far is committed before keys pass through
  EXPECT_EQ(backend_.take(),
            "set_preedit_string(\"\",-1,-1) commit(0) set_preedit_string(\"\",-1,-1) commit_string(\"viêt\") "
            "commit(0)");
  EXPECT_EQ(press("a"), "modifiers(0,0,0,0) key(7,1097,1)");

  controller_.content_type(0, 0);
  press("vieet");
  controller_.content_type(0, 5);  // URL: the word is committed through the controller
  EXPECT_EQ(backend_.take(),
            "set_preedit_string(\"\",-1,-1) commit(0) set_preedit_string(\"\",-1,-1) commit_string(\"viêt\") "
            "commit(0)");
}

TEST_F(ControllerTest, ActivateForgetsThePasswordField) {
  controller_.content_type(0, 8);
  controller_.deactivate();
  controller_.activate();  // a field that sends no content type is a normal field
  backend_.take();
  EXPECT_EQ(controller_.field_kind(), FieldKind::Normal);
  EXPECT_EQ(press("a"), "set_preedit_string(\"a\",1,1) commit(0)");
}

TEST_F(ControllerTest, SerialSaturates) {
  controller_.set_serial(4294967294u);
  controller_.done();
  controller_.done();
  EXPECT_EQ(controller_.snapshot().serial, 4294967295u);
}

TEST_F(ControllerTest, ForwardedKeysAreAnsweredOneByOne) {
  // An application whose reports come one key late: after "ban", Enter, the report of the text before
  // Enter is no answer, so s starts a new word instead of editing "ban".
  controller_.surrounding_text("", 0, 0);
  press("ban");
  controller_.surrounding_text("", 0, 0);
  press("<Enter>");
  controller_.surrounding_text("ban", 3, 3);  // our own commit, reported late: not news
  EXPECT_TRUE(controller_.snapshot().awaiting_answer);
  EXPECT_EQ(press("s"), "set_preedit_string(\"s\",1,1) commit(0)");
  controller_.surrounding_text("ban\n", 4, 4);  // the answer to Enter
  EXPECT_FALSE(controller_.snapshot().awaiting_answer);
}

TEST_F(ControllerTest, LateEchoOfAnEarlierStateIsDropped) {
  controller_.surrounding_text("", 0, 0);
  press("ban ");
  EXPECT_EQ(controller_.snapshot().surrounding, (SurroundingState{"ban ", 4, 4, true}));
  controller_.surrounding_text("", 0, 0);  // an echo from before our commit
  EXPECT_EQ(controller_.snapshot().surrounding, (SurroundingState{"ban ", 4, 4, true}));
}

TEST(ReportsLagBehind, GeckoApplicationsByNormalisedId) {
  const struct {
    const char* app_id;
    bool lags;
  } cases[] = {
      {"firefox", true},         {"firefox-esr", true},
      {"firefox-nightly", true}, {"org.mozilla.firefox", true},
      {"thunderbird", true},     {"librewolf", true},
      {"chromium", false},       {"org.gnome.TextEditor", false},
      {"foot", false},           {"", false},
      {"myfirefox", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reports_lag_behind(engine::normalize_app_id(c.app_id)), c.lags) << c.app_id;
  }
}

// What Firefox ESR reported while "chaof<Enter>banj<Enter>ddi<BS><BS>ij " was typed into it: after our
// commit and a forwarded Enter, the text before the Enter; after a deletion, the text before it. Taken
// as news, these reports made the s of a new line continue the word above, and a deletion counted
// through the stale text cut the line break.
TEST_F(ControllerTest, LaggingApplicationGetsPreeditAndCommitsOnly) {
  for (const char* app : {"firefox-esr", "org.example.Editor"}) {
    SCOPED_TRACE(app);
    controller_.activate(app);
    EXPECT_EQ(controller_.snapshot().uses_reports, std::string_view(app) != "firefox-esr");
    std::string requests = press("chaof<Enter>");
    controller_.surrounding_text("chào", 0, 0);
    controller_.surrounding_text("chào", 5, 5);
    requests.append(" ").append(press("banj<Enter>"));
    controller_.surrounding_text("chào\nbạn", 6, 6);
    controller_.surrounding_text("bạn", 5, 5);
    requests.append(" ").append(press("ddi<BS>"));
    controller_.surrounding_text("đi", 3, 3);
    requests.append(" ").append(press("<BS>ij "));
    if (controller_.snapshot().uses_reports) {
      EXPECT_NE(requests.find("delete_surrounding_text"), std::string::npos);  // it did edit in place
      continue;
    }
    EXPECT_EQ(requests.find("delete_surrounding_text"), std::string::npos) << requests;
    EXPECT_NE(requests.find("commit_string(\"chào\") commit(0) modifiers(0,0,0,0) key(7,2,1)"),
              std::string::npos)
        << requests;
    EXPECT_NE(
        requests.find("set_preedit_string(\"đi\",3,3) commit(0) set_preedit_string(\"đ\",2,2) commit(0) "
                      "set_preedit_string(\"\",-1,-1) commit(0) set_preedit_string(\"i\",1,1)"),
        std::string::npos)
        << requests;
    EXPECT_TRUE(requests.ends_with("commit_string(\"ị \") commit(0)")) << requests;
    EXPECT_FALSE(controller_.snapshot().surrounding.valid);
  }
}

// Which application is focused can change under an active field; reports count again for one that
// does not lag.
TEST_F(ControllerTest, ReportsCountAgainAfterSwitchingAwayFromALaggingApplication) {
  controller_.activate("firefox");
  controller_.surrounding_text("ban ", 4, 4);
  EXPECT_FALSE(controller_.snapshot().surrounding.valid);
  controller_.app_changed("org.example.Editor");
  controller_.surrounding_text("ban ", 4, 4);
  EXPECT_TRUE(controller_.snapshot().surrounding.valid);
  controller_.app_changed("firefox");
  EXPECT_FALSE(controller_.snapshot().surrounding.valid);
}

TEST(ControllerReload, ChangedConfigurationAppliesBetweenWords) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "lumaret-controller-reload";
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / "config.json";
  std::ofstream(path) << "{}";
  RecordingBackend backend;
  auto store = std::make_unique<engine::JsonFileConfigStore>(path);
  Controller controller(
      backend,
      {std::move(store), std::make_unique<engine::StaticAppContext>(),
       std::make_unique<engine::WordListDictionary>(engine::WordListDictionary::defaults())},
      path);
  controller.activate();
  const auto type = [&](std::string_view keys) {
    const auto parsed = engine::parse_keys(keys);
    for (const engine::KeyInput& k : std::get<std::vector<engine::KeyInput>>(parsed)) {
      controller.key(event_of(k));
    }
    return backend.take();
  };
  type("a");
  std::ofstream(path) << R"({"input_method": "vni"})";
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
  type("a");  // a word is pending: no reload yet
  EXPECT_EQ(controller.session().config().input_method, "telex");
  type(" ");
  type("a");  // no word: reloaded before the key
  EXPECT_EQ(controller.session().config().input_method, "vni");
  EXPECT_EQ(type("1"), "set_preedit_string(\"á\",2,2) commit(0)");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumaret::wayland

namespace lumaret::wayland {
namespace {

// A key sent on is waited for until the application reports its text, unless it surely changes nothing
// there: the application never answers such a key.
TEST(KeysThatChangeNothing, AreNotWaitedFor) {
  constexpr std::uint32_t MULTILINE = 0x200, URL = 5;
  const struct {
    const char* text;
    std::uint32_t cursor, anchor;
    std::uint32_t hint, purpose;
    const char* key;
    bool waited;
  } cases[] = {
      {"ban", 3, 3, 0, 0, "<Right>", false},
      {"ban", 3, 3, 0, 0, "<End>", false},
      {"ban", 3, 3, 0, 0, "<Del>", false},
      {"ban", 3, 3, 0, 0, "<C-s>", false},
      {"ban", 3, 3, 0, 0, "<C-c>", false},
      {"ban", 3, 3, 0, 0, "<Esc>", false},
      {"", 0, 0, 0, 0, "<BS>", false},
      {"ban", 0, 0, 0, 0, "<Left>", false},
      {"ban", 0, 0, 0, 0, "<Home>", false},
      {"ban", 0, 0, 0, 0, "<BS>", false},
      // keys that move the cursor or edit the text
      {"ban", 3, 3, 0, 0, "<Left>", true},
      {"ban", 3, 3, 0, 0, "<Home>", true},
      {"ban", 3, 3, 0, 0, "<BS>", true},
      {"ban", 0, 0, 0, 0, "<Right>", true},
      {"ban", 0, 0, 0, 0, "<Del>", true},
      {"ban", 3, 3, 0, 0, "<C-v>", true},
      {"ban", 3, 3, 0, 0, "<C-a>", true},
      {"ban", 3, 3, 0, 0, "<A-x>", true},
      // Up and Down may go to another line; so may any key at the edge of a field of several lines,
      // which may report only the line around the cursor
      {"ban", 3, 3, 0, 0, "<Up>", true},
      {"ban", 3, 3, 0, 0, "<Down>", true},
      {"ban", 3, 3, MULTILINE, 0, "<Right>", true},
      {"ban", 3, 3, MULTILINE, 0, "<End>", true},
      {"", 0, 0, MULTILINE, 0, "<BS>", true},
      {"ban", 3, 3, MULTILINE, 0, "<Del>", false},
      // a selection is collapsed or replaced
      {"ban", 0, 3, 0, 0, "<Right>", true},
      {"ban", 3, 0, 0, 0, "<Del>", true},
      {"ban", 3, 0, 0, 0, "<C-c>", true},
      // an address bar may put its address back on Escape
      {"ban", 3, 3, 0, URL, "<Esc>", true},
  };
  for (const auto& c : cases) {
    RecordingBackend backend;
    Controller controller(backend, ports(), {});
    controller.activate();
    controller.content_type(c.hint, c.purpose);
    controller.surrounding_text(c.text, c.cursor, c.anchor);
    const auto parsed = engine::parse_keys(c.key);
    controller.key(event_of(std::get<std::vector<engine::KeyInput>>(parsed).front()));
    EXPECT_EQ(controller.snapshot().awaiting_answer, c.waited)
        << c.key << " in \"" << c.text << "\" at " << c.cursor << "," << c.anchor << " hint " << c.hint;
  }
}

// While a key sent on is unanswered, nothing is known to change nothing: the text known may be old.
TEST_F(ControllerTest, NothingIsSureWhileAKeyIsUnanswered) {
  controller_.surrounding_text("ban", 3, 3);
  press("<Left><Right>");
  EXPECT_TRUE(controller_.snapshot().awaiting_answer);
  controller_.surrounding_text("ban", 2, 2);  // the answer to Left; Right is still unanswered
  EXPECT_TRUE(controller_.snapshot().awaiting_answer);
  controller_.surrounding_text("ban", 3, 3);
  EXPECT_FALSE(controller_.snapshot().awaiting_answer);
  press("<End>");
  EXPECT_FALSE(controller_.snapshot().awaiting_answer);
}

// The user clicks or selects while a word is in pre-edit: the application shows the pre-edit at the new
// cursor, and the word ends there as shown. A report that changes the text is the answer to an edit,
// not a move.
TEST_F(ControllerTest, AMoveWhileAWordIsInPreeditCommitsItThere) {
  const std::string commit_chao =
      "set_preedit_string(\"\",-1,-1) commit(0) set_preedit_string(\"\",-1,-1) commit_string(\"chào\") "
      "commit(0)";
  const struct {
    const char* name;
    const char* text;
    std::uint32_t cursor, anchor;
    std::string requests;
  } cases[] = {
      {"a click", "xin ", 3, 3, commit_chao},     {"a click at the start", "xin ", 0, 0, commit_chao},
      {"a selection", "xin ", 0, 3, commit_chao}, {"the same state again", "xin ", 4, 4, ""},
      {"a changed text", "xin a", 5, 5, ""},
  };
  for (const auto& c : cases) {
    RecordingBackend backend;
    Controller controller(backend, ports(), {});
    controller.activate();
    controller.surrounding_text("", 0, 0);
    const auto parsed = engine::parse_keys("xin chaof");
    for (const engine::KeyInput& k : std::get<std::vector<engine::KeyInput>>(parsed))
      controller.key(event_of(k));
    backend.take();
    controller.surrounding_text(c.text, c.cursor, c.anchor);
    EXPECT_EQ(backend.take(), c.requests) << c.name;
    if (c.requests.empty()) continue;
    EXPECT_FALSE(controller.session().composing()) << c.name;
    // The next key starts a new word rather than taking up the one just committed.
    controller.key(event_of({Key::character(U'd')}));
    EXPECT_EQ(backend.take(), "set_preedit_string(\"d\",1,1) commit(0)") << c.name;
  }
}

// A report that answers a key sent on is no move, even when the cursor went elsewhere.
TEST_F(ControllerTest, TheAnswerToAKeyIsNoMove) {
  controller_.surrounding_text("ab", 2, 2);
  press("<Left>x");
  backend_.take();
  controller_.surrounding_text("ab", 1, 1);
  EXPECT_EQ(backend_.take(), "");
  EXPECT_TRUE(controller_.session().composing());
}

}  // namespace
}  // namespace lumaret::wayland
