// Per-application settings once the platform tells which application is focused.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "lumaret/engine/defaults.h"
#include "lumaret/engine/notation.h"
#include "lumaret/testing/fakes.h"
#include "lumaret/wayland/controller.h"

namespace lumaret::wayland {
namespace {

using engine::Config;
using engine::Key;
using engine::KeyKind;

// Records what reaches the application: committed text, pre-edit and forwarded keys, in one line.
class TextBackend final : public Backend {
 public:
  // Log format: "[text]" is a commit, "~" a shown pre-edit, "{text}" a replacement or typed
  // commit, and "<c>" a forwarded key, so one string records the order of everything the
  // controller sent.
  void commit(std::string_view text, std::uint32_t) override { log += "[" + std::string(text) + "]"; }
  void clear_preedit(std::uint32_t) override {}
  void show_preedit(std::string_view, std::int32_t, std::uint32_t) override { log += "~"; }
  void replace_before_cursor(std::uint32_t, std::string_view text, std::uint32_t) override {
    log += "{" + std::string(text) + "}";
  }
  void commit_typed(std::uint32_t, std::string_view text, std::uint32_t) override {
    log += "{" + std::string(text) + "}";
  }
  // Only presses are logged, so each typed key appears once; the code is cast back to a char,
  // which is why non-character keys show as "<#>".
  void forward_key_event(std::uint32_t code, std::uint32_t, bool pressed, const Modifiers&) override {
    if (pressed) log += "<" + std::string(1, static_cast<char>(code)) + ">";
  }
  std::string log;
};

// The configuration both the test and the session see, as a file would hold it, and the focused
// application.
using Shared = engine::testing::World;

// One run of the service: a controller over the shared configuration and focused application.
struct Service {
  // The controller reads configuration and focus through ports over the same Shared the test
  // edits, so changes the test makes to shared.config or shared.app are what the controller sees.
  explicit Service(Shared& shared)
      : controller(backend,
                   {std::make_unique<engine::testing::WorldConfigStore>(shared),
                    std::make_unique<engine::testing::WorldAppContext>(shared),
                    std::make_unique<engine::WordListDictionary>(engine::WordListDictionary::defaults())},
                   std::nullopt),
        shared_(shared) {
    // Starts active for whatever application Shared names, which may be none.
    controller.activate(shared.app);
  }

  // Types keys; the key code is the character itself, so forwarded keys show as typed.
  std::string type(std::string_view keys) {
    // std::get throws if the notation failed to parse, so a bad key string fails the test instead
    // of typing nothing.
    const auto parsed = engine::parse_keys(keys);
    for (const engine::KeyInput& k : std::get<std::vector<engine::KeyInput>>(parsed)) {
      const std::uint32_t code = k.key.kind == KeyKind::Char ? static_cast<std::uint32_t>(k.key.ch) : '#';
      // Press then release, so the controller sees a whole keystroke.
      controller.key({k.key, code, 0, true, k.ctrl, k.alt, k.meta});
      controller.key({k.key, code, 0, false, k.ctrl, k.alt, k.meta});
    }
    // Returns this call's output and empties the log, so each type() result holds only the keys it
    // typed.
    return std::exchange(backend.log, {});
  }

  void focus(std::optional<std::string> app) {
    // Shared is updated before the controller is told, so its app context names the same
    // application as the notification.
    shared_.app = app;
    controller.app_changed(app);
  }

