// The description of a range of SMRAM.
#pragma once

#include <Base/Guid.h>

// Bits of RegionState.
inline constexpr UINT64 EFI_SMRAM_OPEN = 0x01;
inline constexpr UINT64 EFI_SMRAM_CLOSED = 0x02;
inline constexpr UINT64 EFI_SMRAM_LOCKED = 0x04;
inline constexpr UINT64 EFI_CACHEABLE = 0x08;
inline constexpr UINT64 EFI_ALLOCATED = 0x10;
inline constexpr UINT64 EFI_NEEDS_TESTING = 0x20;
inline constexpr UINT64 EFI_NEEDS_ECC_INITIALIZATION = 0x40;

struct EFI_SMRAM_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_PHYSICAL_ADDRESS CpuStart;  // Where the processor sees the range.
  UINT64 PhysicalSize;
  UINT64 RegionState;
};
static_assert(sizeof(EFI_SMRAM_DESCRIPTOR) == 32);
using EFI_MMRAM_DESCRIPTOR = EFI_SMRAM_DESCRIPTOR;
