// Arbitrary keys, clicks, selections and held keys typed into the simulated application through the real
// controller and session, with prompt, lagging or no reports of its text. Aborts when the input method
// deletes or changes a character outside the word it edits, or, with prompt reports, gives an edit up.
// Built twice: fuzz-damage reads the output mode from the settings, fuzz-damage-replace always types in
// replace mode (words committed as typed).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "lumaret/testing/damage_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumaret::type::DamageScenario scenario = lumaret::type::decode_scenario(data, size);
#ifdef LUMARET_FUZZ_REPLACE_MODE
  scenario.config.output_mode = lumaret::engine::OutputMode::Replace;
#endif
  const lumaret::type::DamageReport report = lumaret::type::check_damage(scenario);
  if (report.damage) {
    std::fprintf(stderr, "damage: %s\n", report.damage->c_str());
    std::abort();
  }
  return 0;
}
