// Replace mode ("output_mode": "replace"): each letter goes straight into the application, and a key that
// changes letters already there deletes only what the application's text shows to be the word as it was
// committed. Where that cannot be seen, the word is shown as pre-edit instead, once said per field; a
// report that contradicts the word ends it as it stands.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "held_key.h"
#include "lumaret/engine/defaults.h"
#include "lumaret/engine/notation.h"
#include "lumaret/wayland/controller.h"
#include "simulated_app.h"

namespace lumaret::wayland {
namespace {

using engine::Config;
using engine::Key;
using engine::KeyKind;
using engine::OutputMode;

Config replace_mode() {
  Config c = Config::defaults();
  c.output_mode = OutputMode::Replace;
  c.macros = {{"ko", "không"}};
  return c;
}

ControllerPorts ports(Config config) {
  return {std::make_unique<engine::MemoryConfigStore>(std::move(config)),
          std::make_unique<engine::StaticAppContext>(),
          std::make_unique<engine::WordListDictionary>(engine::WordListDictionary::defaults())};
}

std::vector<engine::KeyInput> keys_of(std::string_view notation) {
  return std::get<std::vector<engine::KeyInput>>(engine::parse_keys(notation));
}

// Writes down each request (without serials) and passes it on to the application.
class Recorder final : public Backend {
 public:
  explicit Recorder(Backend& next) : next_(next) {}

  void commit(std::string_view text, std::uint32_t serial) override {
    log("set_preedit_string(\"\") commit_string(\"" + std::string(text) + "\") commit");
    next_.commit(text, serial);
  }
  void clear_preedit(std::uint32_t serial) override {
    log("set_preedit_string(\"\") commit");
    next_.clear_preedit(serial);
  }
  void show_preedit(std::string_view text, std::int32_t caret, std::uint32_t serial) override {
    log("set_preedit_string(\"" + std::string(text) + "\") commit");
    next_.show_preedit(text, caret, serial);
  }
  void replace_before_cursor(std::uint32_t bytes, std::string_view text, std::uint32_t serial) override {
    log("set_preedit_string(\"\") delete_surrounding_text(" + std::to_string(bytes) + ") commit_string(\"" +
        std::string(text) + "\") commit");
    next_.replace_before_cursor(bytes, text, serial);
  }
  void commit_typed(std::uint32_t bytes, std::string_view text, std::uint32_t serial) override {
    std::string r;
    if (bytes > 0) r += "delete_surrounding_text(" + std::to_string(bytes) + ") ";
    if (!text.empty()) r += "commit_string(\"" + std::string(text) + "\") ";
    log(r + "commit");
    next_.commit_typed(bytes, text, serial);
  }
  void forward_key_event(std::uint32_t code, std::uint32_t time, bool pressed, const Modifiers& m) override {
    if (pressed) log("key");
    next_.forward_key_event(code, time, pressed, m);
  }

  // The requests since the last call, joined by " | ".
  std::string take() {
    std::string all;
    for (const std::string& r : requests_)
      all += (all.empty() ? "" : " | ") + r;
    requests_.clear();
    return all;
  }

 private:
  void log(std::string r) { requests_.push_back(std::move(r)); }
  Backend& next_;
  std::vector<std::string> requests_;
};

// The simulated text field with the controller typing into it through the recorder.
struct Field {
  explicit Field(type::Reporting reporting = type::Reporting::Immediate, Config config = replace_mode(),
                 std::optional<std::string_view> app_id = std::nullopt)
      : app(reporting), held(app), recorder(held), controller(recorder, ports(std::move(config)), {}) {
    controller.set_notice([this](std::string_view line) { notices.emplace_back(line); });
    controller.activate(app_id);
    app.report(controller, true);
    recorder.take();
  }

  // Types the keys and returns every request they made.
  std::string type(std::string_view keys) {
    std::string all;
    for (const engine::KeyInput& k : keys_of(keys)) {
      type::press_key(controller, app, held, k, 0, time);
      const std::string requests = recorder.take();
      all += (all.empty() || requests.empty() ? "" : " | ") + requests;
    }
    return all;
  }
  // The requests of the last key of `keys`.
  std::string last_key(std::string_view keys) {
    const std::vector<engine::KeyInput> all = keys_of(keys);
    for (std::size_t i = 0; i + 1 < all.size(); ++i)
      type::press_key(controller, app, held, all[i], 0, time);
    recorder.take();
    type::press_key(controller, app, held, all.back(), 0, time);
    return recorder.take();
  }

