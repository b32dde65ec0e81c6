// The MQTT client's records of unfinished exchanges: TMQTTPacket (an outgoing
// packet awaiting its answer, kept byte for byte with its retry countdown) in a
// TMQTTPacketStore, and TMQTTMessage (an incoming QoS 2 PUBLISH awaiting its
// PUBREL) in a TMQTTMessageStore. Plain owning lists in insertion order with
// lookup by packet identifier; they know nothing of the network or the timers.
//
// Both stores keep an index by identifier beside the list (pages of 256 chains
// made as identifiers are held, released when the store empties), so that a lookup,
// an append, a drop at either end and a walk by index cost constant time
// (amortised), while the results stay those of the plain scans over the
// records' current identifiers:
//   GetPacket/GetMsg find the OLDEST record with the identifier,
//   DelPacket/DelMsg drop the NEWEST one, at most one per call.
// A record's ID may change at any time, through the field or through Assign:
// while the record is in a store, the assignment moves it in that store's index.
// A record handed back by Remove or SetItem no longer touches the store.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "uMQTT.h"
#include "uMQTTIDTable.h"

using TMQTTStamp = std::chrono::system_clock::time_point;

template <class TRecord>
class TMQTTRecordStore;

// A record's packet identifier: reads and assigns as a std::uint16_t. While
// the record is in a store, an assignment re-keys the store's index.
template <class TRecord>
class TMQTTRecordID {
 public:
  explicit TMQTTRecordID(TRecord* aRecord) : FRecord(aRecord) {}
  TMQTTRecordID(const TMQTTRecordID&) = delete;
  TMQTTRecordID& operator=(const TMQTTRecordID& From) { return *this = From.FValue; }
  TMQTTRecordID& operator=(std::uint16_t aValue);
  operator std::uint16_t() const { return FValue; }

 private:
  friend class TMQTTRecordStore<TRecord>;
  std::uint16_t FValue = 0;
  TRecord* FRecord;
  TMQTTRecordStore<TRecord>* FStore = nullptr;  // the store that holds the record, if any
};

class TMQTTPacket {
 public:
  TMQTTPacket() = default;
  virtual ~TMQTTPacket() = default;
  TMQTTPacket(const TMQTTPacket&) = delete;
  TMQTTPacket& operator=(const TMQTTPacket&) = delete;

  // Copies every field; Msg becomes a copy of From.Msg.
  void Assign(const TMQTTPacket& From);

  TMQTTRecordID<TMQTTPacket> ID{this};
  TMQTTStamp Stamp = std::chrono::system_clock::now();
  std::uint32_t Counter = 0;  // sweep ticks left before the packet is due again; 0: not counting
  std::int32_t Retries = 0;   // how often the countdown has run out; 0 for the first transmission
  bool Publishing = true;     // false once a PUBREC came for it (the PUBREL stage of QoS 2)
  std::string Msg;            // the complete encoded packet, fixed header first

 private:
  // Kept by the store that holds the record.
  friend class TMQTTRecordStore<TMQTTPacket>;
  std::size_t FSlot = 0;
  TMQTTPacket* FOlderSameID = nullptr;
  TMQTTPacket* FNewerSameID = nullptr;
};

class TMQTTMessage {
 public:
  TMQTTMessage() = default;
  virtual ~TMQTTMessage() = default;
  TMQTTMessage(const TMQTTMessage&) = delete;
  TMQTTMessage& operator=(const TMQTTMessage&) = delete;

  void Assign(const TMQTTMessage& From);

  TMQTTRecordID<TMQTTMessage> ID{this};
  TMQTTStamp Stamp = std::chrono::system_clock::now();
  TMQTTStamp LastUsed = Stamp;
  TMQTTQOSType Qos = qtAT_MOST_ONCE;
  bool Retained = false;
  std::uint32_t Counter = 0;
  std::int32_t Retries = 0;
  std::string Topic;    // UTF-8
  std::string Message;  // any bytes

 private:
  friend class TMQTTRecordStore<TMQTTMessage>;
  std::size_t FSlot = 0;
  TMQTTMessage* FOlderSameID = nullptr;
  TMQTTMessage* FNewerSameID = nullptr;
};

