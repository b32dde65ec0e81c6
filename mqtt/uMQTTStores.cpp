/*
 * Implements both stores as one vector of owning slots, read from FHead onward, with nullptr holes
 * that Compact closes lazily, beside an index of per-identifier chains threaded through the
 * records themselves. Append, Unlink and SetItem are the only paths that change the slots, and
 * each keeps the chains in step through IndexInsert and IndexErase. Assigning to the ID of a
 * stored record reaches Rekey through TMQTTRecordID. AddMsg draws on records that Recycle has
 * kept.
 */
#include "uMQTTStores.h"

#include <algorithm>
#include <typeinfo>
#include <utility>

// ID goes through TMQTTRecordID's operator=, so a target held in a store is re-keyed there; FSlot,
// the chain links and the owning store are never copied.
void TMQTTPacket::Assign(const TMQTTPacket& From) {
  ID = From.ID;
  Stamp = From.Stamp;
  Counter = From.Counter;
  Retries = From.Retries;
  Publishing = From.Publishing;
  Msg = From.Msg;
}

void TMQTTMessage::Assign(const TMQTTMessage& From) {
  ID = From.ID;
  Stamp = From.Stamp;
  LastUsed = From.LastUsed;
  Qos = From.Qos;
  Retained = From.Retained;
  Counter = From.Counter;
  Retries = From.Retries;
  Topic = From.Topic;
  Message = From.Message;
}

namespace {
// Released QoS 2 records kept for reuse, and the most string memory one may keep.
constexpr std::size_t MaxSpares = 256;
constexpr std::size_t MaxSpareBytes = 4096;
}  // namespace

template <class TRecord>
TRecord* TMQTTRecordStore<TRecord>::GetItem(std::ptrdiff_t Index) {
  if (Index < 0 || static_cast<std::size_t>(Index) >= FCount) return nullptr;
  return FSlots[SlotOf(Index)].get();
}

template <class TRecord>
std::unique_ptr<TRecord> TMQTTRecordStore<TRecord>::SetItem(std::ptrdiff_t Index, std::unique_ptr<TRecord> Value) {
  // The old record leaves the index before the exchange, which clears its chain links and FStore,
  // so the returned record no longer touches this store.
  if (Index < 0 || static_cast<std::size_t>(Index) >= FCount || !Value) return Value;
  const std::size_t Slot = SlotOf(Index);
  IndexErase(FSlots[Slot].get());
  std::unique_ptr<TRecord> Previous = std::exchange(FSlots[Slot], std::move(Value));
  IndexInsert(FSlots[Slot].get(), Slot);
  return Previous;
}

template <class TRecord>
void TMQTTRecordStore<TRecord>::Clear() {
  FByID.Clear();
  FSlots.clear();
  FHead = 0;
  FCount = 0;
  FHoles = 0;
  FFirstHole = 0;
}

template <class TRecord>
void TMQTTRecordStore<TRecord>::Assign(const TMQTTRecordStore& From) {
  // Without this guard, Clear would empty From before the loop read it.
  if (&From == this) return;
  Clear();
  // Walks From in list order, skipping holes; the copies land in fresh slots 0, 1, 2 … of this
  // store.
  for (std::size_t Slot = From.FHead; Slot < From.FSlots.size(); ++Slot) {
    if (!From.FSlots[Slot]) continue;
    auto Copy = std::make_unique<TRecord>();
    Copy->Assign(*From.FSlots[Slot]);
    Append(std::move(Copy));
  }
}

template <class TRecord>
std::unique_ptr<TRecord> TMQTTRecordStore<TRecord>::Remove(const TRecord* aRecord) {
  // Holds only for a record this store holds: one from another store, or one already removed, has
  // a different or null FStore.
  if (aRecord == nullptr || aRecord->ID.FStore != this) return nullptr;
  return Unlink(aRecord->FSlot);
}

