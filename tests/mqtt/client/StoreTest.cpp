/*
 * Exercises the packet and message stores through their public calls. Records are appended in
 * order, a lookup by identifier returns the oldest match, and a drop by identifier removes the
 * newest match. Remove, SetItem and Assign move records in and out of a store together with their
 * ownership. The second half is a table-driven harness that runs each case against both store
 * kinds through small adapter structs. Its steps renumber records in place, swap them through
 * SetItem, remove them and copy the store; after each step every lookup is compared with a plain
 * scan of a snapshot, and each run ends by draining the store by identifier.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "uMQTTStores.h"

namespace {

// Lists identifiers in store order by walking GetItem from 0 to Count - 1; the tests compare whole
// vectors, so content and order are checked together.
std::vector<std::uint16_t> IDs(TMQTTPacketStore& aStore) {
  std::vector<std::uint16_t> Result;
  for (std::size_t Index = 0; Index < aStore.Count(); ++Index) {
    Result.push_back(aStore.GetItem(static_cast<std::ptrdiff_t>(Index))->ID);
  }
  return Result;
}

// Collects the stored bytes in list order; the tests use them as labels to tell apart records that
// share an identifier.
std::vector<std::string> Msgs(TMQTTPacketStore& aStore) {
  std::vector<std::string> Result;
  for (std::size_t Index = 0; Index < aStore.Count(); ++Index) {
    Result.push_back(aStore.GetItem(static_cast<std::ptrdiff_t>(Index))->Msg);
  }
  return Result;
}

TEST(PacketStore, NewRecordCarriesItsArgumentsAndACopyOfTheBytes) {
  TMQTTPacketStore Store;
  // Seven bytes with embedded zeros; the explicit length keeps the string from ending at the first
  // zero, so the check on Msg below covers every byte.
  std::string Bytes("\x32\x05\x00\x01x\x00\x07", 7);
  TMQTTPacket* Record = Store.AddPacket(7, Bytes, 3, 60);
  // The record must still hold the original bytes after this change to the caller's string, as the
  // comparison of Msg below requires.
  Bytes[0] = 'Z';
  ASSERT_EQ(Store.Count(), 1u);
  EXPECT_EQ(Record, Store.GetItem(0));
  EXPECT_EQ(Record->ID, 7);
  EXPECT_EQ(Record->Retries, 3);
  EXPECT_EQ(Record->Counter, 60u);
  // AddPacket takes no argument for Publishing, and the test expects a new record to start with it
  // set.
  EXPECT_TRUE(Record->Publishing);
  EXPECT_EQ(Record->Msg, std::string("\x32\x05\x00\x01x\x00\x07", 7));
  // An empty byte string is accepted and stored as empty.
  EXPECT_EQ(Store.AddPacket(8, "", 0, 0)->Msg, "");
}

TEST(PacketStore, GetPacketFindsOldestAndDelPacketDropsNewestOfEqualIDs) {
  TMQTTPacketStore Store;
  Store.AddPacket(5, "older", 0, 0);
  Store.AddPacket(9, "other", 0, 0);
  Store.AddPacket(5, "newer", 0, 0);
  // Identifier 5 sits at positions 0 and 2; the lookup must return the one at the lower position.
  EXPECT_EQ(Store.GetPacket(5)->Msg, "older");

  // The first drop takes the newest 5 ("newer"), so "older" is still found; the second drop takes
  // "older" and the lookup then gives null.
  Store.DelPacket(5);
  EXPECT_EQ(Msgs(Store), (std::vector<std::string>{"older", "other"}));
  EXPECT_EQ(Store.GetPacket(5)->Msg, "older");

  Store.DelPacket(5);
  EXPECT_EQ(Msgs(Store), (std::vector<std::string>{"other"}));
  EXPECT_EQ(Store.GetPacket(5), nullptr);
}

TEST(PacketStore, LookupsCompareAllSixteenBitsAndFindIDZero) {
  TMQTTPacketStore Store;
  // Lookup and drop on an empty store must give null and change nothing.
  EXPECT_EQ(Store.GetPacket(1), nullptr);
  Store.DelPacket(1);
  // These are the two extreme 16-bit values. A lookup of 1 must match neither of them, and 0 must
  // be found like any other identifier.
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
  // Both -1 and Count lie outside the valid range 0..Count - 1.
  EXPECT_EQ(Store.GetItem(-1), nullptr);
  EXPECT_EQ(Store.GetItem(1), nullptr);

  auto Stranger = std::make_unique<TMQTTPacket>();
  TMQTTPacket* StrangerAddress = Stranger.get();
  for (const std::ptrdiff_t Index : {std::ptrdiff_t{-1}, std::ptrdiff_t{1}}) {
    // An out-of-range SetItem must hand its argument straight back, so the caller owns the same
    // object again and the store keeps its one record.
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
  // Slot 1 held "b" with ID 2. The replacement takes that position, so ID 2 disappears and a
  // second record with ID 3 now stands before "c".
  std::unique_ptr<TMQTTPacket> Previous = Store.SetItem(1, std::move(Replacement));

  ASSERT_EQ(Previous.get(), Second);
  EXPECT_EQ(Previous->Msg, "b");
  EXPECT_EQ(Msgs(Store), (std::vector<std::string>{"a", "x", "c"}));
  EXPECT_EQ(Store.GetPacket(2), nullptr);
  // The replacement now stands before the other record with id 3.
  EXPECT_EQ(Store.GetPacket(3)->Msg, "x");
  // The drop takes the newest ID 3, which is "c" at the end, not the replacement.
  Store.DelPacket(3);
  EXPECT_EQ(Msgs(Store), (std::vector<std::string>{"a", "x"}));
}

TEST(PacketStore, RemoveUnlinksByIdentityAndHandsTheRecordOver) {
  TMQTTPacketStore Store;
  Store.AddPacket(4, "first", 0, 0);
  TMQTTPacket* Middle = Store.AddPacket(4, "second", 0, 0);
  Store.AddPacket(4, "third", 0, 0);

  // All three records share ID 4, so only pointer identity can single out the middle one.
  std::unique_ptr<TMQTTPacket> Owned = Store.Remove(Middle);
  ASSERT_EQ(Owned.get(), Middle);
  EXPECT_EQ(Owned->Msg, "second");
  EXPECT_EQ(Msgs(Store), (std::vector<std::string>{"first", "third"}));

  TMQTTPacket Stranger;
  // Neither a record that was never stored nor one already removed is found; both give null and
  // the count stays at 2.
  EXPECT_EQ(Store.Remove(&Stranger), nullptr);
  EXPECT_EQ(Store.Remove(Middle), nullptr);
  EXPECT_EQ(Store.Count(), 2u);
}

TEST(PacketStore, ClearFreesEveryRecordAndStaysUsable) {
  TMQTTPacketStore Store;
  for (std::uint16_t ID = 1; ID <= 3; ++ID) Store.AddPacket(ID, "p", 0, 0);
  // After Clear the store must accept new records and find them by identifier again.
  Store.Clear();
  EXPECT_EQ(Store.Count(), 0u);
  EXPECT_EQ(Store.GetPacket(2), nullptr);
  Store.AddPacket(2, "again", 0, 0);
  EXPECT_EQ(Store.GetPacket(2)->Msg, "again");
}

TEST(PacketStore, AssignMakesDeepCopiesInOrder) {
  TMQTTPacketStore Source;
  TMQTTPacket* Original = Source.AddPacket(1, "one", 2, 30);
  // Publishing is changed after the add, so the copy must carry the current value and not the
  // initial one.
  Original->Publishing = false;
  Source.AddPacket(2, "two", 0, 60);

  TMQTTPacketStore Copy;
  // Assign replaces the destination's contents, so record 9 must not survive.
  Copy.AddPacket(9, "dropped", 0, 0);
  Copy.Assign(Source);

  ASSERT_EQ(IDs(Copy), (std::vector<std::uint16_t>{1, 2}));
  TMQTTPacket* Copied = Copy.GetItem(0);
  // Each copy must be a different object with equal fields, Stamp included.
  EXPECT_NE(Copied, Original);
  EXPECT_EQ(Copied->Retries, 2);
  EXPECT_EQ(Copied->Counter, 30u);
  EXPECT_FALSE(Copied->Publishing);
  EXPECT_EQ(Copied->Stamp, Original->Stamp);
  // Writing into the copy's bytes must leave the source's bytes unchanged.
  Copied->Msg[0] = 'X';
  EXPECT_EQ(Original->Msg, "one");
}

TEST(PacketStore, WalkingDownWhileUnlinkingTheCurrentRecordKeepsIndexesConsistent) {
  // The retry sweep's pattern: from Count - 1 down to 0, unlink the current
  // record and append its successor at the end.
  TMQTTPacketStore Store;
  // Records 1..200 are labelled "1".."200", so every position the walk has not yet reached still
  // holds ID Index + 1.
  for (std::uint16_t ID = 1; ID <= 200; ++ID) Store.AddPacket(ID, std::to_string(ID), 0, 0);
  // Walking downward means that removing the record at Index shifts only positions above it, which
  // are already visited. Re-added records land beyond the walk, so it never meets them.
  for (auto Index = static_cast<std::ptrdiff_t>(Store.Count()) - 1; Index >= 0; --Index) {
    TMQTTPacket* Record = Store.GetItem(Index);
    ASSERT_EQ(Record->ID, Index + 1);
    // Only multiples of 3 are cycled: 66 of them, from 3 up to 198.
    if (Record->ID % 3 != 0) continue;
    std::unique_ptr<TMQTTPacket> Old = Store.Remove(Record);
    Store.AddPacket(Old->ID, Old->Msg + "'", 0, 0);
  }
  std::vector<std::uint16_t> Expected;
  for (std::uint16_t ID = 1; ID <= 200; ++ID) {
    if (ID % 3 != 0) Expected.push_back(ID);
  }
  // Cycled records were appended in the walk's order, so they close the list from 198 down to 3.
  for (std::uint16_t ID = 198; ID >= 3; ID -= 3) Expected.push_back(ID);
  EXPECT_EQ(IDs(Store), Expected);
  // 99 was cycled, so its only record is the re-added one with the primed label.
  EXPECT_EQ(Store.GetPacket(99)->Msg, "99'");
  // Cycling keeps one record per identifier, so 200 distinct identifiers remain.
  EXPECT_EQ(Store.DistinctIDs(), 200u);
}

TEST(PacketStore, DroppingFromBothEndsAndTheMiddleKeepsOrder) {
  TMQTTPacketStore Store;
  for (std::uint16_t ID = 1; ID <= 100; ++ID) Store.AddPacket(ID, "", 0, 0);
  std::vector<std::uint16_t> Expected;
  for (std::uint16_t ID = 1; ID <= 100; ++ID) Expected.push_back(ID);
  // Drops the first and the last record, then records around the middle, each time comparing the
  // store with the same erase done on a plain vector.
  for (const std::uint16_t ID : {1, 100, 50, 2, 51, 99, 49, 3}) {
    Store.DelPacket(ID);
    std::erase(Expected, ID);
    ASSERT_EQ(IDs(Store), Expected) << "after dropping " << ID;
  }
  // A re-added identifier goes to the end, not back to its old position.
  Store.AddPacket(50, "back", 0, 0);
  Expected.push_back(50);
  EXPECT_EQ(IDs(Store), Expected);
}

TEST(MessageStore, KeepsTheFieldsOfTheHeldMessage) {
  TMQTTMessageStore Store;
  // The body holds a zero byte and 0xFF; the explicit length keeps both bytes.
  TMQTTMessage* Held = Store.AddMsg(12, "a/b", std::string("\x00\xFF", 2), qtEXACTLY_ONCE, 0, 0, true);
  EXPECT_EQ(Held->ID, 12);
  EXPECT_EQ(Held->Topic, "a/b");
  EXPECT_EQ(Held->Message, std::string("\x00\xFF", 2));
  EXPECT_EQ(Held->Qos, qtEXACTLY_ONCE);
  EXPECT_TRUE(Held->Retained);
  // The test expects a new message's LastUsed to start equal to its Stamp.
  EXPECT_EQ(Held->LastUsed, Held->Stamp);
  EXPECT_EQ(Store.GetMsg(12), Held);
}

TEST(MessageStore, GetMsgFindsOldestDelMsgDropsNewestAndAssignCopiesEveryField) {
  TMQTTMessageStore Store;
  Store.AddMsg(3, "older", "1", qtEXACTLY_ONCE, 0, 0, false);
  Store.AddMsg(3, "newer", "2", qtEXACTLY_ONCE, 0, 0, true);
  EXPECT_EQ(Store.GetMsg(3)->Topic, "older");

  TMQTTMessageStore Copy;
  // Assign copies both messages, including the Retained flag of the newer one; a change to the
  // copy's body must not reach the source.
  Copy.Assign(Store);
  ASSERT_EQ(Copy.Count(), 2u);
  EXPECT_EQ(Copy.GetItem(1)->Topic, "newer");
  EXPECT_TRUE(Copy.GetItem(1)->Retained);
  Copy.GetItem(0)->Message = "changed";
  EXPECT_EQ(Store.GetItem(0)->Message, "1");

  // DelMsg drops the newer of the two 3s, leaving "older", which Remove then hands back by
  // identity.
  Store.DelMsg(3);
  ASSERT_EQ(Store.Count(), 1u);
  EXPECT_EQ(Store.GetItem(0)->Topic, "older");
  std::unique_ptr<TMQTTMessage> Released = Store.Remove(Store.GetMsg(3));
  EXPECT_EQ(Released->Topic, "older");
  EXPECT_EQ(Store.Count(), 0u);
}

// Sequences of public calls that change identifiers of records while they are
// in a store, or after they left it. After every step each lookup must agree
// with a plain scan of the list; at the end the listed results must hold and
// draining the store by identifier must drop exactly the newest of each.
struct TPacketKind {
  using TStore = TMQTTPacketStore;
  using TRecord = TMQTTPacket;
  static constexpr const char* Name = "packet store";
  static TRecord* Add(TStore& aStore, std::uint16_t anID, const std::string& aLabel) {
    return aStore.AddPacket(anID, aLabel, 0, 0);
  }
  // Returns a reference into the record, so Detached can write the label and CopyStore can read it
  // to re-key the copies.
  static std::string& Label(TRecord& aRecord) { return aRecord.Msg; }
  static TRecord* Get(const TStore& aStore, std::uint16_t anID) { return aStore.GetPacket(anID); }
  static void Del(TStore& aStore, std::uint16_t anID) { aStore.DelPacket(anID); }
};

struct TMessageKind {
  using TStore = TMQTTMessageStore;
  using TRecord = TMQTTMessage;
  static constexpr const char* Name = "message store";
  static TRecord* Add(TStore& aStore, std::uint16_t anID, const std::string& aLabel) {
    // Messages are labelled by topic; body, QoS and retained flag are fixed because the cases vary
    // only identifiers.
    return aStore.AddMsg(anID, aLabel, "m", qtEXACTLY_ONCE, 0, 0, false);
  }
  static std::string& Label(TRecord& aRecord) { return aRecord.Topic; }
  static TRecord* Get(const TStore& aStore, std::uint16_t anID) { return aStore.GetMsg(anID); }
  static void Del(TStore& aStore, std::uint16_t anID) { aStore.DelMsg(anID); }
};

// Records are named by a label (the packet's bytes, the message's topic) that
// is unique within a case.
enum class TStoreOp {
  Add,           // a new record ID/Label
  SetID,         // record Label, in the store or handed out, gets ID through the field
  AssignRecord,  // record Target takes every field of a detached record ID/Label
  SetItem,       // a new record ID/Label goes into slot Index
  Remove,        // record Label leaves the store; nothing happens when it is out already
  CopyStore,     // the case goes on with a copy made by Assign; the original is freed
  Del,           // DelPacket/DelMsg(ID)
};

// One operation of a case; only the fields its Op uses are read, and the rest keep their defaults.
struct TStoreStep {
  TStoreOp Op;
  std::uint16_t ID = 0;
  std::string Label;
  std::string Target;
  std::ptrdiff_t Index = 0;
};

// Builders that let case tables read as calls; each fills only the fields its operation uses.
TStoreStep Add(std::uint16_t anID, std::string aLabel) { return {TStoreOp::Add, anID, std::move(aLabel), {}, 0}; }
TStoreStep SetID(std::string aLabel, std::uint16_t anID) { return {TStoreOp::SetID, anID, std::move(aLabel), {}, 0}; }
TStoreStep AssignRecord(std::string aTarget, std::uint16_t anID, std::string aLabel) {
  return {TStoreOp::AssignRecord, anID, std::move(aLabel), std::move(aTarget), 0};
}
TStoreStep SetItem(std::ptrdiff_t Index, std::uint16_t anID, std::string aLabel) {
  return {TStoreOp::SetItem, anID, std::move(aLabel), {}, Index};
}
TStoreStep Remove(std::string aLabel) { return {TStoreOp::Remove, 0, std::move(aLabel), {}, 0}; }
TStoreStep CopyStore() { return {TStoreOp::CopyStore, 0, {}, {}, 0}; }
TStoreStep Del(std::uint16_t anID) { return {TStoreOp::Del, anID, {}, {}, 0}; }

// An expected lookup result once all steps have run.
struct TLookup {
  std::uint16_t ID;
  std::string Label;  // empty: no record has the identifier
};

// One table row: the steps, the expected list order by label, and the expected lookups. PrintTo
// makes gtest print the case name for the parameter.
struct TIDChangeCase {
  const char* Name;
  std::vector<TStoreStep> Steps;
  std::vector<std::string> Order;  // labels in list order after the steps
  std::vector<TLookup> Lookups;
  friend void PrintTo(const TIDChangeCase& aCase, std::ostream* anOut) { *anOut << aCase.Name; }
};

// Runs one case against one store kind. Records maps each label to the record that now carries it,
// whether that record is in the store or owned by HandedOut, so later steps can reach it after it
// leaves the store.
template <class TKind>
class TIDChangeRun {
 public:
  using TStore = typename TKind::TStore;
  using TRecord = typename TKind::TRecord;

  void Run(const TIDChangeCase& aCase) {
    // Gathers every identifier the case mentions, plus the 0 that Named starts with, so the check
    // after each step also looks up identifiers no record has.
    for (const TStoreStep& Step : aCase.Steps) Named.push_back(Step.ID);
    for (const TLookup& Lookup : aCase.Lookups) Named.push_back(Lookup.ID);
    for (std::size_t Number = 0; Number < aCase.Steps.size(); ++Number) {
      SCOPED_TRACE("after step " + std::to_string(Number + 1));
      Apply(aCase.Steps[Number]);
      ExpectLookupsMatchScan();
    }
    EXPECT_EQ(Labels(*Store), aCase.Order);
    for (const TLookup& Lookup : aCase.Lookups) {
      EXPECT_EQ(LabelOf(TKind::Get(*Store, Lookup.ID)), Lookup.Label) << "lookup of " << Lookup.ID;
    }
    // Draining at the end checks that the newest-match rule of Del still holds after all the
    // renumbering.
    Drain();
  }

 private:
  void Apply(const TStoreStep& aStep) {
    switch (aStep.Op) {
      case TStoreOp::Add:
        Records[aStep.Label] = TKind::Add(*Store, aStep.ID, aStep.Label);
        break;
      case TStoreOp::SetID:
        // Writes the field directly, without going through the store; the store's lookups must
        // still follow the new value.
        Records.at(aStep.Label)->ID = aStep.ID;
        break;
      case TStoreOp::AssignRecord: {
        TRecord* Target = Records.at(aStep.Target);
        // The detached source is freed at the end of this statement. Target keeps its address but
        // now carries the source's label, so its map entry moves to the new label.
        Target->Assign(*Detached(aStep.ID, aStep.Label));
        Records.erase(aStep.Target);
        Records[aStep.Label] = Target;
        break;
      }
      case TStoreOp::SetItem: {
        TRecord* Before = Store->GetItem(aStep.Index);
        std::unique_ptr<TRecord> Value = Detached(aStep.ID, aStep.Label);
        // Registered before SetItem so the record can be reached by label whether it lands in the
        // store or comes back.
        TRecord* Put = Records[aStep.Label] = Value.get();
        std::unique_ptr<TRecord> Back = Store->SetItem(aStep.Index, std::move(Value));
        // In range, the previous occupant comes back; out of range, the argument itself comes
        // back, which is Put.
        EXPECT_EQ(Back.get(), Before != nullptr ? Before : Put);
        // Keeps ownership so that a later SetID or Remove on a handed-back record uses a live
        // pointer.
        HandedOut.push_back(std::move(Back));
        break;
      }
      case TStoreOp::Remove: {
        TRecord* Record = Records.at(aStep.Label);
        // Each labelled record is either in the store or owned by HandedOut, so Remove must return
        // it exactly when it is not handed out, and null otherwise.
        const bool Held =
            std::none_of(HandedOut.begin(), HandedOut.end(),
                         [Record](const std::unique_ptr<TRecord>& anOwned) { return anOwned.get() == Record; });
        std::unique_ptr<TRecord> Removed = Store->Remove(Record);
        EXPECT_EQ(Removed.get(), Held ? Record : nullptr);
        // Only a real removal is kept; a null result owns nothing.
        if (Removed) HandedOut.push_back(std::move(Removed));
        break;
      }
      case TStoreOp::CopyStore: {
        auto Copy = std::make_unique<TStore>();
        // Labels are unique within a case, so each copied record replaces its original's entry in
        // Records. Handed-out records are not in the copy and keep their entries.
        Copy->Assign(*Store);
        for (std::size_t Index = 0; Index < Copy->Count(); ++Index) {
          TRecord* Record = Copy->GetItem(static_cast<std::ptrdiff_t>(Index));
          Records[TKind::Label(*Record)] = Record;
        }
        // Replacing the store frees the original and its records; every map entry that pointed
        // into it was overwritten above.
        Store = std::move(Copy);
        break;
      }
      case TStoreOp::Del:
        TKind::Del(*Store, aStep.ID);
        break;
    }
  }

  // Builds a record outside any store with only the identifier and the label set.
  static std::unique_ptr<TRecord> Detached(std::uint16_t anID, const std::string& aLabel) {
    auto Record = std::make_unique<TRecord>();
    Record->ID = anID;
    TKind::Label(*Record) = aLabel;
    return Record;
  }

  // A null record maps to the empty label, which is TLookup's convention for no record.
  static std::string LabelOf(TRecord* aRecord) { return aRecord != nullptr ? TKind::Label(*aRecord) : ""; }

  static std::vector<std::string> Labels(TStore& aStore) {
    std::vector<std::string> Result;
    for (std::size_t Index = 0; Index < aStore.Count(); ++Index) {
      Result.push_back(TKind::Label(*aStore.GetItem(static_cast<std::ptrdiff_t>(Index))));
    }
    return Result;
  }

  // The plain scans the index stands in for.
  static TRecord* OldestByScan(TStore& aStore, std::uint16_t anID) {
    for (std::size_t Index = 0; Index < aStore.Count(); ++Index) {
      TRecord* Record = aStore.GetItem(static_cast<std::ptrdiff_t>(Index));
      if (Record->ID == anID) return Record;
    }
    return nullptr;
  }
  // Returns the position of the last match, or -1. Drain passes only identifiers taken from the
  // store, so -1 does not reach its erase.
  static std::ptrdiff_t NewestByScan(TStore& aStore, std::uint16_t anID) {
    for (auto Index = static_cast<std::ptrdiff_t>(aStore.Count()) - 1; Index >= 0; --Index) {
      if (aStore.GetItem(Index)->ID == anID) return Index;
    }
    return -1;
  }

  // Scans a copy, since walking the store by index would close the holes a
  // drop in the middle leaves, and the next step should meet them.
  void ExpectLookupsMatchScan() {
    TStore Snapshot;
    Snapshot.Assign(*Store);
    // Every named identifier, including those with no record, must give the same label from the
    // store's lookup as from the oldest-first scan.
    for (const std::uint16_t ID : Named) {
      EXPECT_EQ(LabelOf(TKind::Get(*Store, ID)), LabelOf(OldestByScan(Snapshot, ID))) << "lookup of " << ID;
    }
    // DistinctIDs must equal the number of different identifiers in the scan; records with IDs 5,
    // 5 and 6 give 2.
    std::set<std::uint16_t> Distinct;
    for (std::size_t Index = 0; Index < Snapshot.Count(); ++Index) {
      Distinct.insert(Snapshot.GetItem(static_cast<std::ptrdiff_t>(Index))->ID);
    }
    EXPECT_EQ(Store->DistinctIDs(), Distinct.size());
  }

  // Drops by the identifier of the oldest record until the store is empty; each
  // drop must take the newest record with that identifier and nothing else.
  void Drain() {
    while (Store->Count() > 0) {
      // The first record's identifier is always present, so each pass removes exactly one record
      // and the loop ends after Count passes.
      const std::uint16_t ID = Store->GetItem(0)->ID;
      std::vector<std::string> Expected = Labels(*Store);
      Expected.erase(Expected.begin() + NewestByScan(*Store, ID));
      TKind::Del(*Store, ID);
      ASSERT_EQ(Labels(*Store), Expected) << "after dropping " << ID;
    }
    // Once the store is empty, every named identifier must look up to null.
    for (const std::uint16_t ID : Named) EXPECT_EQ(TKind::Get(*Store, ID), nullptr) << "lookup of " << ID;
    EXPECT_EQ(Store->DistinctIDs(), 0u);
  }

  // Held by pointer so CopyStore can swap in the copy and free the original.
  std::unique_ptr<TStore> Store = std::make_unique<TStore>();
  // Label to current record, for records both inside and outside the store.
  std::map<std::string, TRecord*> Records;
  // Owns the records that SetItem or Remove handed back, keeping them alive for later steps.
  std::vector<std::unique_ptr<TRecord>> HandedOut;
  // Starts with 0 so that identifier is checked in every case.
  std::vector<std::uint16_t> Named = {0};
};

class StoreIDChanges : public ::testing::TestWithParam<TIDChangeCase> {};

// Each case runs on a fresh harness for each store kind, and the trace names the kind that failed.
TEST_P(StoreIDChanges, LookupsFollowTheCurrentIdentifiersAndNothingDangles) {
  {
    SCOPED_TRACE(TPacketKind::Name);
    TIDChangeRun<TPacketKind>().Run(GetParam());
  }
  {
    SCOPED_TRACE(TMessageKind::Name);
    TIDChangeRun<TMessageKind>().Run(GetParam());
  }
}

// Worked case, FieldChangeJoinsAnIDByListPosition: a(8), b(7), c(7), then a is renumbered to 7.
// The lookup of 7 returns a because it is first in the list, and Del(7) drops c, the last 7,
// leaving a and b. The final lambda names each generated test after its case.
INSTANTIATE_TEST_SUITE_P(
    ThroughFieldAssignAndSetItem, StoreIDChanges,
    ::testing::Values(TIDChangeCase{"FieldChangeThenDropOfTheOldID",
                                    {Add(5, "a"), SetID("a", 6), Del(5)},
                                    {"a"},
                                    {{5, ""}, {6, "a"}}},
                      TIDChangeCase{"FieldChangeJoinsAnIDByListPosition",
                                    {Add(8, "a"), Add(7, "b"), Add(7, "c"), SetID("a", 7), Del(7)},
                                    {"a", "b"},
                                    {{7, "a"}, {8, ""}}},
                      TIDChangeCase{"FieldChangeAwayAndBackKeepsListPosition",
                                    {Add(1, "a"), Add(1, "b"), SetID("a", 2), SetID("a", 1), Del(1)},
                                    {"a"},
                                    {{1, "a"}, {2, ""}}},
                      TIDChangeCase{"FieldSetToItsOwnValue",
                                    {Add(3, "a"), Add(3, "b"), SetID("b", 3), SetID("a", 3), Del(3)},
                                    {"a"},
                                    {{3, "a"}}},
                      TIDChangeCase{"FieldChangesAcrossTheWholeRange",
                                    {Add(0, "a"), Add(65535, "b"), SetID("a", 65535), SetID("b", 0), Del(65535)},
                                    {"b"},
                                    {{0, "b"}, {65535, ""}}},
                      TIDChangeCase{"FieldChangesWhileDropsLeaveHolesInTheMiddle",
                                    {Add(9, "a"), Add(2, "b"), Add(3, "c"), Add(4, "d"), Add(5, "e"), Del(3), Del(2),
                                     SetID("d", 1), Add(1, "f"), SetID("a", 1), Del(1), Del(1)},
                                    {"a", "e"},
                                    {{1, "a"}, {4, ""}, {5, "e"}, {9, ""}}},
                      TIDChangeCase{"RecordAssignTakesTheSourceID",
                                    {Add(3, "a"), Add(4, "b"), AssignRecord("a", 4, "a2"), Del(4)},
                                    {"a2"},
                                    {{3, ""}, {4, "a2"}}},
                      TIDChangeCase{"RecordAssignOntoARemovedRecordLeavesTheStoreAlone",
                                    {Add(3, "a"), Add(4, "b"), Remove("a"), AssignRecord("a", 4, "a2"), Del(4)},
                                    {},
                                    {{3, ""}, {4, ""}}},
                      TIDChangeCase{"RecordPutBySetItemFollowsItsField",
                                    {Add(1, "a"), Add(2, "b"), SetItem(1, 9, "x"), SetID("x", 1), Del(1)},
                                    {"a"},
                                    {{1, "a"}, {2, ""}, {9, ""}}},
                      TIDChangeCase{"RecordHandedBackBySetItemNoLongerCounts",
                                    {Add(1, "a"), Add(2, "b"), SetItem(0, 3, "x"), SetID("a", 2), Del(2), Remove("a")},
                                    {"x"},
                                    {{1, ""}, {2, ""}, {3, "x"}}},
                      TIDChangeCase{"SetItemOverARenumberedRecord",
                                    {Add(5, "a"), Add(5, "b"), SetID("a", 6), SetItem(0, 5, "x"), Del(6)},
                                    {"x", "b"},
                                    {{5, "x"}, {6, ""}}},
                      TIDChangeCase{"SetItemOutOfRangeLeavesTheRecordOutside",
                                    {Add(1, "a"), SetItem(1, 1, "x"), SetID("x", 1), Del(1)},
                                    {},
                                    {{1, ""}}},
                      TIDChangeCase{"RemovedRecordRenumberedStaysOutside",
                                    {Add(1, "a"), Add(2, "b"), Remove("a"), SetID("a", 2), Del(2), Remove("a")},
                                    {},
                                    {{1, ""}, {2, ""}}},
                      TIDChangeCase{"RenumberedRecordIsRemovedByIdentity",
                                    {Add(1, "a"), Add(1, "b"), SetID("a", 4), Remove("a"), SetID("a", 1)},
                                    {"b"},
                                    {{1, "b"}, {4, ""}}},
                      TIDChangeCase{"CopyOfTheStoreFollowsFieldChanges",
                                    {Add(1, "a"), Add(2, "b"), SetID("a", 2), CopyStore(), SetID("b", 1), Del(2)},
                                    {"b"},
                                    {{1, "b"}, {2, ""}}},
                      TIDChangeCase{"CopyOfTheStoreHoldsRecordsPutBySetItem",
                                    {Add(1, "a"), SetItem(0, 2, "x"), CopyStore(), SetID("x", 3), Add(3, "c"), Del(3)},
                                    {"x"},
                                    {{2, ""}, {3, "x"}}}),
    [](const ::testing::TestParamInfo<TIDChangeCase>& anInfo) { return std::string(anInfo.param.Name); });

}  // namespace
