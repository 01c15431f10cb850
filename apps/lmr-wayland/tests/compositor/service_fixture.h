// What the tests of the running service under the test compositor share: a compositor with a configuration
// file, the service started against both, and the steps they all take (a field gets the focus, the
// service's answers settle, the switch key, a short word typed).
#pragma once

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compositor/requests.h"
#include "compositor/test_compositor.h"

namespace lumaret::wayland::testing {

class ServiceFixture : public ::testing::Test {
 protected:
  // A compositor with `globals` (by default with the window list) and the configuration file; the service
  // is started separately, so that windows can exist before it.
  void make(std::string_view config, Globals globals = {.toplevel_manager = true}) {
    c = std::make_unique<TestCompositor>(globals);
    config_path = c->dir() / "config.json";
    std::ofstream(config_path, std::ios::binary) << config;
  }

  void start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--config", config_path.string()});
    ASSERT_TRUE(c->start_service(args));
    c->take();  // binds and object creation
  }

  // A text field gets the focus, with `surrounding` before the cursor when given.
  Requests focus(std::optional<std::string_view> surrounding = std::nullopt) {
    const std::size_t grabs = c->grab_count();
    c->activate();
    if (surrounding) {
      const auto at = static_cast<std::uint32_t>(surrounding->size());
      c->surrounding_text(*surrounding, at, at);
    }
    c->done();
    EXPECT_TRUE(c->wait_for([&] { return c->grab_count() > grabs; }, "a keyboard grab"));
    return settled();
  }

  Requests settled() {
    std::vector<std::string> got;
    EXPECT_TRUE(c->settle(got));
    return got;
  }

  // Alt+comma: the switch, which never reaches the application.
  void press_switch() {
    c->modifiers(c->keymap().alt);
    c->key(KEY_COMMA, true);
    c->key(KEY_COMMA, false);
    c->modifiers(0);
  }

  // Types "as " and returns what the service should answer: "á " composed under `serial` when Vietnamese
  // input is on, otherwise each key let through.
  Requests type_as(bool vietnamese, std::uint32_t serial) {
    if (vietnamese) {
      c->type("as ");
      return preedits({"a", "á"}, serial) + committed("á ", serial);
    }
    Requests expected;
    for (const std::uint32_t code : {KEY_A, KEY_S, KEY_SPACE}) {
      const std::uint32_t down = c->key(code, true), up = c->key(code, false);
      expected = expected + forwarded(down, code, true) + forwarded(up, code, false);
    }
    return expected;
  }

  // What a sanitized build of the service writes when it goes wrong.
  static void expect_no_report(const std::string& err) {
    for (const char* report : {"Sanitizer", "runtime error"})
      EXPECT_EQ(err.find(report), std::string::npos) << err;
  }

  void TearDown() override {
    if (c) expect_no_report(c->service_err());
  }

  std::unique_ptr<TestCompositor> c;
  std::filesystem::path config_path;
};

}  // namespace lumaret::wayland::testing