template <class TRecord>
TRecord* TMQTTRecordStore<TRecord>::Append(std::unique_ptr<TRecord> aRecord) {
  TRecord* Record = aRecord.get();
  FSlots.push_back(std::move(aRecord));
  ++FCount;
  IndexInsert(Record, FSlots.size() - 1);
  return Record;
}

template <class TRecord>
TRecord* TMQTTRecordStore<TRecord>::Oldest(std::uint16_t anID) const {
  const TChain* Chain = FByID.Find(anID);
  return Chain != nullptr ? Chain->Oldest : nullptr;
}

template <class TRecord>
void TMQTTRecordStore<TRecord>::DropNewest(std::uint16_t anID) {
  // A chain is kept in slot order, so Newest is the record with this identifier that lies last in
  // the list.
  if (const TChain* Chain = FByID.Find(anID)) Unlink(Chain->Newest->FSlot);
}

template <class TRecord>
void TMQTTRecordStore<TRecord>::Rekey(TRecord& aRecord, std::uint16_t anID) {
  // Erasing comes before FValue changes, because IndexErase finds the chain by the record's
  // current identifier.
  if (aRecord.ID.FValue == anID) return;
  IndexErase(&aRecord);
  aRecord.ID.FValue = anID;
  IndexInsert(&aRecord, aRecord.FSlot);
}

template <class TRecord>
std::size_t TMQTTRecordStore<TRecord>::SlotOf(std::ptrdiff_t Index) {
  // Holds while no hole lies between FHead and the slot. Example: FHead 3, Index 2, no holes: slot
  // 5. With a hole at 4, Compact runs and Index 2 becomes slot 2.
  const std::size_t Slot = FHead + static_cast<std::size_t>(Index);
  if (FHoles == 0 || Slot < FFirstHole) return Slot;
  Compact();
  return static_cast<std::size_t>(Index);
}

template <class TRecord>
void TMQTTRecordStore<TRecord>::Compact() {
  // Only the unique_ptrs move and the records stay where they are, so the chain pointers between
  // them remain valid; just FSlot is renumbered.
  std::size_t Target = 0;
  for (std::size_t Slot = FHead; Slot < FSlots.size(); ++Slot) {
    if (!FSlots[Slot]) continue;
    if (Slot != Target) FSlots[Target] = std::move(FSlots[Slot]);
    FSlots[Target]->FSlot = Target;
    ++Target;
  }
  FSlots.resize(Target);
  FHead = 0;
  FHoles = 0;
  FFirstHole = FSlots.size();
}

template <class TRecord>
std::unique_ptr<TRecord> TMQTTRecordStore<TRecord>::Unlink(std::size_t aSlot) {
  std::unique_ptr<TRecord> Record = std::move(FSlots[aSlot]);
  IndexErase(Record.get());
  --FCount;
  if (FCount == 0) {
    FSlots.clear();
    FHead = 0;
    FHoles = 0;
    FFirstHole = 0;
    return Record;
  }
  // FCount is still above 0 here, so some live record lies past FHead and the loop below stops
  // within the vector.
  if (aSlot == FHead) {
    // Dropping the oldest: move the head past it and past any holes behind it.
    ++FHead;
    while (!FSlots[FHead]) {
      ++FHead;
      --FHoles;
    }
    FFirstHole = std::max(FFirstHole, FHead);
  } else if (aSlot + 1 == FSlots.size()) {
    FSlots.pop_back();
    while (!FSlots.back()) {
      FSlots.pop_back();
      --FHoles;
    }
  } else {
    // A middle hole; FFirstHole tracks the lowest one so that SlotOf can keep its fast path below
    // it.
    FFirstHole = FHoles == 0 ? aSlot : std::min(FFirstHole, aSlot);
    ++FHoles;
  }
  // Keep the dead part of the vector below half of it, so memory follows Count.
  if (FHead + FHoles > 64 && FHead + FHoles > FSlots.size() / 2) Compact();
  return Record;
}

