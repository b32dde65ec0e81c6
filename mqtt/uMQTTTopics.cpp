/*
 * Implements the topic splitter and the filter matcher: both the filter and the topic are split at
 * "/" into levels, then compared position by position.
 */
#include "uMQTTTopics.h"

std::vector<std::string> SplitLevels(std::string_view aTopic) {
  // Starts with one empty level, so "" gives one level and "a/" gives "a" and "".
  std::vector<std::string> Levels(1);
  for (const char Byte : aTopic) {
    if (Byte == '/') {
      Levels.emplace_back();
    } else {
      Levels.back().push_back(Byte);
    }
  }
  return Levels;
}

bool FilterMatches(std::string_view aFilter, std::string_view aTopic) {
  const std::vector<std::string> Filter = SplitLevels(aFilter);
  const std::vector<std::string> Topic = SplitLevels(aTopic);
  const std::size_t n = Filter.size();
  const std::size_t m = Topic.size();
  const bool Multi = Filter.back() == "#";
  // Only a final "#" lets the topic have one level fewer: "a/#" (n 2) matches "a" (m 1).
  if (Multi ? m + 1 < n : m != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    // Reached only when m is n - 1, at the final "#".
    if (i >= m) return true;
    if (i == n - 1 && Filter[i] == "#") return true;
    if (Filter[i] == "+") continue;
    if (Filter[i] != Topic[i]) return false;
  }
  return true;
}
