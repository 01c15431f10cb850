// The service path without the compositor: the output controller, with a backend that only keeps what it
// is asked to send, typing the benchmark text in Telex as one continuous session (words, the separators
// between them, Enter between sentences). Each keystroke is a press and its release, as the keyboard grab
// delivers them, and the controller is given a configuration file, as the service always is.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "allocations.h"
#include "lumaret/engine/defaults.h"
#include "lumaret/wayland/controller.h"
#include "telex_keys.h"

namespace lumaret::wayland {
namespace {

// Keeps the last text of each request and counts the requests: what any backend does with them, without
// a record that grows through the run.
class RecordingBackend final : public Backend {
 public:
  RecordingBackend() { text_.reserve(MAX_REQUEST_TEXT_BYTES); }
  void commit(std::string_view text, std::uint32_t) override { record(text); }
  void clear_preedit(std::uint32_t) override { record({}); }
  void show_preedit(std::string_view text, std::int32_t, std::uint32_t) override { record(text); }
  void replace_before_cursor(std::uint32_t, std::string_view text, std::uint32_t) override { record(text); }
  void commit_typed(std::uint32_t, std::string_view text, std::uint32_t) override { record(text); }
  void forward_key_event(std::uint32_t, std::uint32_t, bool, const Modifiers&) override { ++requests_; }
  std::size_t requests() const { return requests_; }

 private:
  void record(std::string_view text) {
    text_.assign(text);
    ++requests_;
  }
  std::string text_;
  std::size_t requests_ = 0;
};

// The keys as the grab delivers them: a press, then its release, each with a code of its own per key.
std::vector<KeyEvent> keystrokes() {
  std::vector<KeyEvent> events;
  for (const engine::KeyInput& k : bench::telex_stream()) {
    const std::uint32_t code =
        k.key.kind == engine::KeyKind::Char ? 1000 + k.key.ch : static_cast<std::uint32_t>(k.key.kind);
    events.push_back({.key = k.key, .code = code, .pressed = true});
    events.push_back({.key = k.key, .code = code, .pressed = false});
  }
  return events;
}

void BM_ControllerTelexSentences(benchmark::State& state) {
  const std::vector<KeyEvent> events = keystrokes();
  // A directory of its own with no configuration file in it: the defaults apply, as for a new user.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("lumaret-controller-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path config = dir / "config.json";
  RecordingBackend backend;
  {
    Controller controller(
        backend,
        {std::make_unique<engine::JsonFileConfigStore>(config), std::make_unique<engine::StaticAppContext>(),
         std::make_unique<engine::WordListDictionary>(engine::WordListDictionary::defaults())},
        config);
    controller.activate();
    std::size_t at = 0;
    std::size_t typed = 0;
    const std::size_t allocations_before = bench::allocations();
    for (auto _ : state) {
      controller.key(events[at]);
      controller.key(events[at + 1]);
      at = at + 2 == events.size() ? 0 : at + 2;
      ++typed;
    }
    state.counters["keystrokes"] =
        benchmark::Counter(static_cast<double>(typed), benchmark::Counter::kIsRate);
    state.counters["ns/keystroke"] = benchmark::Counter(
        static_cast<double>(typed), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs/keystroke"] =
        static_cast<double>(bench::allocations() - allocations_before) / static_cast<double>(typed);
    state.counters["requests/keystroke"] =
        static_cast<double>(backend.requests()) / static_cast<double>(typed);
    state.counters["stream"] = static_cast<double>(events.size() / 2);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ControllerTelexSentences);

}  // namespace
}  // namespace lumaret::wayland
