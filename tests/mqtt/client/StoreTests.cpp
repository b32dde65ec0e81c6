/*
 * Checks the packet and message stores through their public calls. Records are appended in order,
 * a lookup by identifier finds the oldest match, and a drop by identifier removes the newest.
 * Remove, SetItem and Assign move records in and out together with their ownership. The tests read
 * each store back through Count and GetItem to check the list order after every change.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "uMQTTStores.h"

namespace {

// Lists identifiers in store order by walking GetItem from 0 to Count - 1, so comparisons cover
// order as well as content.
std::vector<std::uint16_t> IDs(TMQTTPacketStore& aStore) {
  std::vector<std::uint16_t> Result;
  for (std::size_t Index = 0; Index < aStore.Count(); ++Index) {
    Result.push_back(aStore.GetItem(static_cast<std::ptrdiff_t>(Index))->ID);
  }
  return Result;
}

std::vector<std::string> Msgs(TMQTTPacketStore& aStore) {
  std::vector<std::string> Result;
  for (std::size_t Index = 0; Index < aStore.Count(); ++Index) {
    Result.push_back(aStore.GetItem(static_cast<std::ptrdiff_t>(Index))->Msg);
  }
  return Result;
}

TEST(PacketStore, NewRecordCarriesItsArgumentsAndACopyOfTheBytes) {
  TMQTTPacketStore Store;
  // The explicit length keeps the embedded zero bytes in the string.
  std::string Bytes("\x32\x05\x00\x01x\x00\x07", 7);
  TMQTTPacket* Record = Store.AddPacket(7, Bytes, 3, 60);
  // The record must still hold the original bytes after this change to the caller's string.
  Bytes[0] = 'Z';
  ASSERT_EQ(Store.Count(), 1u);
  EXPECT_EQ(Record, Store.GetItem(0));
  EXPECT_EQ(Record->ID, 7);
  EXPECT_EQ(Record->Retries, 3);
  EXPECT_EQ(Record->Counter, 60u);
  EXPECT_TRUE(Record->Publishing);
  EXPECT_EQ(Record->Msg, std::string("\x32\x05\x00\x01x\x00\x07", 7));
  EXPECT_EQ(Store.AddPacket(8, "", 0, 0)->Msg, "");
}

TEST(PacketStore, GetPacketFindsOldestAndDelPacketDropsNewestOfEqualIDs) {
  TMQTTPacketStore Store;
  Store.AddPacket(5, "older", 0, 0);
  Store.AddPacket(9, "other", 0, 0);
  // Identifier 5 sits at positions 0 and 2; the lookup must return the lower position.
  Store.AddPacket(5, "newer", 0, 0);
  EXPECT_EQ(Store.GetPacket(5)->Msg, "older");

  // The first drop takes "newer", the last 5 in the list, so "older" is still found until the
  // second drop.
  Store.DelPacket(5);
  EXPECT_EQ(Msgs(Store), (std::vector<std::string>{"older", "other"}));
  EXPECT_EQ(Store.GetPacket(5)->Msg, "older");

  Store.DelPacket(5);
  EXPECT_EQ(Msgs(Store), (std::vector<std::string>{"other"}));
  EXPECT_EQ(Store.GetPacket(5), nullptr);
}

TEST(PacketStore, LookupsCompareAllSixteenBitsAndFindIDZero) {
  TMQTTPacketStore Store;
  EXPECT_EQ(Store.GetPacket(1), nullptr);
  Store.DelPacket(1);
  // The extreme 16-bit values: a lookup of 1 must match neither, and 0 must be found like any
  // other identifier.
  Store.AddPacket(65535, "max", 0, 0);
  Store.AddPacket(0, "zero", 0, 0);
  EXPECT_EQ(Store.GetPacket(1), nullptr);
  EXPECT_EQ(Store.GetPacket(65535)->Msg, "max");
  EXPECT_EQ(Store.GetPacket(0)->Msg, "zero");
  Store.DelPacket(1);
  EXPECT_EQ(Store.Count(), 2u);
}

TEST(PacketStore, GetItemAndSetItemOutOfRangeChangeNothing) {
  TMQTTPacketStore Store;
  Store.AddPacket(1, "a", 0, 0);
  EXPECT_EQ(Store.GetItem(-1), nullptr);
  EXPECT_EQ(Store.GetItem(1), nullptr);

  auto Stranger = std::make_unique<TMQTTPacket>();
  TMQTTPacket* StrangerAddress = Stranger.get();
  for (const std::ptrdiff_t Index : {std::ptrdiff_t{-1}, std::ptrdiff_t{1}}) {
    // Out of range, both below 0 and at Count, SetItem must return its argument unchanged and
    // leave the store alone.
    Stranger = Store.SetItem(Index, std::move(Stranger));
    EXPECT_EQ(Stranger.get(), StrangerAddress) << "index " << Index;
  }
  EXPECT_EQ(IDs(Store), (std::vector<std::uint16_t>{1}));
}

TEST(PacketStore, SetItemReplacesSlotAndHandsBackTheRecordThatWasThere) {
  TMQTTPacketStore Store;
  Store.AddPacket(1, "a", 0, 0);
  TMQTTPacket* Second = Store.AddPacket(2, "b", 0, 0);
  Store.AddPacket(3, "c", 0, 0);

  auto Replacement = std::make_unique<TMQTTPacket>();
  Replacement->ID = 3;
  Replacement->Msg = "x";
  // Slot 1 held "b" with ID 2; the replacement takes that position and adds a second ID 3 before
  // "c".
  std::unique_ptr<TMQTTPacket> Previous = Store.SetItem(1, std::move(Replacement));

  ASSERT_EQ(Previous.get(), Second);
  EXPECT_EQ(Previous->Msg, "b");
  EXPECT_EQ(Msgs(Store), (std::vector<std::string>{"a", "x", "c"}));
  EXPECT_EQ(Store.GetPacket(2), nullptr);
  // The replacement now stands before the other record with id 3.
  EXPECT_EQ(Store.GetPacket(3)->Msg, "x");
  // The newest ID 3 is "c" at the end, so the replacement stays.
  Store.DelPacket(3);
  EXPECT_EQ(Msgs(Store), (std::vector<std::string>{"a", "x"}));
}

TEST(PacketStore, RemoveUnlinksByIdentityAndHandsTheRecordOver) {
  TMQTTPacketStore Store;
  Store.AddPacket(4, "first", 0, 0);
  TMQTTPacket* Middle = Store.AddPacket(4, "second", 0, 0);
  Store.AddPacket(4, "third", 0, 0);

  // All three records share ID 4, so only pointer identity selects the middle one.
  std::unique_ptr<TMQTTPacket> Owned = Store.Remove(Middle);
  ASSERT_EQ(Owned.get(), Middle);
  EXPECT_EQ(Owned->Msg, "second");
  EXPECT_EQ(Msgs(Store), (std::vector<std::string>{"first", "third"}));

  TMQTTPacket Stranger;
  EXPECT_EQ(Store.Remove(&Stranger), nullptr);
  EXPECT_EQ(Store.Remove(Middle), nullptr);
  EXPECT_EQ(Store.Count(), 2u);
}

TEST(PacketStore, ClearFreesEveryRecordAndStaysUsable) {
  TMQTTPacketStore Store;
  for (std::uint16_t ID = 1; ID <= 3; ++ID) Store.AddPacket(ID, "p", 0, 0);
  Store.Clear();
  EXPECT_EQ(Store.Count(), 0u);
  EXPECT_EQ(Store.GetPacket(2), nullptr);
  Store.AddPacket(2, "again", 0, 0);
  EXPECT_EQ(Store.GetPacket(2)->Msg, "again");
}

TEST(PacketStore, AssignMakesDeepCopiesInOrder) {
  TMQTTPacketStore Source;
  TMQTTPacket* Original = Source.AddPacket(1, "one", 2, 30);
  Original->Publishing = false;
  Source.AddPacket(2, "two", 0, 60);

  TMQTTPacketStore Copy;
  // Assign replaces existing contents, so record 9 must be gone afterwards.
  Copy.AddPacket(9, "dropped", 0, 0);
  Copy.Assign(Source);

  ASSERT_EQ(IDs(Copy), (std::vector<std::uint16_t>{1, 2}));
  TMQTTPacket* Copied = Copy.GetItem(0);
  EXPECT_NE(Copied, Original);
  EXPECT_EQ(Copied->Retries, 2);
  EXPECT_EQ(Copied->Counter, 30u);
  EXPECT_FALSE(Copied->Publishing);
  // The copy is a separate object whose fields, Stamp included, equal the source's.
  EXPECT_EQ(Copied->Stamp, Original->Stamp);
  Copied->Msg[0] = 'X';
  EXPECT_EQ(Original->Msg, "one");
}

TEST(PacketStore, WalkingDownWhileUnlinkingTheCurrentRecordKeepsIndexesConsistent) {
  // The retry sweep's pattern: from Count - 1 down to 0, unlink the current
  // record and append its successor at the end.
  TMQTTPacketStore Store;
  for (std::uint16_t ID = 1; ID <= 200; ++ID) Store.AddPacket(ID, std::to_string(ID), 0, 0);
  // Walking downward means a removal shifts only visited positions, and re-added records land
  // beyond the walk; the check below confirms index Index still holds ID Index + 1.
  for (auto Index = static_cast<std::ptrdiff_t>(Store.Count()) - 1; Index >= 0; --Index) {
    TMQTTPacket* Record = Store.GetItem(Index);
    ASSERT_EQ(Record->ID, Index + 1);
    if (Record->ID % 3 != 0) continue;
    std::unique_ptr<TMQTTPacket> Old = Store.Remove(Record);
    Store.AddPacket(Old->ID, Old->Msg + "'", 0, 0);
  }
  std::vector<std::uint16_t> Expected;
  for (std::uint16_t ID = 1; ID <= 200; ++ID) {
    if (ID % 3 != 0) Expected.push_back(ID);
  }
  // The 66 cycled IDs were re-added in walk order, so they close the list from 198 down to 3.
  for (std::uint16_t ID = 198; ID >= 3; ID -= 3) Expected.push_back(ID);
  EXPECT_EQ(IDs(Store), Expected);
  EXPECT_EQ(Store.GetPacket(99)->Msg, "99'");
  EXPECT_EQ(Store.DistinctIDs(), 200u);
}

TEST(PacketStore, DroppingFromBothEndsAndTheMiddleKeepsOrder) {
  TMQTTPacketStore Store;
  for (std::uint16_t ID = 1; ID <= 100; ++ID) Store.AddPacket(ID, "", 0, 0);
  std::vector<std::uint16_t> Expected;
  for (std::uint16_t ID = 1; ID <= 100; ++ID) Expected.push_back(ID);
  // Drops at both ends and around the middle, mirroring each drop on a plain vector.
  for (const std::uint16_t ID : {1, 100, 50, 2, 51, 99, 49, 3}) {
    Store.DelPacket(ID);
    std::erase(Expected, ID);
    ASSERT_EQ(IDs(Store), Expected) << "after dropping " << ID;
  }
  Store.AddPacket(50, "back", 0, 0);
  Expected.push_back(50);
  EXPECT_EQ(IDs(Store), Expected);
}

TEST(MessageStore, KeepsTheFieldsOfTheHeldMessage) {
  TMQTTMessageStore Store;
  TMQTTMessage* Held = Store.AddMsg(12, "a/b", std::string("\x00\xFF", 2), qtEXACTLY_ONCE, 0, 0, true);
  EXPECT_EQ(Held->ID, 12);
  EXPECT_EQ(Held->Topic, "a/b");
  EXPECT_EQ(Held->Message, std::string("\x00\xFF", 2));
  EXPECT_EQ(Held->Qos, qtEXACTLY_ONCE);
  EXPECT_TRUE(Held->Retained);
  // The test expects LastUsed to start equal to Stamp.
  EXPECT_EQ(Held->LastUsed, Held->Stamp);
  EXPECT_EQ(Store.GetMsg(12), Held);
}

TEST(MessageStore, GetMsgFindsOldestDelMsgDropsNewestAndAssignCopiesEveryField) {
  TMQTTMessageStore Store;
  Store.AddMsg(3, "older", "1", qtEXACTLY_ONCE, 0, 0, false);
  Store.AddMsg(3, "newer", "2", qtEXACTLY_ONCE, 0, 0, true);
  EXPECT_EQ(Store.GetMsg(3)->Topic, "older");

  TMQTTMessageStore Copy;
  Copy.Assign(Store);
  ASSERT_EQ(Copy.Count(), 2u);
  EXPECT_EQ(Copy.GetItem(1)->Topic, "newer");
  EXPECT_TRUE(Copy.GetItem(1)->Retained);
  Copy.GetItem(0)->Message = "changed";
  EXPECT_EQ(Store.GetItem(0)->Message, "1");

  // The drop takes the newer 3, leaving "older" for Remove to hand back by identity.
  Store.DelMsg(3);
  ASSERT_EQ(Store.Count(), 1u);
  EXPECT_EQ(Store.GetItem(0)->Topic, "older");
  std::unique_ptr<TMQTTMessage> Released = Store.Remove(Store.GetMsg(3));
  EXPECT_EQ(Released->Topic, "older");
  EXPECT_EQ(Store.Count(), 0u);
}

}  // namespace
