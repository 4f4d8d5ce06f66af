// The memory type of every physical address, as a list of ranges.
#pragma once

#include <span>

#include <Library/MtrrLib.h>

// The level of the library's traces.
inline constexpr UINTN DEBUG_CACHE = 0x00200000;

struct MTRR_RANGE {
  UINT64 BaseAddress;
  UINT64 Length;
  MTRR_MEMORY_CACHE_TYPE Type;

  UINT64 End() const { return BaseAddress + Length; }
  bool operator==(const MTRR_RANGE&) const = default;
};

// The ranges are sorted and leave no gap, and neighbours differ in type.
class RangeMap {
 public:
  RangeMap(std::span<MTRR_RANGE> Storage, const MTRR_RANGE& Whole) : mStorage(Storage) {
    mStorage[0] = Whole;
  }

  std::span<const MTRR_RANGE> Ranges() const { return mStorage.first(mCount); }

  // EFI_ALREADY_STARTED   The range has that type.
  // EFI_OUT_OF_RESOURCES  The storage is full; the map is unchanged.
  EFI_STATUS SetRangeMemoryType(const MTRR_RANGE& Request);

  // Lays variable MTRRs over the map by the processor's rules of precedence. Those of length 0 are
  // unused.
  // EFI_OUT_OF_RESOURCES
  EFI_STATUS ApplyRangeRequests(std::span<const MTRR_RANGE> Mtrrs);

 private:
  UINTN IndexOf(UINT64 Address) const;

  std::span<MTRR_RANGE> mStorage;
  UINTN mCount = 1;
};
