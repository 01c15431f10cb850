// The session on real sentences typed in Telex: every key through process_key, with spaces, punctuation
// and Enter between sentences, as a user types them. The key stream is worked out before the timed loop.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "allocations.h"
#include "lumaret/engine/defaults.h"
#include "lumaret/engine/session.h"
#include "telex_keys.h"

namespace lumaret::engine {
namespace {

// A terminal-like application: it never reports its text, so every word goes through pre-edit.
class NoSurrounding final : public SurroundingText {
 public:
  std::optional<std::string> before_cursor(std::uint32_t) override { return std::nullopt; }
};

void BM_SessionTelexSentences(benchmark::State& state) {
  const std::vector<KeyInput> keys = bench::telex_stream();
  ImeSession session(Ports{std::make_unique<MemoryConfigStore>(), std::make_unique<StaticAppContext>(),
                           std::make_unique<NoSurrounding>(),
                           std::make_unique<WordListDictionary>(WordListDictionary::defaults())});
  // The whole text once before counting: the figures are those of a warm session, whose buffers have seen
  // its longest word.
  for (const KeyInput& key : keys)
    benchmark::DoNotOptimize(session.process_key(key));
  std::size_t at = 0;
  std::size_t typed = 0;
  const std::size_t allocations_before = bench::allocations();
  for (auto _ : state) {
    Action a = session.process_key(keys[at]);
    benchmark::DoNotOptimize(a);
    at = at + 1 == keys.size() ? 0 : at + 1;
    ++typed;
  }
  state.counters["keys"] = benchmark::Counter(static_cast<double>(typed), benchmark::Counter::kIsRate);
  state.counters["ns/key"] = benchmark::Counter(static_cast<double>(typed),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs/key"] =
      static_cast<double>(bench::allocations() - allocations_before) / static_cast<double>(typed);
  state.counters["stream"] = static_cast<double>(keys.size());
}
BENCHMARK(BM_SessionTelexSentences);

}  // namespace
}  // namespace lumaret::engine
