// Whole scenarios: keys typed into a simple text field that applies every action the way an application
// does and reports its text before the cursor back to the session.
#include <gtest/gtest.h>

#include "lumaret/core/text.h"
#include "lumaret/engine/session.h"
#include "lumaret/testing/fakes.h"

namespace lumaret::engine {
namespace {

using testing::World;
using testing::world_ports;

// A text field: characters, a cursor, and a pre-edit shown apart from the text.
class Field {
 public:
  // The cursor starts at the end of the given text, and report() publishes the text before it at
  // once. A session therefore sees that text on its first key and can take up the word standing
  // there.
  explicit Field(World& world, std::u32string text = {}) : world_(world), text_(std::move(text)) {
    cursor_ = text_.size();
    report();
  }

  // Alt+comma stands for the toggle shortcut and goes to toggle_vietnamese() without a key, so
  // nothing of it is typed. Every other key goes through process_key() and is passed to apply()
  // with its action, so that a Pass or a forwarded action can type the key itself. A notation
  // error fails the test and returns at once.
  void type(ImeSession& session, std::string_view keys) {
    auto parsed = parse_keys(keys);
    ASSERT_TRUE(std::holds_alternative<std::vector<KeyInput>>(parsed)) << keys;
    for (const KeyInput& key : std::get<std::vector<KeyInput>>(parsed)) {
      if (key.alt && key.key == Key::character(U',')) {
        apply(session.toggle_vietnamese(), std::nullopt);
      } else {
        apply(session.process_key(key), key);
      }
    }
  }

  // Plays an action the way an application does. Pass types the key itself; Preedit only changes
  // what is shown beside the text. Replace and Commit both drop the pre-edit and insert their
  // text, and when forward is set the key is pressed after that text. report() runs last, so the
  // session's next query sees the result.
  void apply(const Action& a, std::optional<KeyInput> key) {
    if (std::holds_alternative<action::Pass>(a)) {
      if (key) press(*key);
    } else if (const auto* p = std::get_if<action::Preedit>(&a)) {
      preedit_ = p->text;
    } else if (const auto* r = std::get_if<action::Replace>(&a)) {
      preedit_.clear();
      // The deletion is clamped to the cursor. Without the clamp, a Replace asking for more
      // characters than stand before the cursor would erase from before the start of the text.
      const std::size_t n = std::min<std::size_t>(r->delete_chars, cursor_);
      text_.erase(cursor_ - n, n);
      cursor_ -= n;
      insert(r->text);
      if (r->forward && key) press(*key);
    } else if (const auto* c = std::get_if<action::Commit>(&a)) {
      preedit_.clear();
      insert(c->text);
      if (c->forward && key) press(*key);
    }
    report();
  }

  std::string text() const { return core::to_utf8(text_); }
  const std::string& preedit() const { return preedit_; }

 private:
  // Text that is not valid UTF-8 is inserted as a single '?' instead of failing the test.
  void insert(std::string_view utf8) {
    const std::u32string chars = core::to_chars(utf8).value_or(U"?");
    text_.insert(cursor_, chars);
    cursor_ += chars.size();
  }

  // Models only the keys that change the text or move the cursor. A Char with Ctrl, Alt or Meta
  // inserts nothing, and Escape, Tab and all other keys change nothing. Left and Right stop at
  // either end of the text.
  void press(const KeyInput& key) {
    switch (key.key.kind) {
      case KeyKind::Char:
        if (!key.ctrl && !key.alt && !key.meta) text_.insert(cursor_++, 1, key.key.ch);
        break;
      case KeyKind::Backspace:
        if (cursor_ > 0) text_.erase(--cursor_, 1);
        break;
      case KeyKind::Enter:
        text_.insert(cursor_++, 1, U'\n');
        break;
      case KeyKind::Left:
        if (cursor_ > 0) --cursor_;
        break;
      case KeyKind::Right:
        if (cursor_ < text_.size()) ++cursor_;
        break;
      default:
        break;
    }
  }

  // world_.before_cursor is where the session reads the text before the cursor through its ports.
  // It is refreshed after every action, so take-up decisions see what the field really holds.
  void report() { world_.before_cursor = core::to_utf8(std::u32string_view(text_).substr(0, cursor_)); }

