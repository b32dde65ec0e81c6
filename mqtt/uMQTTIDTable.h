// TMQTTIDTable: a map from packet identifier to a small value, for the stores'
// index. A directory of 256 pages of 256 values, each page made when an
// identifier of its range is first held and released with the last one, the
// directory released when nothing is held: an idle client keeps no table, a
// window of consecutive identifiers costs a page or two, and a lookup is two
// indexed loads whatever the identifiers are. It knows nothing of the records
// its values point to.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>

template <class TValue>
class TMQTTIDTable {
 public:
  static constexpr std::size_t PageSize = 256;

  std::size_t Count() const { return FCount; }
  // Pages made; 0 when nothing is held.
  std::size_t Pages() const { return FPages; }

  TValue* Find(std::uint16_t anID) const {
    if (!FDirectory) return nullptr;
    TPage* Page = FDirectory[anID / PageSize].get();
    if (Page == nullptr || !Page->Held[anID % PageSize]) return nullptr;
    return &Page->Values[anID % PageSize];
  }

  // The value for anID, made default when there was none.
  TValue& Obtain(std::uint16_t anID) {
    if (!FDirectory) FDirectory = std::make_unique<std::unique_ptr<TPage>[]>(DirectorySize);
    std::unique_ptr<TPage>& Page = FDirectory[anID / PageSize];
    if (!Page) {
      Page = std::make_unique<TPage>();
      ++FPages;
    }
    TValue& Value = Page->Values[anID % PageSize];
    if (!Page->Held[anID % PageSize]) {
      Page->Held.set(anID % PageSize);
      ++Page->Count;
      ++FCount;
      Value = TValue{};
    }
    return Value;
  }

  // Removes anID, if present.
  void Erase(std::uint16_t anID) {
    if (Find(anID) == nullptr) return;
    std::unique_ptr<TPage>& Page = FDirectory[anID / PageSize];
    Page->Held.reset(anID % PageSize);
    --FCount;
    if (--Page->Count == 0) {
      Page.reset();
      --FPages;
    }
    if (FCount == 0) Clear();
  }

  void Clear() {
    FDirectory.reset();
    FPages = 0;
    FCount = 0;
  }

 private:
  static constexpr std::size_t DirectorySize = 65536 / PageSize;

  struct TPage {
    std::array<TValue, PageSize> Values{};
    std::bitset<PageSize> Held;
    std::size_t Count = 0;
  };

  std::unique_ptr<std::unique_ptr<TPage>[]> FDirectory;
  std::size_t FPages = 0;
  std::size_t FCount = 0;
};
