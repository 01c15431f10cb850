// lmr-e2e-soak (`make soak-e2e`): 100,000 keys through lumaret-wayland into the test application under a
// headless Sway, in bursts of 1,000 at the keyboard's full speed. The field must end as lumaret-type makes
// of the same keys, and the service's resident memory may grow by less than 100 kB from the end of the
// warm-up (the first 10,000 keys) to the end of the last burst. Prints the figures; exits 1 when either
// does not hold.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "session.h"
#include "test_app.h"
#include "tool.h"

namespace lumaret::e2e {
namespace {

constexpr std::size_t KEYS = 100'000, BURST = 1'000, WARM_UP = 10'000;
constexpr long MOST_GROWTH_KB = 100;

constexpr std::string_view TELEX =
    "Tieengs Vieetj laf ngoon nguwx cuar nguwowif Vieetj Nam, ddepj vaf phong phus. "
    "Xin chaof cacs banj! Hoom nay trowif ddepj quas. Chungs ta cungf gox tieengs Vieetj nhes. ";

// VmRSS of the process, in kB, or -1.
long resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

int run() {
  std::string keys;
  while (keys.size() < KEYS)
    keys += TELEX;
  keys.resize(KEYS - 1);
  keys += ' ';  // the last word ends too
  Session::Options o;
  o.name = "soak";
  o.target = [] { return std::make_unique<TestApp>("normal", "", true); };
  Session session(std::move(o));
  try {
    session.start();
    const auto start = std::chrono::steady_clock::now();
    long warm_kb = -1;
    for (std::size_t at = 0; at < KEYS; at += BURST) {
      session.send_key({Step::Kind::Key, "type " + keys.substr(at, BURST)});
      session.settle();
      if (at + BURST == WARM_UP) warm_kb = resident_kb(session.service().pid());
      if ((at + BURST) % WARM_UP == 0) {
        std::printf("%zu keys: service resident memory %ld kB\n", at + BURST,
                    resident_kb(session.service().pid()));
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long end_kb = resident_kb(session.service().pid());
    const std::string expected = typed_by_tool(keys);
    const std::string text = session.field().text;
    const bool exact = text == expected && session.field().preedit.empty();
    std::printf("%zu keys in bursts of %zu: %.1f s (%.0f keys/s)\n", KEYS, BURST, seconds, KEYS / seconds);
    std::printf("service resident memory: %ld kB after the warm-up, %ld kB at the end: %+ld kB\n", warm_kb,
                end_kb, end_kb - warm_kb);
    std::printf("text: %zu bytes, %s lumaret-type's %zu bytes\n", text.size(),
                exact ? "equal to" : "NOT equal to", expected.size());
    session.check_health();
    return exact && end_kb - warm_kb < MOST_GROWTH_KB ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

}  // namespace
}  // namespace lumaret::e2e

int main() {
  return lumaret::e2e::run();
}
