/*
 * Runs the lumaret-type binary on one line of keys inside a scratch folder under /tmp and returns
 * what it prints.
 */
#include "tool.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace lumaret::e2e {

std::string typed_by_tool(const std::string& keys, const std::optional<std::string>& config) {
  char dir[] = "/tmp/lmr-e2e-tool-XXXXXX";
  // Without a scratch folder, a marker string is returned in place of the tool's output.
  if (::mkdtemp(dir) == nullptr) return "(no scratch folder)";
  // Without a configuration the path names a file that is not there: the defaults.
  const std::string config_path = std::string(dir) + "/config.json", keys_path = std::string(dir) + "/keys";
  if (config) std::ofstream(config_path) << *config;
  std::ofstream(keys_path) << keys << "\n";
  const std::string command = std::string(LUMARET_E2E_TYPE) + " --config " + config_path + " < " + keys_path;
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    // Reads until end of output; if popen fails, out stays empty.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    ::pclose(pipe);
  }
  std::filesystem::remove_all(dir);
  // Drops one trailing newline so the result compares directly with a field's text.
  if (out.ends_with('\n')) out.pop_back();
  return out;
}

}  // namespace lumaret::e2e