  type::SimulatedApp app;
  type::HeldKey held;
  Recorder recorder;
  Controller controller;
  std::vector<std::string> notices;
  std::uint32_t time = 0;
};

TEST(ReplaceMode, LettersAndChangesGoStraightIntoTheApplication) {
  const struct {
    const char* name;
    const char* keys;
    const char* text;           // the field's text at the end
    const char* last_requests;  // what the last key sent
  } cases[] = {
      {"a letter is committed as typed", "vie", "vie", "commit_string(\"e\") commit"},
      {"a mark after the letters replaces only the changed end", "tuongw", "tương",
       "delete_surrounding_text(4) commit_string(\"ương\") commit"},
      {"a tone", "vieets", "viết", "delete_surrounding_text(3) commit_string(\"ết\") commit"},
      {"a tone changed", "chaofs", "cháo", "delete_surrounding_text(3) commit_string(\"áo\") commit"},
      {"an undo", "vieetss", "viêts", "delete_surrounding_text(4) commit_string(\"êts\") commit"},
      {"Backspace inside a word", "vieet<BS>", "viê", "delete_surrounding_text(1) commit"},
      {"the word ends", "vieets ", "viết ", "commit_string(\" \") commit"},
      {"an English word restored at the space", "door ", "door ",
       "delete_surrounding_text(3) commit_string(\"oor \") commit"},
      {"a macro", "ko ", "không ", "delete_surrounding_text(1) commit_string(\"hông \") commit"},
      {"a Telex sentence", "Tieengs Vieejt cos daaus, gox thaajt nhanh ", "Tiếng Việt có dấu, gõ thật nhanh ",
       "commit_string(\" \") commit"},
      // Words already in the field are edited the same way, without pre-edit requests.
      {"a word taken up by Backspace", "xin chaof <BS>s", "xin cháo",
       "delete_surrounding_text(3) commit_string(\"áo\") commit"},
      {"the previous word edited", "xin chaof ban <Left><Left><Left><Left><Left>s", "xin cháo ban ",
       "delete_surrounding_text(3) commit_string(\"áo\") commit"},
  };
  for (const auto& c : cases) {
    Field f;
    EXPECT_EQ(f.last_key(c.keys), c.last_requests) << c.name;
    EXPECT_EQ(f.app.text(), c.text) << c.name;
    EXPECT_EQ(f.app.preedit(), "") << c.name;
  }
}

TEST(ReplaceMode, NoPreeditRequestForAWordTheApplicationShows) {
  Field f;
  const std::string requests = f.type("Tieengs Vieejt cos daaus, xin chaof <BS>s ban <Home><End>vieetj ");
  EXPECT_EQ(requests.find("set_preedit_string"), std::string::npos) << requests;
  EXPECT_EQ(f.app.text(), "Tiếng Việt có dấu, xin cháo ban việt ");
  EXPECT_TRUE(f.notices.empty());
}

// Where the application's text cannot be checked, each word is shown as pre-edit and committed at its end:
// the text comes out as in pre-edit mode, and the log says why once for the field.
TEST(ReplaceMode, WhereTheTextCannotBeCheckedTheWordIsShownAsPreedit) {
  const struct {
    const char* name;
    type::Reporting reporting;
    const char* app_id;
    const char* before;  // typed first in pre-edit mode's way, or nothing
    void (*setup)(Field&);
    const char* text;
    const char* notice;
  } cases[] = {
      {"no surrounding text", type::Reporting::Never, nullptr, "", nullptr, "viết viết ",
       "không báo văn bản quanh con trỏ"},
      {"a terminal field", type::Reporting::Immediate, nullptr, "",
       [](Field& f) { f.controller.content_type(0, 13); }, "viết viết ", "terminal"},
      {"Gecko's reports lag", type::Reporting::Immediate, "thunderbird", "", nullptr, "viết viết ",
       "không báo đúng văn bản"},
      // Firefox's built-in profile keeps pre-edit: nothing to say.
      {"Firefox", type::Reporting::Immediate, "firefox", "", nullptr, "viết viết ", nullptr},
      {"Chromium reports rarely", type::Reporting::Immediate, "chromium", "", nullptr, "viết viết ",
       "không báo đúng văn bản"},
      {"a selection", type::Reporting::Immediate, nullptr, "abc",
       [](Field& f) {
         f.app.select(0, 3);
         f.app.report(f.controller, true);
       },
       "viết viết ", "đang chọn văn bản"},
      {"a letter after the cursor", type::Reporting::Immediate, nullptr, "abc",
       [](Field& f) {
         f.app.click(0);
         f.app.report(f.controller, true);
       },
       "viết viết abc", "giữa một từ"},
      // Up changes nothing in a field of one line, so the application never answers it.
      {"a key sent on and not answered", type::Reporting::Immediate, nullptr, "",
       [](Field& f) { f.type("<Up>"); }, "viết viết ", "chưa trả lời"},
  };
  for (const auto& c : cases) {
    Field f(c.reporting, replace_mode(), c.app_id ? std::optional<std::string_view>(c.app_id) : std::nullopt);
    if (*c.before) {
      // Typed as plain letters of a word that is not Vietnamese, then left.
      f.type(c.before);
      f.type("<Home>");
    }
    f.notices.clear();
    if (c.setup) c.setup(f);
    const std::string requests = f.type("vieets ");
    EXPECT_NE(requests.find("set_preedit_string(\"viê\")"), std::string::npos) << c.name << ": " << requests;
    EXPECT_EQ(requests.find("delete_surrounding_text"), std::string::npos) << c.name << ": " << requests;
    f.type("vieets ");
    EXPECT_EQ(f.app.text(), c.text) << c.name;
    if (!c.notice) {
      EXPECT_TRUE(f.notices.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(f.notices.size(), 1u) << c.name;
    EXPECT_NE(f.notices[0].find(c.notice), std::string::npos) << c.name << ": " << f.notices[0];
  }
}

KeyEvent press_of(char32_t c) {
  return {Key::character(c), 1000 + static_cast<std::uint32_t>(c), 1, true, false, false, false};
}

// A report that no longer shows the word as we committed it right before the cursor ends the word as it
// stands; the key after it deletes nothing of it.
TEST(ReplaceMode, AReportThatContradictsTheWordEndsItAsItStands) {
  const struct {
    const char* name;
    const char* text;  // reported after "vie" was committed
    std::uint32_t cursor, anchor;
    const char* next_requests;  // of the next key, e
  } cases[] = {
      {"a click before the word", "vie", 0, 0, "set_preedit_string(\"e\") commit"},
      {"a selection of the word", "vie", 0, 3, "set_preedit_string(\"e\") commit"},
      {"the application changed the word", "view", 4, 4, "commit_string(\"e\") commit"},
      {"the application wrote after the word", "vie ", 4, 4, "commit_string(\"e\") commit"},
  };
  for (const auto& c : cases) {
    Field f;
    f.type("vie");
    EXPECT_TRUE(f.controller.snapshot().word_committed) << c.name;
    f.controller.surrounding_text(c.text, c.cursor, c.anchor);
    EXPECT_FALSE(f.controller.snapshot().word_committed) << c.name;
    EXPECT_EQ(f.recorder.take(), "") << c.name << ": nothing is sent for the report";
    f.controller.key(press_of(U'e'));
    EXPECT_EQ(f.recorder.take(), c.next_requests) << c.name;
  }
}

// The word stands before the cursor, but the application put a letter after it: the change would split a
// word, so nothing is deleted and the key goes on as typed.
TEST(ReplaceMode, AChangeThatCannotBeCheckedIsNeverSent) {
  Field f;
  f.type("vie");
  f.controller.surrounding_text("viex", 3, 3);
  EXPECT_TRUE(f.controller.snapshot().word_committed);
  f.controller.key(press_of(U'e'));
  EXPECT_EQ(f.recorder.take(), "key");
  EXPECT_FALSE(f.controller.snapshot().word_committed);
  EXPECT_FALSE(f.controller.session().composing());
}

// GTK reports its text right after the deletion of a change and again once the new text is in: the first
// report is on the way to what we sent, and the word goes on. Any other shorter text still ends it.
TEST(ReplaceMode, AReportBetweenTheDeletionAndTheNewTextKeepsTheWord) {
  const struct {
    const char* name;
    const char* between;  // reported after "chaof" made "chào"
    bool word_goes_on;
    const char* next_requests;  // of the next key, s, once "chào" is reported again
    const char* text;
  } cases[] = {
      {"the text after the deletion", "ch", true, "delete_surrounding_text(3) commit_string(\"áo\") commit",
       "cháo"},
      {"a text we never made", "c", false, "commit_string(\"s\") commit", "chàos"},
  };
  for (const auto& c : cases) {
    Field f;
    f.type("chaof");
    ASSERT_EQ(f.app.text(), "chào") << c.name;
    const auto at = static_cast<std::uint32_t>(std::string_view(c.between).size());
    f.controller.surrounding_text(c.between, at, at);
    f.controller.surrounding_text("chào", 5, 5);
    EXPECT_EQ(f.controller.snapshot().word_committed, c.word_goes_on) << c.name;
    EXPECT_EQ(f.last_key("s"), c.next_requests) << c.name;
    EXPECT_EQ(f.app.text(), c.text) << c.name;
  }
}

}  // namespace
}  // namespace lumaret::wayland
