// The default implementations of the engine's ports.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "lumaret/engine/config_file.h"
#include "lumaret/engine/ports.h"

namespace lumaret::engine {

// No configuration a person writes comes near this; a longer file (or a device that never ends) is refused.
inline constexpr std::size_t MAX_CONFIG_BYTES = 1 << 20;

// Nothing at the configuration path: the defaults apply, and a save may create the file.
struct NoConfigFile {
  std::string reason;  // the system's text
};

// The configuration file's text. Refused (with the reason): anything but a regular file, a file over
// MAX_CONFIG_BYTES, one that cannot be read, text that is not UTF-8. Never blocks: a FIFO is refused, not
// waited on.
std::variant<std::string, NoConfigFile, ConfigError> read_config_text(const std::filesystem::path& path);
// The file's text read as a configuration; with `notes`, also what the configuration check reports.
std::variant<Config, NoConfigFile, ConfigError> read_config_file(const std::filesystem::path& path,
                                                                 ConfigNotes* notes = nullptr);

// The configuration kept in one JSON file. A file that is there but refused is never written: the defaults
// apply while it stays so, and `refused` is told why at every load. A save changes the file's `app_modes`
// and nothing else; with no file yet it creates the file (0600) and its directories (0700).
class JsonFileConfigStore final : public ConfigStore {
 public:
  using Refused = std::function<void(const ConfigError& why)>;
  explicit JsonFileConfigStore(std::filesystem::path path, Refused refused = {})
      : path_(std::move(path)), refused_(std::move(refused)) {}
  Config load() override;
  void save(const Config& config) override;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  Refused refused_;
};

// A configuration held in memory: a load gives a copy, a save replaces it. For runs that keep nothing on
// disk (the dry-run tool, the checks, benchmarks).
class MemoryConfigStore final : public ConfigStore {
 public:
  explicit MemoryConfigStore(Config config = Config::defaults()) : config_(std::move(config)) {}
  Config load() override { return config_; }
  void save(const Config& config) override { config_ = config; }

 private:
  Config config_;
};

// An application identity fixed at construction.
class StaticAppContext final : public AppContext {
 public:
  explicit StaticAppContext(std::optional<std::string> app_id = std::nullopt) : app_id_(std::move(app_id)) {}
  std::optional<std::string> current_app() override { return app_id_; }

 private:
  std::optional<std::string> app_id_;
};

// Built-in word lists: common English words, common Vietnamese syllables.
class WordListDictionary final : public Dictionary {
 public:
  static WordListDictionary defaults();
  bool is_english(std::string_view word) const override;
  bool is_vietnamese(std::string_view word) const override;

 private:
  // Sets over the built-in texts, which live for the whole process.
  std::set<std::string_view, std::less<>> english_;
  std::set<std::string_view, std::less<>> vietnamese_;
};

// The built-in word lists, built once for the whole process: every session holding one reads the same lists.
class SharedWordLists final : public Dictionary {
 public:
  bool is_english(std::string_view word) const override;
  bool is_vietnamese(std::string_view word) const override;
};

}  // namespace lumaret::engine