// The shared shape of both stores: an owning list in insertion order with an
// index by identifier. Removed records leave holes that are closed lazily, so
// unlinking the current record while walking down from Count() - 1 stays cheap.
template <class TRecord>
class TMQTTRecordStore {
 public:
  TMQTTRecordStore() = default;
  virtual ~TMQTTRecordStore() = default;
  TMQTTRecordStore(const TMQTTRecordStore&) = delete;
  TMQTTRecordStore& operator=(const TMQTTRecordStore&) = delete;

  std::size_t Count() const { return FCount; }
  // How many different identifiers the records hold.
  std::size_t DistinctIDs() const { return FByID.Count(); }
  // The record at Index, or nullptr when Index < 0 or Index >= Count().
  TRecord* GetItem(std::ptrdiff_t Index);
  // Puts Value into slot Index and hands back the record that was there. Out
  // of range, or with an empty Value, nothing changes and Value is handed back.
  std::unique_ptr<TRecord> SetItem(std::ptrdiff_t Index, std::unique_ptr<TRecord> Value);
  // Frees every record.
  void Clear();
  // Clear, then a deep copy of every record of From, in order.
  void Assign(const TMQTTRecordStore& From);
  // Unlinks that very record and hands it to the caller; nullptr when it is
  // not in the store.
  std::unique_ptr<TRecord> Remove(const TRecord* aRecord);

  TMQTTStamp Stamp = std::chrono::system_clock::now();

 protected:
  TRecord* Append(std::unique_ptr<TRecord> aRecord);
  TRecord* Oldest(std::uint16_t anID) const;
  void DropNewest(std::uint16_t anID);

 private:
  friend class TMQTTRecordID<TRecord>;
  void Rekey(TRecord& aRecord, std::uint16_t anID);
  std::size_t SlotOf(std::ptrdiff_t Index);
  void Compact();
  std::unique_ptr<TRecord> Unlink(std::size_t aSlot);
  void IndexInsert(TRecord* aRecord, std::size_t aSlot);
  void IndexErase(TRecord* aRecord);

  // Slots FHead.. hold the list in order; nullptr marks a hole left by an unlink.
  std::vector<std::unique_ptr<TRecord>> FSlots;
  std::size_t FHead = 0;
  std::size_t FCount = 0;
  std::size_t FHoles = 0;      // holes at or after FFirstHole
  std::size_t FFirstHole = 0;  // every slot before it (from FHead) is filled
  // Per identifier held, its records chained through the records themselves,
  // oldest to newest.
  struct TChain {
    TRecord* Oldest = nullptr;
    TRecord* Newest = nullptr;
  };
  TMQTTIDTable<TChain> FByID;
};

class TMQTTPacketStore : public TMQTTRecordStore<TMQTTPacket> {
 public:
  // Appends a new record holding a copy of aMsg; the store keeps ownership.
  TMQTTPacket* AddPacket(std::uint16_t anID, std::string_view aMsg, std::uint32_t aRetry, std::uint32_t aCount);
  // Frees the newest record with that identifier; nothing when there is none.
  void DelPacket(std::uint16_t anID) { DropNewest(anID); }
  // The oldest record with that identifier, or nullptr.
  TMQTTPacket* GetPacket(std::uint16_t anID) const { return Oldest(anID); }
};

class TMQTTMessageStore : public TMQTTRecordStore<TMQTTMessage> {
 public:
  TMQTTMessage* AddMsg(std::uint16_t anID, std::string_view aTopic, std::string_view aMessage, TMQTTQOSType aQos,
                       std::uint32_t aRetry, std::uint32_t aCount, bool aRetained);
  void DelMsg(std::uint16_t anID) { DropNewest(anID); }
  TMQTTMessage* GetMsg(std::uint16_t anID) const { return Oldest(anID); }
  // Takes back a record removed from the store; a later AddMsg reuses it and the
  // memory of its strings, so a flood of QoS 2 messages allocates nothing per message.
  void Recycle(std::unique_ptr<TMQTTMessage> aRecord);

 private:
  std::vector<std::unique_ptr<TMQTTMessage>> FSpares;
};

template <class TRecord>
TMQTTRecordID<TRecord>& TMQTTRecordID<TRecord>::operator=(std::uint16_t aValue) {
  if (FStore != nullptr) {
    FStore->Rekey(*FRecord, aValue);
  } else {
    FValue = aValue;
  }
  return *this;
}

extern template class TMQTTRecordStore<TMQTTPacket>;
extern template class TMQTTRecordStore<TMQTTMessage>;
