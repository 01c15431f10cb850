// Inside the engine library: the name a misspelt one most likely meant, for the configuration check.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace lumaret::engine::internal {

// The candidate closest to `written`, when it is close enough to be what was meant: at most two edits, or a
// quarter of the candidate's length, ignoring ASCII case. Ties go to the earlier candidate; empty when none
// is close.
std::string nearest_name(std::string_view written, std::span<const std::string_view> candidates);

}  // namespace lumaret::engine::internal
