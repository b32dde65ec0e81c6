#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "uMQTTIDTable.h"

namespace {

// Each step either sets a value or erases, drawn from a few identifiers, from
// identifiers spread over many pages, and from the whole range.
struct TTableCase {
  const char* Name;
  std::uint32_t Seed;
  std::size_t Steps;
  std::uint16_t Stride;  // identifiers are multiples of it
  std::size_t Distinct;  // how many multiples
};

class IDTableAgainstAMap : public ::testing::TestWithParam<TTableCase> {};

TEST_P(IDTableAgainstAMap, FindsWhatTheMapFindsAndSizesItselfToWhatItHolds) {
  const TTableCase& Case = GetParam();
  std::minstd_rand Random(Case.Seed);
  std::uniform_int_distribution<std::size_t> Pick(0, Case.Distinct - 1);
  TMQTTIDTable<int> Table;
  std::map<std::uint16_t, int> Map;
  std::map<std::size_t, std::size_t> PerRange;  // identifiers held per range of a page
  for (std::size_t Step = 0; Step < Case.Steps; ++Step) {
    const auto ID = static_cast<std::uint16_t>(Pick(Random) * Case.Stride);
    const std::size_t Range = ID / TMQTTIDTable<int>::PageSize;
    if (Random() % 3 == 0) {
      Table.Erase(ID);
      if (Map.erase(ID) != 0 && --PerRange[Range] == 0) PerRange.erase(Range);
    } else {
      Table.Obtain(ID) = static_cast<int>(Step);
      if (Map.insert_or_assign(ID, static_cast<int>(Step)).second) ++PerRange[Range];
    }
    ASSERT_EQ(Table.Count(), Map.size()) << "step " << Step;
    // A page exactly for each range that holds an identifier.
    ASSERT_EQ(Table.Pages(), PerRange.size()) << "step " << Step;
  }
  for (std::size_t Index = 0; Index < Case.Distinct; ++Index) {
    const auto ID = static_cast<std::uint16_t>(Index * Case.Stride);
    const auto It = Map.find(ID);
    const int* Value = Table.Find(ID);
    ASSERT_EQ(Value != nullptr, It != Map.end()) << "identifier " << ID;
    if (Value != nullptr) {
      EXPECT_EQ(*Value, It->second) << "identifier " << ID;
    }
  }
  for (const auto& [ID, Value] : Map) Table.Erase(ID);
  EXPECT_EQ(Table.Count(), 0u);
  EXPECT_EQ(Table.Pages(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Client, IDTableAgainstAMap,
    ::testing::Values(TTableCase{"FewIdentifiersChurning", 1, 20000, 1, 12},
                      TTableCase{"ConsecutiveIdentifiersAcrossPages", 2, 200000, 1, 3000},
                      TTableCase{"IdentifiersSharingLowBits", 3, 100000, 1024, 64},
                      TTableCase{"TheWholeRange", 4, 400000, 1, 65536}),
    [](const ::testing::TestParamInfo<TTableCase>& anInfo) { return std::string(anInfo.param.Name); });

TEST(IDTable, IsReleasedWhenTheLastIdentifierLeavesAndUsableAgain) {
  TMQTTIDTable<int> Table;
  EXPECT_EQ(Table.Find(0), nullptr);
  Table.Erase(5);  // nothing held: harmless
  Table.Obtain(0) = 1;
  Table.Obtain(1) = 2;
  Table.Obtain(65535) = 3;
  EXPECT_EQ(Table.Pages(), 2u);
  Table.Erase(0);
  EXPECT_EQ(Table.Find(0), nullptr);
  EXPECT_EQ(*Table.Find(1), 2);
  Table.Erase(1);
  EXPECT_EQ(Table.Pages(), 1u);
  EXPECT_EQ(*Table.Find(65535), 3);
  Table.Erase(65535);
  EXPECT_EQ(Table.Pages(), 0u);
  EXPECT_EQ(Table.Find(65535), nullptr);
  Table.Obtain(1) = 4;
  Table.Obtain(1) += 1;  // obtaining a held identifier keeps its value
  EXPECT_EQ(*Table.Find(1), 5);
  Table.Erase(1);
  Table.Obtain(1);
  EXPECT_EQ(*Table.Find(1), 0) << "a value made again starts from its default";
}

}  // namespace