template <class TRecord>
void TMQTTRecordStore<TRecord>::IndexInsert(TRecord* aRecord, std::size_t aSlot) {
  aRecord->ID.FStore = this;
  aRecord->FSlot = aSlot;
  TChain& Chain = FByID.Obtain(aRecord->ID);
  // Keep the chain in list order; an append is the usual case.
  TRecord* Older = Chain.Newest;
  while (Older != nullptr && Older->FSlot > aSlot) Older = Older->FOlderSameID;
  TRecord* Newer = Older != nullptr ? Older->FNewerSameID : Chain.Oldest;
  aRecord->FOlderSameID = Older;
  aRecord->FNewerSameID = Newer;
  (Older != nullptr ? Older->FNewerSameID : Chain.Oldest) = aRecord;
  (Newer != nullptr ? Newer->FOlderSameID : Chain.Newest) = aRecord;
}

template <class TRecord>
void TMQTTRecordStore<TRecord>::IndexErase(TRecord* aRecord) {
  const std::uint16_t ID = aRecord->ID;
  // Requires the record to be linked under its current identifier, or Find yields null.
  TChain& Chain = *FByID.Find(ID);
  (aRecord->FOlderSameID != nullptr ? aRecord->FOlderSameID->FNewerSameID : Chain.Oldest) = aRecord->FNewerSameID;
  (aRecord->FNewerSameID != nullptr ? aRecord->FNewerSameID->FOlderSameID : Chain.Newest) = aRecord->FOlderSameID;
  aRecord->FOlderSameID = nullptr;
  aRecord->FNewerSameID = nullptr;
  aRecord->ID.FStore = nullptr;
  // An emptied chain leaves the table, so DistinctIDs counts only identifiers still held.
  if (Chain.Newest == nullptr) FByID.Erase(ID);
}

// These instantiations satisfy the header's extern template declarations.
template class TMQTTRecordStore<TMQTTPacket>;
template class TMQTTRecordStore<TMQTTMessage>;

TMQTTPacket* TMQTTPacketStore::AddPacket(std::uint16_t anID, std::string_view aMsg, std::uint32_t aRetry,
                                         std::uint32_t aCount) {
  auto Record = std::make_unique<TMQTTPacket>();
  Record->ID = anID;
  Record->Msg.assign(aMsg);
  Record->Retries = static_cast<std::int32_t>(aRetry);
  Record->Counter = aCount;
  return Append(std::move(Record));
}

TMQTTMessage* TMQTTMessageStore::AddMsg(std::uint16_t anID, std::string_view aTopic, std::string_view aMessage,
                                        TMQTTQOSType aQos, std::uint32_t aRetry, std::uint32_t aCount,
                                        bool aRetained) {
  std::unique_ptr<TMQTTMessage> Record;
  // A spare keeps its string capacity for the assigns below; its stamps are reset because they
  // still hold the times of its earlier use.
  if (!FSpares.empty()) {
    Record = std::move(FSpares.back());
    FSpares.pop_back();
    Record->Stamp = std::chrono::system_clock::now();
    Record->LastUsed = Record->Stamp;
  } else {
    Record = std::make_unique<TMQTTMessage>();
  }
  Record->ID = anID;
  Record->Topic.assign(aTopic);
  Record->Message.assign(aMessage);
  Record->Qos = aQos;
  Record->Retries = static_cast<std::int32_t>(aRetry);
  Record->Counter = aCount;
  Record->Retained = aRetained;
  return Append(std::move(Record));
}

void TMQTTMessageStore::Recycle(std::unique_ptr<TMQTTMessage> aRecord) {
  // Only plain records (AddMsg never hands out a derived one), as many as a burst of
  // messages awaiting release, and none holding a large message's memory.
  if (!aRecord) return;
  const TMQTTMessage& Record = *aRecord;
  if (typeid(Record) != typeid(TMQTTMessage)) return;
  if (FSpares.size() >= MaxSpares || aRecord->Topic.capacity() + aRecord->Message.capacity() > MaxSpareBytes) return;
  FSpares.push_back(std::move(aRecord));
}
