// The default ports: the configuration file on disk, the fixed application identity and the word lists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lumaret/engine/config_file.h"
#include "lumaret/engine/defaults.h"
#include "lumaret/testing/print_config.h"

namespace lumaret::engine {
namespace {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "lumaret-config-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path path() const { return dir_ / "config.json"; }

  void put(std::string_view bytes) const {
    std::ofstream out(path(), std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  std::string contents() const {
    std::ifstream in(path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
};

Config customised() {
  Config config = Config::defaults();
  config.input_method = "vni";
  config.macros = {{"vn", "Việt Nam"}, {"q\"", "a\\b\n"}};
  config.app_modes = {{"kitty", false}};
  config.app_profiles["gedit"].wait_ack = true;
  config.schema_version = 7;
  return config;
}

// A save cut short at any byte (a full disk, simulated with a file-size limit in a child process) leaves
// the old file or the new one, and no temporary file.
TEST_F(ConfigFile, InterruptedSaveLeavesOldOrNewFile) {
  Config old_config = Config::defaults();
  old_config.input_method = "viqr";
  const std::string old_text = write_config(old_config);
  put(old_text);
  const std::string new_text = std::get<std::string>(with_app_modes(old_text, customised().app_modes));
  for (const rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{100}, rlim_t{new_text.size() / 2},
                             rlim_t{new_text.size() - 1}, rlim_t{new_text.size()}}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
      const rlimit size_limit{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &size_limit);
      JsonFileConfigStore(path()).save(customised());
      std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string now = contents();
    EXPECT_TRUE(now == old_text || now == new_text) << "limit " << limit << ": " << now.size() << " bytes";
    EXPECT_EQ(now == new_text, limit >= new_text.size()) << "limit " << limit;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "limit " << limit;
    put(old_text);
  }
}

TEST_F(ConfigFile, SymlinkStaysALinkToTheUpdatedFile) {
  const fs::path real = dir_ / "real.json";
  std::ofstream(real) << "{}";
  ::chmod(real.c_str(), 0640);
  fs::create_symlink(real, path());
  JsonFileConfigStore(path()).save(customised());
  EXPECT_TRUE(fs::is_symlink(path()));
  EXPECT_EQ(fs::read_symlink(path()), real);
  EXPECT_EQ(JsonFileConfigStore(real).load(), JsonFileConfigStore(path()).load());
  EXPECT_EQ(JsonFileConfigStore(real).load().app_modes, customised().app_modes);
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // the file keeps its permission bits
}

// A save records the remembered per-application states; what else the configuration holds is the file's.
TEST_F(ConfigFile, WhatIsSavedLoadsBackEqual) {
  JsonFileConfigStore store(path());
  store.save(customised());
  Config expected = Config::defaults();
  expected.app_modes = customised().app_modes;
  EXPECT_EQ(store.load(), expected);
  put(write_config(customised()));
  Config other = customised();
  other.app_modes = {{"editor", true}};
  store.save(other);
  EXPECT_EQ(store.load(), other);
}

// The user's file is theirs: a save writes the remembered states and leaves every other byte, members it
// does not know and their order included. A file without `app_profiles` stays without it, so it still
// applies no profiles after a restart.
TEST_F(ConfigFile, ASaveChangesOnlyTheRememberedStates) {
  const std::map<std::string, bool, std::less<>> modes = {{"kitty", false}, {"org.gnome.gedit", true}};
  const std::string written_modes = "{\n    \"kitty\": false,\n    \"org.gnome.gedit\": true\n  }";
  const struct {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"a short file with a comment and no profiles",
       "{\n  \"_comment\": \"my settings\",\n  \"input_method\": \"vni\",\n  \"macros\": {\"ko\": "
       "\"không\"},\n"
       "  \"future_key\": [1, {\"a\": null}],\n  \"spell_check\": false\n}\n",
       "{\n  \"_comment\": \"my settings\",\n  \"input_method\": \"vni\",\n  \"macros\": {\"ko\": "
       "\"không\"},\n"
       "  \"future_key\": [1, {\"a\": null}],\n  \"spell_check\": false,\n  \"app_modes\": " +
           written_modes + "\n}\n"},
      {"states already there are replaced where they stand",
       "{\"app_modes\": {\"kitty\": true, \"old\": false}, \"z\": 1.50}",
       "{\"app_modes\": " + written_modes + ", \"z\": 1.50}"},
      {"an empty object", "{}", "{\n  \"app_modes\": " + written_modes + "\n}"},
      {"escapes and white space kept", "\t{ \"input_method\" : \"t\\u0065lex\" }\r\n",
       "\t{ \"input_method\" : \"t\\u0065lex\",\n  \"app_modes\": " + written_modes + " }\r\n"},
  };
  for (const auto& c : cases) {
    put(c.before);
    JsonFileConfigStore store(path());
    Config config = store.load();
    config.app_modes = modes;
    store.save(config);
    EXPECT_EQ(contents(), c.after) << c.name;
    Config expected = std::get<Config>(read_config(c.before));
    // Read back, an id is normalised like every application id in the file.
    expected.app_modes.clear();
    for (const auto& [app, on] : modes)
      expected.app_modes[normalize_app_id(app)] = on;
    EXPECT_EQ(store.load(), expected) << c.name;
  }
}

TEST_F(ConfigFile, AnythingWrongWithTheFileGivesTheDefaults) {
  const struct {
    const char* name;
    std::optional<std::string_view> bytes;  // nothing: no file at all
  } cases[] = {
      {"no file", std::nullopt},
      {"an empty file", ""},
      {"not JSON", "spell_check = false"},
      {"a wrong type", R"({"spell_check": "no"})"},
      {"a duplicate key", R"({"w_as_u": true, "w_as_u": true})"},
      {"a tone style in capitals", R"({"tone_style": "New", "w_as_u": true})"},
      {"trailing characters", R"({"w_as_u": true} x)"},
      {"bytes that are not UTF-8", "{\"input_method\": \"vni\xC3\"}"},
      {"Latin-1 text", "{\"input_method\": \"t\xE9lex\"}"},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    fs::remove(path(), ignored);
    if (c.bytes) put(*c.bytes);
    EXPECT_EQ(JsonFileConfigStore(path()).load(), Config::defaults()) << c.name;
  }
}

TEST_F(ConfigFile, ADirectoryInPlaceOfTheFileGivesTheDefaults) {
  EXPECT_EQ(JsonFileConfigStore(dir_).load(), Config::defaults());
}

TEST_F(ConfigFile, AReadableFileWithoutProfilesAppliesNone) {
  put("{}\n");
  Config expected = Config::defaults();
  expected.app_profiles.clear();
  EXPECT_EQ(JsonFileConfigStore(path()).load(), expected);
}

// A fresh user's first switch is remembered across a restart: the file and its directories are made, for
// their owner only.
TEST_F(ConfigFile, SavingWithNoConfigurationDirectoryCreatesIt) {
  const fs::path missing = dir_ / "config-home" / "lumaret";
  const fs::path file = missing / "config.json";
  const mode_t previous = ::umask(022);
  JsonFileConfigStore(file).save(customised());
  ::umask(previous);
  struct stat status {};
  ASSERT_EQ(::stat(missing.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(missing.parent_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  Config expected = Config::defaults();  // the built-in profiles still apply
  expected.app_modes = customised().app_modes;
  EXPECT_EQ(JsonFileConfigStore(file).load(), expected);
}

TEST_F(ConfigFile, NothingToRememberWritesNoFile) {
  JsonFileConfigStore(path()).save(Config::defaults());
  EXPECT_FALSE(fs::exists(path()));
}

// A file that is there but did not load holds what the user wrote, a typo and all: it is never written,
// and every load says why it was refused.
TEST_F(ConfigFile, AFileThatDidNotLoadIsNeverWritten) {
  const struct {
    const char* name;
    std::string bytes;
    fs::perms perms = fs::perms::owner_read | fs::perms::owner_write;
  } cases[] = {
      {"one comma too many", "{\n  \"macros\": {\"ko\": \"không\",}\n}\n"},
      {"not JSON at all", std::string(100'000, ' ') + "garbage"},
      {"not UTF-8", "{\"macros\": {\"ko\": \"kh\xf4ng\"}}"},
      {"a top-level array", "[\"vni\"]"},
      {"not readable", "{\"input_method\": \"vni\"}", fs::perms::none},
  };
  for (const auto& c : cases) {
    if (c.perms == fs::perms::none && ::geteuid() == 0) continue;  // root reads it anyway
    std::error_code ignored;
    fs::permissions(path(), fs::perms::owner_read | fs::perms::owner_write, ignored);
    put(c.bytes);
    fs::permissions(path(), c.perms);
    std::vector<std::string> refusals;
    JsonFileConfigStore store(path(), [&](const ConfigError& why) { refusals.push_back(why.message); });
    Config config = store.load();
    EXPECT_EQ(config, Config::defaults()) << c.name;
    config.app_modes["kitty"] = false;
    store.save(config);
    fs::permissions(path(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(contents() == c.bytes) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << c.name;
    ASSERT_EQ(refusals.size(), 1u) << c.name;
    const auto read = read_config_file(path());
    ASSERT_TRUE(std::holds_alternative<ConfigError>(read)) << c.name;
    if (c.perms != fs::perms::none) {
      EXPECT_EQ(refusals[0], std::get<ConfigError>(read).message) << c.name;
    }
  }
}

TEST_F(ConfigFile, AMissingFileIsNoRefusal) {
  int refusals = 0;
  EXPECT_EQ(JsonFileConfigStore(path(), [&](const ConfigError&) { ++refusals; }).load(), Config::defaults());
  EXPECT_EQ(refusals, 0);
  EXPECT_TRUE(std::holds_alternative<NoConfigFile>(read_config_file(path())));
}

// What is not a regular file is refused at once, without waiting for a writer or reading without end;
// so is a file too long to be anyone's configuration.
TEST_F(ConfigFile, OnlyARegularFileOfASaneSizeIsRead) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string error;
  } cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "không phải tệp thường (FIFO, thiết bị hay socket)"},
      {"a link to the zero device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "không phải tệp thường (FIFO, thiết bị hay socket)"},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }, std::strerror(EISDIR)},
      {"a valid file over 1 MiB",
       [](const fs::path& p) {
         std::ofstream(p, std::ios::binary) << "{}" << std::string(MAX_CONFIG_BYTES, ' ');
       },
       "tệp quá lớn (hơn 1048576 byte)"},
  };
  for (const auto& c : cases) {
    const fs::path file = dir_ / (std::string(c.name) + ".json");
    c.make(file);
    const auto read = read_config_file(file);
    ASSERT_TRUE(std::holds_alternative<ConfigError>(read)) << c.name;
    EXPECT_EQ(std::get<ConfigError>(read).message, c.error) << c.name;
    EXPECT_EQ(JsonFileConfigStore(file).load(), Config::defaults()) << c.name;
    JsonFileConfigStore(file).save(customised());  // neither waits nor writes
  }
  // Exactly the limit is still a file.
  std::ofstream(path(), std::ios::binary) << "{}" << std::string(MAX_CONFIG_BYTES - 2, ' ');
  EXPECT_TRUE(std::holds_alternative<Config>(read_config_file(path())));
}

TEST(StaticAppContext, ReportsTheIdentityItWasGiven) {
  EXPECT_EQ(StaticAppContext("org.gnome.Terminal").current_app(), "org.gnome.Terminal");
  EXPECT_EQ(StaticAppContext().current_app(), std::nullopt);
}

TEST(WordListDictionary, KnowsTheBuiltInWordsExactly) {
  const WordListDictionary dictionary = WordListDictionary::defaults();
  const struct {
    std::string_view word;
    bool english;
    bool vietnamese;
  } cases[] = {
      {"a", true, false},  // the first English word
      {"about", true, false},
      {"vs", true, false},
      {"ok", true, false},
      {"https", true, false},
      {"sign", true, false},  // the last one, before the final line feed
      {"không", false, true},
      {"được", false, true},
      {"người", false, true},
      {"tiếng", false, true},
      {"gõ", false, true},
      {"", false, false},     // never a member
      {"The", false, false},  // lookups are case-sensitive
      {"Không", false, false},
      {"signs", false, false},
      {"sign\n", false, false},
      {"a b", false, false},
      {"tie\u0302\u0301ng", false, false},  // the same syllable decomposed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dictionary.is_english(c.word), c.english) << c.word;
    EXPECT_EQ(dictionary.is_vietnamese(c.word), c.vietnamese) << c.word;
  }
}

}  // namespace
}  // namespace lumaret::engine
