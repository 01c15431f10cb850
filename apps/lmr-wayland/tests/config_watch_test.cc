// The configuration file's watch, against a real directory: each way the file can change is seen, with
// and without a loop polling the watch, and nothing else counts as a change.
#include "lumaret/wayland/config_watch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace lumaret::wayland {
namespace {

namespace fs = std::filesystem;

class ConfigWatchTest : public ::testing::TestWithParam<bool> {
 protected:
  ConfigWatchTest() : dir_(fs::temp_directory_path() / ("lumaret-config-watch-" + std::to_string(getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~ConfigWatchTest() override { fs::remove_all(dir_); }

  // Whether the watch says the file changed, as the controller asks at a key. With a loop (the test's
  // parameter), the loop has taken what poll reported first, as the service's does before the next key.
  bool changed(ConfigWatch& watch) {
    if (GetParam()) {
      pollfd p{watch.poll_fd(), POLLIN, 0};
      if (poll(&p, 1, 0) > 0) watch.read_events();
    }
    return watch.changed();
  }

  static void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  fs::path dir_;
};

TEST_P(ConfigWatchTest, EachWayTheFileChangesIsSeenOnce) {
  const fs::path file = dir_ / "config.json";
  const struct {
    const char* name;
    std::function<void(const fs::path& file)> change;
  } cases[] = {
      {"rewritten", [](const fs::path& f) { write(f, R"({"input_method": "vni"})"); }},
      {"touched",
       [](const fs::path& f) { fs::last_write_time(f, fs::last_write_time(f) + std::chrono::hours(1)); }},
      {"replaced by a rename",
       [](const fs::path& f) {
         write(f.string() + ".new", R"({"input_method": "viqr"})");
         fs::rename(f.string() + ".new", f);
       }},
      // The file that replaced the old one is watched in its turn.
      {"rewritten after the rename", [](const fs::path& f) { write(f, "{}"); }},
      {"deleted", [](const fs::path& f) { fs::remove(f); }},
      {"created again", [](const fs::path& f) { write(f, "{}"); }},
      {"moved away", [](const fs::path& f) { fs::rename(f, f.string() + ".old"); }},
      {"moved back", [](const fs::path& f) { fs::rename(f.string() + ".old", f); }},
  };
  write(file, "{}");
  ConfigWatch watch(file);
  EXPECT_FALSE(changed(watch)) << "at start";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    k.change(file);
    EXPECT_TRUE(changed(watch));
    EXPECT_TRUE(changed(watch)) << "until the file is read";
    watch.reading();
    EXPECT_FALSE(changed(watch)) << "after reading it";
  }
}

TEST_P(ConfigWatchTest, OtherFilesInTheDirectoryAreNoChange) {
  const fs::path file = dir_ / "config.json";
  write(file, "{}");
  ConfigWatch watch(file);
  write(dir_ / ".config.json.swp", "x");
  write(dir_ / "other.json", "{}");
  fs::rename(dir_ / "other.json", dir_ / "config.json~");
  fs::remove(dir_ / ".config.json.swp");
  EXPECT_FALSE(changed(watch));
  write(file, R"({"input_method": "vni"})");
  EXPECT_TRUE(changed(watch));
}

// A new user has neither the file nor its directory (nor perhaps the directory above it) when the
// service starts.
TEST_P(ConfigWatchTest, AFileWhoseDirectoryComesLaterIsSeen) {
  const fs::path file = dir_ / "config" / "lumaret" / "config.json";
  ConfigWatch watch(file);
  EXPECT_FALSE(changed(watch));
  fs::create_directories(file.parent_path().parent_path());
  fs::create_directories(file.parent_path());
  // A new directory may count as a change: reading a missing file again only gives the defaults again.
  changed(watch);
  watch.reading();
  write(file, R"({"input_method": "vni"})");
  EXPECT_TRUE(changed(watch)) << "created in the new directory";
  watch.reading();
  write(file, "{}");
  EXPECT_TRUE(changed(watch)) << "rewritten there";
  watch.reading();

  // The directory replaced as a whole, file and all.
  const fs::path other = dir_ / "other";
  fs::create_directories(other);
  write(other / "config.json", R"({"input_method": "viqr"})");
  fs::remove_all(file.parent_path());
  changed(watch);
  watch.reading();
  fs::rename(other, file.parent_path());
  EXPECT_TRUE(changed(watch)) << "the directory moved in";
  watch.reading();
  write(file, "{}");
  EXPECT_TRUE(changed(watch)) << "rewritten in the moved directory";
}

// A configuration kept elsewhere and linked into place: a change where the link leads is a change.
TEST_P(ConfigWatchTest, AChangeWhereALinkLeadsIsSeen) {
  const fs::path target = dir_ / "dotfiles" / "lumaret.json";
  fs::create_directories(target.parent_path());
  write(target, "{}");
  const fs::path file = dir_ / "config.json";
  fs::create_symlink(target, file);
  ConfigWatch watch(file);
  write(target, R"({"input_method": "vni"})");
  EXPECT_TRUE(changed(watch));
  watch.reading();
  // Replaced where it is kept, by a rename, as many editors save.
  write(target.string() + ".new", "{}");
  fs::rename(target.string() + ".new", target);
  EXPECT_TRUE(changed(watch));
  watch.reading();
  write(target, R"({"input_method": "viqr"})");
  EXPECT_TRUE(changed(watch)) << "the new file is watched";
}

INSTANTIATE_TEST_SUITE_P(Loop, ConfigWatchTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Polled" : "Asked"; });

}  // namespace
}  // namespace lumaret::wayland
