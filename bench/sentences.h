// The benchmarks' text: bench/data/vi-sentences.txt (where it comes from: bench/data/README.md), or the file
// named by LUMARET_BENCH_TEXT. A benchmark without its input would time something else, so a missing or empty
// file ends the program with an error instead.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace lumaret::bench {

inline std::string read_sentences() {
  const char* given = std::getenv("LUMARET_BENCH_TEXT");
  const char* path = given != nullptr && *given != '\0' ? given : LUMARET_SENTENCES_FILE;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (text.str().empty()) {
    std::fprintf(stderr, "benchmark text missing or empty: %s\n", path);
    std::exit(1);
  }
  return text.str();
}

}  // namespace lumaret::bench
