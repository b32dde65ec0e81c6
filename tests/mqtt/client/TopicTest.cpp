/*
 * Checks the topic helpers against fixed tables. FilterMatches gets filters, each with topics it
 * must accept and topics it must reject. SplitLevels gets topics with the exact levels it must
 * return. Every topic is checked separately, so a failure names the filter or topic involved.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "uMQTTTopics.h"

namespace {

// One filter with the topics it must accept and the topics it must reject; either list may be
// empty, as for "#", which rejects nothing. PrintTo makes gtest name the case by its filter.
struct TMatchCase {
  const char* Filter;
  std::vector<std::string> Matches;
  std::vector<std::string> DoesNotMatch;
  friend void PrintTo(const TMatchCase& aCase, std::ostream* anOut) { *anOut << "filter '" << aCase.Filter << "'"; }
};

class FilterMatchesTable : public ::testing::TestWithParam<TMatchCase> {};

TEST_P(FilterMatchesTable, FilterMatchesExactlyTheListedTopics) {
  const TMatchCase& Case = GetParam();
  for (const std::string& Topic : Case.Matches) {
    EXPECT_TRUE(FilterMatches(Case.Filter, Topic)) << "filter '" << Case.Filter << "' topic '" << Topic << "'";
  }
  for (const std::string& Topic : Case.DoesNotMatch) {
    EXPECT_FALSE(FilterMatches(Case.Filter, Topic)) << "filter '" << Case.Filter << "' topic '" << Topic << "'";
  }
}

// The cases pin the wildcard rules: "#" matches every topic, even the empty one and one starting
// with "$", and "a/#" also matches its parent "a". "+" fills exactly one level, which may be
// empty. A "#" or "+" sharing a level with other text, or a "#" that is not last, is plain text.
// Matching is case sensitive, and an empty level counts, so "a//b" is not "a/b".
INSTANTIATE_TEST_SUITE_P(
    Wildcards, FilterMatchesTable,
    ::testing::Values(TMatchCase{"#", {"a", "", "/", "a/b/c", "$SYS/x"}, {}},
                      TMatchCase{"a/#", {"a", "a/", "a/b", "a/b/c"}, {"ab", "b/a", "/a", ""}},
                      TMatchCase{"a/+", {"a/b", "a/"}, {"a", "a/b/c"}},
                      TMatchCase{"+", {"a", ""}, {"a/b", "/a"}},
                      TMatchCase{"+/+", {"/a", "a/", "/"}, {"a", "a/b/c"}},
                      TMatchCase{"/a", {"/a"}, {"a"}},
                      TMatchCase{"a/#/b", {"a/#/b"}, {"a/x/b"}},
                      TMatchCase{"a+b", {"a+b"}, {"axb"}},
                      TMatchCase{"A/b", {"A/b"}, {"a/b"}},
                      TMatchCase{"a//b", {"a//b"}, {"a/b"}},
                      TMatchCase{"", {""}, {"a", "/"}},
                      TMatchCase{"a/b#", {"a/b#"}, {"a/b", "a/bc"}},
                      TMatchCase{"$SYS/+", {"$SYS/load"}, {"SYS/load"}}));

struct TSplitCase {
  const char* Topic;
  std::vector<std::string> Levels;
};

// Every slash splits, and empty levels are kept, so n slashes give n+1 levels: "/" gives two empty
// levels and "" gives one. Wildcard characters get no special treatment here.
TEST(SplitLevels, SplitsOnEverySlashKeepingEmptyLevels) {
  const std::vector<TSplitCase> Cases = {
      {"", {""}},
      {"a", {"a"}},
      {"/", {"", ""}},
      {"/a", {"", "a"}},
      {"a/", {"a", ""}},
      {"a//b", {"a", "", "b"}},
      {"a/b/c", {"a", "b", "c"}},
      {"+/#", {"+", "#"}},
  };
  for (const TSplitCase& Case : Cases) {
    EXPECT_EQ(SplitLevels(Case.Topic), Case.Levels) << "topic '" << Case.Topic << "'";
  }
}

TEST(SplitLevels, KeepsBytesOtherThanSlashUnchanged) {
  // The length 6 is passed because the literal holds a NUL byte that would otherwise end the
  // string; the three leading bytes and the NUL must come through unchanged.
  const std::string Topic("\xE6\x96\xB0/\0x", 6);
  EXPECT_EQ(SplitLevels(Topic), (std::vector<std::string>{"\xE6\x96\xB0", std::string("\0x", 2)}));
}

}  // namespace
