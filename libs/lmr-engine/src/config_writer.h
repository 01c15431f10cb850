// Inside the engine library: pieces of the configuration file's text as the writer lays them out.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace lumaret::engine::internal {

// A string as JSON writes it: quote, backslash and control characters escaped, everything else as it is.
// Bytes that are not UTF-8 cannot come from a file; should a caller build such a text, each ill-formed
// sequence becomes U+FFFD so that the file written stays readable.
void append_quoted(std::string& out, std::string_view text);

// The value of an `app_modes` member, indented as a member `depth` levels deep.
std::string write_app_modes(const std::map<std::string, bool, std::less<>>& app_modes, std::size_t depth);

}  // namespace lumaret::engine::internal