  // Declared before controller so it is built first; the controller is constructed with a
  // reference to it.
  TextBackend backend;
  Controller controller;
  Shared& shared_;
};

// "<a><s>< >" means Vietnamese is off and keys go through untouched; "~~[á ]" means two pre-edits,
// then "á " committed.
TEST(AppIdentity, SettingsApplyInOrder) {
  const struct {
    const char* name;
    const char* app;
    void (*setup)(Config&);
    const char* typed;  // what "as " gives
  } cases[] = {
      {"excluded application", "/usr/bin/Game", [](Config& c) { c.excluded_apps = {"game"}; }, "<a><s>< >"},
      {"excluded beats a remembered on", "game",
       [](Config& c) {
         c.excluded_apps = {"Game.exe"};
         c.app_modes = {{"game", true}};
       },
       "<a><s>< >"},
      {"remembered state beats the profile", "minecraft",
       [](Config& c) {
         c.app_modes = {{"minecraft", true}};
       },
       "~~[á ]"},
      {"built-in profile", "Minecraft", [](Config&) {}, "<a><s>< >"},
      {"profile beats the default", "firefox", [](Config& c) { c.default_vietnamese = false; }, "<a><s>< >"},
      {"default for an unknown application", "editor", [](Config& c) { c.default_vietnamese = false; },
       "<a><s>< >"},
      {"no identity: the defaults", nullptr, [](Config& c) { c.excluded_apps = {"game"}; }, "~~[á ]"},
  };
  for (const auto& c : cases) {
    Shared shared;
    c.setup(shared.config);
    // A null app leaves shared.app empty: no identity, so exclusions cannot match.
    if (c.app) shared.app = c.app;
    Service service(shared);
    EXPECT_EQ(service.type("as "), c.typed) << c.name;
  }
}

TEST(AppIdentity, TerminalProfileSwitchesTakeUpOff) {
  Shared shared;
  shared.app = "kitty";
  Service service(shared);
  // The cursor sits at the end of "ban", so an enabled take-up would edit that word and log
  // "{...}".
  service.controller.surrounding_text("ban", 3, 3);
  EXPECT_EQ(service.type("s"), "~");  // a new word in pre-edit, not an edit of "ban"
}

TEST(AppIdentity, SwitchingApplicationsCommitsThePendingWordFirst) {
  Shared shared;
  shared.app = "editor";
  shared.config.excluded_apps = {"game"};
  Service service(shared);
  EXPECT_EQ(service.type("vieet"), "~~~~~");
  // Focusing the excluded game commits the pending "viêt" before its keys start going through.
  service.focus("game");
  EXPECT_EQ(service.backend.log, "[viêt]");
  service.backend.log.clear();
  EXPECT_EQ(service.type("as"), "<a><s>");
  service.focus("editor");
  EXPECT_EQ(service.type("as "), "~~[á ]");
}

TEST(AppIdentity, SwitchKeyIsRememberedPerApplicationAcrossRestarts) {
  Shared shared;
  shared.app = "Editor";
  {
    Service service(shared);
    // Alt+, turns Vietnamese off for this application: exactly one save, stored under the
    // lowercase "editor".
    service.type("<A-,>");
    EXPECT_EQ(shared.saves, 1);
    EXPECT_EQ(shared.config.app_modes.at("editor"), false);
    EXPECT_EQ(service.type("as "), "<a><s>< >");
    service.focus("mail");
    EXPECT_EQ(service.type("as "), "~~[á ]");  // not applied to the other application
  }
  // A fresh Service over the same Shared stands in for a restart; the remembered mode comes back
  // from its configuration.
  shared.app = "editor";
  Service restarted(shared);
  EXPECT_EQ(restarted.type("as "), "<a><s>< >");
}

TEST(AppIdentity, FocusChangeWhileInactiveWaitsForActivate) {
  Shared shared;
  shared.config.excluded_apps = {"game"};
  Service service(shared);
  // The focus change arrives while inactive; the exclusion shows only once activate() runs.
  service.controller.deactivate();
  service.focus("game");
  service.controller.activate(shared.app);
  EXPECT_EQ(service.type("a"), "<a>");
}

TEST(AppIdentity, SwitchKeyDoesNotSaveOverAnEditWaitingForTheWordEnd) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "lumaret-switch-save";
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / "config.json";
  // A real file is used so the saved configuration can be read back from disk.
  std::ofstream(path) << "{}";
  TextBackend backend;
  Controller controller(
      backend,
      {std::make_unique<engine::JsonFileConfigStore>(path),
       std::make_unique<engine::StaticAppContext>("editor"),
       std::make_unique<engine::WordListDictionary>(engine::WordListDictionary::defaults())},
      path);
  controller.activate("editor");
  const auto press = [&](engine::Key key, bool alt = false) {
    const std::uint32_t code = key.kind == KeyKind::Char ? static_cast<std::uint32_t>(key.ch) : '#';
    controller.key({key, code, 0, true, false, alt, false});
    controller.key({key, code, 0, false, false, alt, false});
  };
  press(Key::character(U'a'));  // a word is pending: the edit below waits for its end
  // An outside edit while the word "a" is still pending.
  std::ofstream(path) << R"({"input_method": "vni"})";
  // Moves the timestamp forward so the edit reads as newer than the first write even when both
  // writes land within the same clock tick.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
  press(Key::character(U','), true);  // off, saved for "editor"
  press(Key::character(U','), true);  // on again
  const Config saved = engine::JsonFileConfigStore(path).load();
  // The toggle's save kept the outside edit instead of writing back the old configuration.
  EXPECT_EQ(saved.input_method, "vni");
  EXPECT_EQ(saved.app_modes.at("editor"), true);
  backend.log.clear();
  press(Key::character(U'a'));
  press(Key::character(U'1'));
  press(Key::character(U' '));
  // VNI is now in effect: "a1 " gives "á ".
  EXPECT_EQ(backend.log, "~~[á ]");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumaret::wayland
