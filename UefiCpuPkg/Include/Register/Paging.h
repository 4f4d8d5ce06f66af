// Long-mode page tables. Level 1 maps 4 KiB pages, level 4 (or 5) is the root.
#pragma once

#include <Base/Address.h>

inline constexpr UINT64 kPagePresent = Bit(0);
inline constexpr UINT64 kPageWritable = Bit(1);
inline constexpr UINT64 kPageUser = Bit(2);
inline constexpr UINT64 kPageAccessed = Bit(5);
inline constexpr UINT64 kPageDirty = Bit(6);
inline constexpr UINT64 kPageLarge = Bit(7);  // At levels 2 and 3.
inline constexpr UINT64 kPageNoExecute = Bit(63);
inline constexpr UINT64 kPageAddressMask = 0x000FFFFFFFFFF000;

inline constexpr UINTN kPageTableEntries = 512;

// The bytes that one entry of a table of this level maps.
constexpr UINT64 PageSizeAtLevel(UINTN Level) { return EFI_PAGE_SIZE << (9 * (Level - 1)); }
constexpr UINTN PageIndexAtLevel(UINT64 Address, UINTN Level) {
  return Address / PageSizeAtLevel(Level) % kPageTableEntries;
}

// In the error code of a page fault.
inline constexpr UINT64 kPageFaultInstructionFetch = Bit(4);
