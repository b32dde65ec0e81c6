#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "uMQTTIDTable.h"

namespace {

// Each step either sets a value or erases, drawn from a few identifiers that
// share home slots (multiples of a power of two) and from the whole range, so
// that runs wrap around the table's end and removals shift entries back.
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
  for (std::size_t Step = 0; Step < Case.Steps; ++Step) {
    const auto ID = static_cast<std::uint16_t>(Pick(Random) * Case.Stride);
    if (Random() % 3 == 0) {
      Table.Erase(ID);
      Map.erase(ID);
    } else {
      Table.Obtain(ID) = static_cast<int>(Step);
      Map[ID] = static_cast<int>(Step);
    }
    ASSERT_EQ(Table.Count(), Map.size()) << "step " << Step;
    // Never over half full, never under an eighth beyond the smallest table.
    ASSERT_LE(2 * Table.Count(), Table.Capacity()) << "step " << Step;
    ASSERT_TRUE(Table.Capacity() <= 8 || 8 * Table.Count() >= Table.Capacity()) << "step " << Step;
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
  EXPECT_EQ(Table.Capacity(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Client, IDTableAgainstAMap,
    ::testing::Values(TTableCase{"FewIdentifiersChurning", 1, 20000, 1, 12},
                      TTableCase{"ConsecutiveIdentifiersGrowingAndShrinking", 2, 200000, 1, 3000},
                      TTableCase{"IdentifiersSharingLowBits", 3, 100000, 1024, 64},
                      TTableCase{"TheWholeRange", 4, 400000, 1, 65536}),
    [](const ::testing::TestParamInfo<TTableCase>& anInfo) { return std::string(anInfo.param.Name); });

TEST(IDTable, IsReleasedWhenTheLastIdentifierLeavesAndUsableAgain) {
  TMQTTIDTable<int> Table;
  EXPECT_EQ(Table.Find(0), nullptr);
  Table.Erase(5);  // nothing held: harmless
  Table.Obtain(0) = 1;
  Table.Obtain(65535) = 2;
  EXPECT_EQ(Table.Capacity(), 8u);
  Table.Erase(0);
  EXPECT_EQ(*Table.Find(65535), 2);
  Table.Erase(65535);
  EXPECT_EQ(Table.Capacity(), 0u);
  EXPECT_EQ(Table.Find(65535), nullptr);
  Table.Obtain(7) = 3;
  EXPECT_EQ(*Table.Find(7), 3);
}

}  // namespace
