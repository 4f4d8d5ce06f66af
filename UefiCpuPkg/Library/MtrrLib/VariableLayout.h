// Finds the fewest variable MTRRs that describe a map of memory types.
#pragma once

#include <Base/Address.h>

#include "RangeMap.h"

// The search's working storage for one segment: its vertices, then its weights.
inline constexpr UINTN kScratchSize = 16_KiB;

class MtrrList {
 public:
  explicit MtrrList(std::span<MTRR_RANGE> Storage) : mStorage(Storage) {}

  std::span<MTRR_RANGE> Mtrrs() const { return mStorage.first(mCount); }

  // EFI_OUT_OF_RESOURCES  The storage is full.
  EFI_STATUS AppendMtrrRange(UINT64 BaseAddress, UINT64 Length, MTRR_MEMORY_CACHE_TYPE Type);
  void Remove(MTRR_RANGE& Mtrr);

 private:
  std::span<MTRR_RANGE> mStorage;
  UINTN mCount = 0;
};

// Ranges covers the whole address space, whose first address is aligned to Alignment0.
// EFI_OUT_OF_RESOURCES  Output is too short.
// EFI_BUFFER_TOO_SMALL  A segment needs more than kScratchSize.
EFI_STATUS CalculateVariableMtrrs(MTRR_MEMORY_CACHE_TYPE DefaultType, UINT64 Alignment0,
                                  std::span<const MTRR_RANGE> Ranges, MtrrList& Output);
