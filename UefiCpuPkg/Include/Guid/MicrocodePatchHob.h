// The microcode updates that PEI chose: where the region lies, and each processor's update in it.
#pragma once

#include <Base/Guid.h>

inline constexpr EFI_GUID kMicrocodePatchHobGuid = "D178F11D-8716-418E-A131-967D2AC42843"_guid;

// The offset of a processor that has no update.
inline constexpr UINT64 kMicrocodePatchNone = ~UINT64{0};

// ProcessorCount offsets from MicrocodePatchAddress follow.
struct MICROCODE_PATCH_HOB {
  UINT64 MicrocodePatchAddress;
  UINT64 MicrocodePatchRegionSize;
  UINT32 ProcessorCount;
  UINT32 Reserved;
  UINT64 ProcessorSpecificPatchOffset[];
};
static_assert(sizeof(MICROCODE_PATCH_HOB) == 24);
