// The UEFI memory map: the pages of system memory, free or of a type, and the pool on them.
//
// The map is a sorted array of ranges of fixed capacity, so that it needs no allocator of its own.
// All of it is locked by raising the priority to TPL_HIGH_LEVEL, so that it may be called from
// notifications of any level.
#pragma once

#include <optional>
#include <span>

#include <Base/Status.h>
#include <Uefi/Memory.h>

namespace DxeCore {

struct MemoryRange {
  UINT64 Base;
  UINT64 Pages;
  EFI_MEMORY_TYPE Type;
  UINT64 Capabilities;  // EFI_MEMORY_ cache attributes that the memory can take.
  bool IsAllocated;     // By AllocatePages, and so for FreePages to give back.

  UINT64 End() const { return Base + PagesToSize(Pages); }
};

class MemoryMap {
 public:
  static constexpr UINTN kCapacity = 512;
  // GetMemoryMap leaves room for fields that later revisions may add.
  static constexpr UINTN kDescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR) + 8;

  // Describes memory, page-aligned inwards, with a type; EfiConventionalMemory is free. A later
  // call overrides what an earlier one said about the same pages.
  // EFI_OUT_OF_RESOURCES  The map is full.
  EFI_STATUS Describe(UINT64 Base, UINT64 Length, EFI_MEMORY_TYPE Type, UINT64 Capabilities);

  // The AllocatePages and FreePages of the boot services. Anywhere means below 4 GiB if possible.
  // EFI_INVALID_PARAMETER  No pages, an unknown way or type, or an unaligned address.
  // EFI_OUT_OF_RESOURCES   No free range is large enough.
  // EFI_NOT_FOUND          AllocateAddress: the pages are not free, or not memory.
  EFI_STATUS Allocate(EFI_ALLOCATE_TYPE How, EFI_MEMORY_TYPE Type, UINT64 Pages,
                      EFI_PHYSICAL_ADDRESS& Address);
  // EFI_NOT_FOUND  The pages were not all taken by Allocate.
  EFI_STATUS Free(EFI_PHYSICAL_ADDRESS Address, UINT64 Pages);

  // The GetMemoryMap of the boot services. Neighbours of one type and capabilities are one entry.
  EFI_STATUS Report(UINTN& Size, EFI_MEMORY_DESCRIPTOR* Map, UINTN* Key, UINTN* DescriptorSize,
                    UINT32* Version) const;

  // The range that contains Address, or nullptr.
  const MemoryRange* Find(EFI_PHYSICAL_ADDRESS Address) const;
  std::span<const MemoryRange> Ranges() const { return {mRanges, mCount}; }

  // Changes with every change of the map.
  UINTN Key() const { return mKey; }

 private:
  EFI_STATUS SplitAt(UINT64 Address);
  void SetType(UINT64 Base, UINT64 End, EFI_MEMORY_TYPE Type, bool IsAllocated);
  void Coalesce();
  bool IsFree(UINT64 Base, UINT64 End) const;
  bool IsAllocated(UINT64 Base, UINT64 End) const;
  std::optional<UINT64> FindFree(UINT64 Pages, UINT64 Limit) const;
  EFI_STATUS Take(UINT64 Base, UINT64 Pages, EFI_MEMORY_TYPE Type);

  MemoryRange mRanges[kCapacity]{};
  UINTN mCount = 0;
  UINTN mKey = 1;
};

inline constinit MemoryMap gMemoryMap;

// Whether a caller may allocate memory of this type.
bool IsAllocatableType(EFI_MEMORY_TYPE Type);

// The boot services over gMemoryMap.
EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE How, EFI_MEMORY_TYPE Type, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS* Address);
EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Address, UINTN Pages);
EFI_STATUS EFIAPI GetMemoryMap(UINTN* Size, EFI_MEMORY_DESCRIPTOR* Map, UINTN* Key,
                               UINTN* DescriptorSize, UINT32* Version);

// Pool: blocks of a few sizes carved from pages of the block's type, and pages for larger ones.
// Blocks are 16-byte aligned. A block of 0 bytes is a block.
// EFI_INVALID_PARAMETER  AllocatePool: no Buffer or a wrong type. FreePool: not a live block.
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, void** Buffer);
EFI_STATUS EFIAPI FreePool(void* Buffer);

}  // namespace DxeCore
