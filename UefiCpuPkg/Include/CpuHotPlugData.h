// The record by which the MM processor driver and the hot-plug handler share the processor slots.
// The driver publishes its address in the setting PcdCpuHotPlugDataAddress.
#pragma once

#include <cstddef>

#include <Base/Types.h>

inline constexpr UINT32 CPU_HOT_PLUG_DATA_REVISION_1 = 1;
inline constexpr UINT64 INVALID_APIC_ID = UINT64_MAX;  // Marks a free slot in ApicId.

struct CPU_HOT_PLUG_DATA {
  UINT32 Revision;
  UINT32 ArrayLength;  // Of both arrays: the largest number of processors.
  UINT64* ApicId;
  UINT64* SmBase;
  UINT32 Reserved;
  UINT32 SmrrBase;
  UINT32 SmrrSize;
};
static_assert(offsetof(CPU_HOT_PLUG_DATA, ApicId) == 8 &&
              offsetof(CPU_HOT_PLUG_DATA, SmBase) == 16 &&
              offsetof(CPU_HOT_PLUG_DATA, SmrrBase) == 28 && sizeof(CPU_HOT_PLUG_DATA) == 40);
