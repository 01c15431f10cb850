// Runs lumaret-type, the dry run the end-to-end results are compared with.
#pragma once

#include <optional>
#include <string>

namespace lumaret::e2e {

// What lumaret-type makes of `keys` (one line of its notation) with the configuration text `config`, or
// with no configuration file when there is none.
std::string typed_by_tool(const std::string& keys, const std::optional<std::string>& config = std::nullopt);

}  // namespace lumaret::e2e
