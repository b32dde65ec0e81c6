// TMQTTIDTable: a map from packet identifier to a small value, for the stores'
// index. Open addressing with linear probing, sized to what it holds: it grows
// at half full, shrinks at an eighth and is released when empty, so an idle
// client keeps no table at all. Lookup, insertion and removal cost constant
// time (amortised). It knows nothing of the records its values point to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

template <class TValue>
class TMQTTIDTable {
 public:
  std::size_t Count() const { return FCount; }
  // Slots in use or free; 0 when nothing is held.
  std::size_t Capacity() const { return FSlots ? FMask + 1 : 0; }

  TValue* Find(std::uint16_t anID) const {
    if (!FSlots) return nullptr;
    for (std::size_t Slot = Home(anID);; Slot = (Slot + 1) & FMask) {
      if (!FSlots[Slot].Used) return nullptr;
      if (FSlots[Slot].ID == anID) return &FSlots[Slot].Value;
    }
  }

  // The value for anID, made default when there was none.
  TValue& Obtain(std::uint16_t anID) {
    if (TValue* Value = Find(anID)) return *Value;
    if (2 * (FCount + 1) > Capacity()) Resize(Capacity() == 0 ? MinCapacity : 2 * Capacity());
    std::size_t Slot = Home(anID);
    while (FSlots[Slot].Used) Slot = (Slot + 1) & FMask;
    FSlots[Slot] = {anID, true, TValue{}};
    ++FCount;
    return FSlots[Slot].Value;
  }

  // Removes anID, if present.
  void Erase(std::uint16_t anID) {
    if (!FSlots) return;
    std::size_t Hole = Home(anID);
    while (true) {
      if (!FSlots[Hole].Used) return;
      if (FSlots[Hole].ID == anID) break;
      Hole = (Hole + 1) & FMask;
    }
    // Backward shift: pull later entries of the run into the hole when their
    // home does not lie between the hole and them, so no probe meets a gap.
    for (std::size_t Next = (Hole + 1) & FMask; FSlots[Next].Used; Next = (Next + 1) & FMask) {
      const std::size_t NextHome = Home(FSlots[Next].ID);
      if (((Next - NextHome) & FMask) >= ((Next - Hole) & FMask)) {
        FSlots[Hole] = FSlots[Next];
        Hole = Next;
      }
    }
    FSlots[Hole].Used = false;
    --FCount;
    if (FCount == 0) {
      Clear();
    } else if (Capacity() > MinCapacity && 8 * FCount < Capacity()) {
      Resize(Capacity() / 2);
    }
  }

  void Clear() {
    FSlots.reset();
    FMask = 0;
    FShift = 0;
    FCount = 0;
  }

 private:
  static constexpr std::size_t MinCapacity = 8;

  struct TSlot {
    std::uint16_t ID = 0;
    bool Used = false;
    TValue Value{};
  };

  // Fibonacci hashing: consecutive identifiers, the usual case, land far apart.
  std::size_t Home(std::uint16_t anID) const {
    return static_cast<std::size_t>((static_cast<std::uint32_t>(anID) * 2654435769u) >> FShift) & FMask;
  }

  void Resize(std::size_t aCapacity) {
    std::unique_ptr<TSlot[]> Old = std::move(FSlots);
    const std::size_t OldCapacity = Old ? FMask + 1 : 0;
    FSlots = std::make_unique<TSlot[]>(aCapacity);
    FMask = aCapacity - 1;
    FShift = 32;
    for (std::size_t Size = aCapacity; Size > 1; Size /= 2) --FShift;
    for (std::size_t Slot = 0; Slot < OldCapacity; ++Slot) {
      if (!Old[Slot].Used) continue;
      std::size_t Target = Home(Old[Slot].ID);
      while (FSlots[Target].Used) Target = (Target + 1) & FMask;
      FSlots[Target] = Old[Slot];
    }
  }

  std::unique_ptr<TSlot[]> FSlots;
  std::size_t FMask = 0;
  unsigned FShift = 0;
  std::size_t FCount = 0;
};
