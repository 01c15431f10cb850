/*
 * Finds which candidate name lies fewest edits from a written one: distance fills a full table of
 * edit counts between every pair of prefixes, comparing ASCII letters without case, and
 * nearest_name scans the candidates once, keeping the best that passes a closeness test. An empty
 * result means no candidate passed.
 */
#include "nearest_name.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

namespace lumaret::engine::internal {
namespace {

// Edits between two texts (insertions, deletions, substitutions and swaps of neighbours), ignoring ASCII
// case.
std::size_t distance(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i)
    d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j)
    d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two neighbours swapped cost one edit, not two: "teh" against "the" ends at 1.
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string nearest_name(std::string_view written, std::span<const std::string_view> candidates) {
  std::string best;
  std::size_t best_distance = std::numeric_limits<std::size_t>::max();
  for (const std::string_view candidate : candidates) {
    const std::size_t d = distance(written, candidate);
    // Strict less keeps the earlier of equal candidates. Three edits pass a twelve-letter
    // candidate (12 <= 12) but not a ten-letter one.
    if (d < best_distance && (d <= 2 || 4 * d <= candidate.size())) {
      best = candidate;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace lumaret::engine::internal