  World& world_;
  std::u32string text_;
  std::size_t cursor_ = 0;
  std::string preedit_;
};

TEST(Scenario, SentenceWithAutomaticCapitals) {
  World world;
  world.config.auto_capitalize = true;
  ImeSession session(world_ports(world));
  Field field(world);
  // "chaof." commits "chào.", and the sentence end makes "tooi" start with a capital. Enter
  // forwards a line break, so "banj" also becomes "Bạn".
  field.type(session, "xin chaof. tooi ddi hocj<Enter>banj nhes! ");
  EXPECT_EQ(field.text(), "xin chào. Tôi đi học\nBạn nhé! ");
}

TEST(Scenario, EnglishWordsComeBackAsTyped) {
  World world;
  ImeSession session(world_ports(world));
  Field field(world);
  // "text", "fix", "windows" and "server" are English words that come back as typed, while
  // "vieets" composes no English word and keeps "viết".
  field.type(session, "text fix windows server, vieets ");
  EXPECT_EQ(field.text(), "text fix windows server, viết ");
}

TEST(Scenario, MacroCarriesTheTypedCapitals) {
  World world;
  world.config.macros = {{"ko", "không"}, {"vn", "Việt Nam"}};
  ImeSession session(world_ports(world));
  Field field(world);
  // The macro follows the capitals typed: "Ko" gives a capital first letter and "KO" all capitals.
  // "kO", with only its second letter a capital, gives the plain expansion.
  field.type(session, "ko Ko KO kO vn VN<Enter>");
  EXPECT_EQ(field.text(), "không Không KHÔNG không Việt Nam VIỆT NAM\n");
}

TEST(Scenario, BackspaceInsideAndAfterAWord) {
  World world;
  ImeSession session(world_ports(world));
  Field field(world);
  // Backspace inside the word removes one key: "vieet" loses its last t, then "ts" adds the tone
  // and the t back.
  field.type(session, "vieet<BS>ts");
  EXPECT_EQ(field.preedit(), "viết");
  field.type(session, " <BS>");
  EXPECT_EQ(field.text(), "viết");
  // Space commits "viết " and the following Backspace deletes the space, leaving the word in place
  // in the field. The later "j" edits that word into "việt" instead of starting a new one.
  ASSERT_TRUE(session.in_place());
  field.type(session, "j nam ");
  EXPECT_EQ(field.text(), "việt nam ");
}

TEST(Scenario, PreviousWordIsTakenUpFromTheApplication) {
  World world;
  ImeSession session(world_ports(world));
  Field field(world, U"xin chao");
  // "f" right after "chao" takes up the word before the cursor and gives it the tone. "ban"
  // follows a space, so it is still pending and stays out of the text until "j " commits "bạn ".
  field.type(session, "f ban");
  EXPECT_EQ(field.text(), "xin chào ");
  field.type(session, "j ");
  EXPECT_EQ(field.text(), "xin chào bạn ");
}

TEST(Scenario, DecomposedOutput) {
  World world;
  world.config.unicode_form = UnicodeForm::Nfd;
  ImeSession session(world_ports(world));
  Field field(world);
  // Backspace after "nam " takes up "nam", and the following "f" gives it a grave accent. The
  // committed text keeps the decomposed form the config asks for.
  field.type(session, "vieetj nam <BS>");
  field.type(session, "f ");
  EXPECT_EQ(field.text(), "vie\xcc\xa3\xcc\x82t na\xcc\x80m ");  // "việt nàm" decomposed
}

TEST(Scenario, ToggleAndReloadWithAPendingWord) {
  World world;
  ImeSession session(world_ports(world));
  Field field(world);
  // The first Alt+comma commits the pending "viêt" and turns Vietnamese off, so "as" is typed raw.
  // The second turns it back on, so the later "as" gives "á".
  field.type(session, "vieet<A-,>as<A-,> as ");
  EXPECT_EQ(field.text(), "viêtas á ");

  world.config.input_method = "vni";
  field.type(session, "tiee");
  // reload_config() commits the pending "tiê" as it stands, and the vni method then applies to "
  // a1 ".
  field.apply(session.reload_config(), std::nullopt);
  EXPECT_EQ(field.text(), "viêtas á tiê");
  field.type(session, " a1 ");
  EXPECT_EQ(field.text(), "viêtas á tiê á ");
}

TEST(Scenario, EscapeOnATakenUpWordKeepsItsText) {
  World world;
  ImeSession session(world_ports(world));
  Field field(world, U"việt");
  // "s" takes up "việt" and turns its tone into the acute accent, giving "viết".
  field.type(session, "s");
  EXPECT_EQ(field.text(), "viết");
  // Escape gives back the text the word had when it was taken up, followed by the key typed since,
  // instead of the typed keys.
  field.type(session, "<Esc>");
  EXPECT_EQ(field.text(), "việts");  // the text it had, then the key typed since
}

TEST(Scenario, VniWordTakenUpShowsAndCommitsTheSame) {
  World world;
  world.config.input_method = "vni";
  ImeSession session(world_ports(world));
  Field field(world);
  // After the take-up, the second 1 undoes the tone as it would if the word were typed in one go,
  // leaving a single digit: "ban1".
  field.type(session, "ban1 <BS>1");
  EXPECT_EQ(field.text(), "ban1");  // the doubled digit gives the digit once, as in one go
  field.type(session, " ");
  EXPECT_EQ(field.text(), "ban1 ");
}

}  // namespace
}  // namespace lumaret::engine
