// The built lumaret-wayland under the test compositor with keys held down and with Escape: a key the
// service consumed never reached the application, so the service repeats it itself, at the grab's rate
// and after its delay; Escape reaches the application wherever keeping it would lose it.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "compositor/requests.h"
#include "compositor/test_compositor.h"

namespace lumaret::wayland::testing {
namespace {

constexpr std::uint32_t PURPOSE_TERMINAL = 13;
constexpr std::int32_t RATE = 50;    // a repeat every 20 ms...
constexpr std::int32_t DELAY = 100;  // ...after 100 ms

class HeldKey : public ::testing::Test {
 protected:
  void start(std::int32_t rate = RATE, std::int32_t delay = DELAY) {
    c = std::make_unique<TestCompositor>();
    c->set_repeat_info(rate, delay);
    const auto config = c->dir() / "config.json";
    std::ofstream(config, std::ios::binary) << "{}";
    ASSERT_TRUE(c->start_service({"--config", config.string()}));
    c->take();
  }

  void focus(std::optional<std::uint32_t> purpose = std::nullopt) {
    const std::size_t grabs = c->grab_count();
    c->activate();
    if (purpose) c->content_type(0, *purpose);
    c->done();
    ASSERT_TRUE(c->wait_for([&] { return c->grab_count() > grabs; }, "a keyboard grab"));
    settled();
  }

  Requests settled() {
    std::vector<std::string> got;
    EXPECT_TRUE(c->settle(got));
    return got;
  }

  // Requests exactly `count` further requests.
  Requests next(std::size_t count) {
    std::vector<std::string> got;
    EXPECT_TRUE(c->wait_requests(count, got));
    return got;
  }

  // Lets the service run for `ms` and takes what it sent meanwhile.
  Requests during(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until)
      c->dispatch(5);
    return c->take();
  }

  std::unique_ptr<TestCompositor> c;
};

// A press and its release passed on together, as a repeat the application must not repeat again.
Requests passed_on(std::uint32_t time, std::uint32_t code) {
  return forwarded(time, code, true) + forwarded(time, code, false);
}

// The n-th repeat (from 0) of a key pressed at `time` is due at this time.
std::uint32_t repeat_time(std::uint32_t time, std::uint32_t n) {
  return time + DELAY + n * (1000 / RATE);
}

TEST_F(HeldKey, BackspaceWalksBackThroughTheWordAndOnThroughTheText) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(focus());
  c->type("vieet");
  EXPECT_EQ(settled(), preedits({"v", "vi", "vie", "viê", "viêt"}, 1));
  const std::uint32_t down = c->key(KEY_BACKSPACE, true);
  // The press, then each repeat the same press again: the word shrinks, ends, and further repeats go on
  // to the application, each with its release.
  EXPECT_EQ(next(2 * 4), preedits({"viê", "vi", "v"}, 1) + cleared(1));
  EXPECT_EQ(next(8),
            passed_on(repeat_time(down, 3), KEY_BACKSPACE) + passed_on(repeat_time(down, 4), KEY_BACKSPACE));
  // The release is swallowed, as the press was consumed; the repeats stop.
  c->key(KEY_BACKSPACE, false);
  settled();
  EXPECT_EQ(during(200), Requests{});
}

TEST_F(HeldKey, ALetterRepeatsInTheWord) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(focus());
  c->key(KEY_B, true);
  EXPECT_EQ(next(2 * 3), preedits({"b", "bb", "bbb"}, 1));
  c->key(KEY_B, false);
  c->type(" ");
  EXPECT_EQ(settled().back(), commit(1));
}

// What ends the repeats of a held letter; after it nothing more is sent.
TEST_F(HeldKey, RepeatsStop) {
  const struct {
    const char* name;
    std::function<void(TestCompositor&)> stop;
  } cases[] = {
      {"release", [](TestCompositor& c) { c.key(KEY_B, false); }},
      {"another key", [](TestCompositor& c) { c.type("c"); }},
      {"another key still held", [](TestCompositor& c) { c.key(KEY_LEFTSHIFT, true); }},
      {"deactivate", [](TestCompositor& c) { c.deactivate(); }},
      {"a new keymap", [](TestCompositor& c) { c.send_keymap(Keymap::compile("fr").text); }},
      {"repeat info changes", [](TestCompositor& c) { c.send_repeat_info(RATE, DELAY); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(focus());
    c->key(KEY_B, true);
    next(2 * 2);  // the press and its first repeat
    k.stop(*c);
    settled();
    EXPECT_EQ(during(200), Requests{});
  }
}

// The compositor sends the keymap again after keys passed on through the service's own virtual keyboard:
// the same keymap is no change, and the held key goes on repeating.
TEST_F(HeldKey, TheSameKeymapAgainKeepsTheRepeatsGoing) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(focus());
  c->key(KEY_B, true);
  next(2 * 2);
  c->send_keymap(c->keymap().text);
  settled();
  EXPECT_NE(during(200), Requests{});
}

// Keys the application received, it repeats itself; keys do not repeat when the keyboard says so.
TEST_F(HeldKey, NoRepeatsFromTheServiceForKeysPassedOnOrWithRateZero) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(focus());
  const std::uint32_t left = c->key(KEY_LEFT, true);
  EXPECT_EQ(next(2), forwarded(left, KEY_LEFT, true));
  EXPECT_EQ(during(200), Requests{});
  c->key(KEY_LEFT, false);
  settled();

  ASSERT_NO_FATAL_FAILURE(start(0, DELAY));
  ASSERT_NO_FATAL_FAILURE(focus());
  c->key(KEY_B, true);
  EXPECT_EQ(next(2), preedits({"b"}, 1));
  EXPECT_EQ(during(200), Requests{});
}

TEST_F(HeldKey, EscapeReachesTheApplicationUnlessItRestoresTheKeys) {
  const struct {
    const char* name;
    std::optional<std::uint32_t> purpose;
    const char* keys;
    Requests shown;      // the pre-edits of the keys
    Requests at_escape;  // what Escape does to the text
    bool escape_passed_on;
  } cases[] = {
      {"the keys restored", std::nullopt, "vieet", preedits({"v", "vi", "vie", "viê", "viêt"}, 1),
       committed("vieet", 1), false},
      {"keys that read as the word", std::nullopt, "ban", preedits({"b", "ba", "ban"}, 1),
       committed("ban", 1), true},
      {"a terminal", PURPOSE_TERMINAL, "vieet", preedits({"v", "vi", "vie", "viê", "viêt"}, 1),
       committed("viêt", 1), true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(focus(k.purpose));
    c->type(k.keys);
    EXPECT_EQ(settled(), k.shown);
    const std::uint32_t down = c->key(KEY_ESC, true), up = c->key(KEY_ESC, false);
    EXPECT_EQ(settled(), k.escape_passed_on
                             ? k.at_escape + forwarded(down, KEY_ESC, true) + forwarded(up, KEY_ESC, false)
                             : k.at_escape);
  }
}

}  // namespace
}  // namespace lumaret::wayland::testing
