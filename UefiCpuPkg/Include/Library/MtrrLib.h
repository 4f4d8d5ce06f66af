// The memory-type range registers of the running processor.
#pragma once

#include <Base/Status.h>

enum MTRR_MEMORY_CACHE_TYPE : UINT32 {
  CacheUncacheable = 0,
  CacheWriteCombining = 1,
  CacheWriteThrough = 4,
  CacheWriteProtected = 5,
  CacheWriteBack = 6,
};

inline constexpr UINTN kFixedMtrrCount = 11;
inline constexpr UINTN kMaxVariableMtrrs = 32;

struct MTRR_VARIABLE_PAIR {
  UINT64 Base;
  UINT64 Mask;
};

struct MTRR_VARIABLE_SETTINGS {
  MTRR_VARIABLE_PAIR Mtrr[kMaxVariableMtrrs];
};

struct MTRR_FULL_SETTINGS {
  UINT64 Fixed[kFixedMtrrCount];
  MTRR_VARIABLE_SETTINGS Variables;  // As many as the processor has.
  UINT64 MtrrDefType;
};
static_assert(sizeof(MTRR_FULL_SETTINGS) == 608);

// Whether the processor has both fixed and variable MTRRs.
bool IsMtrrPresent();
UINT32 CountVariableMtrrs();

struct PhysicalAddressMasks {
  UINT64 ValidBits;
  UINT64 ValidAddress;  // The same without the offset in a page.
};
PhysicalAddressMasks GetPhysicalAddressMasks();

void ReadVariableMtrrs(UINT32 VariableMtrrCount, MTRR_VARIABLE_SETTINGS* VariableSettings);

// These return their argument, and do nothing on a processor without MTRRs.
MTRR_FULL_SETTINGS* ReadMtrrSettings(MTRR_FULL_SETTINGS* Settings);
const MTRR_FULL_SETTINGS* WriteMtrrSettings(const MTRR_FULL_SETTINGS* Settings);

struct MTRR_UPDATE_CONTEXT {
  UINT64 Cr4;
  bool InterruptState;
};

// Between these two, interrupts, caches and MTRRs are off. The second enables the MTRRs.
void BeginMtrrUpdate(MTRR_UPDATE_CONTEXT* Context);
void EndMtrrUpdate(const MTRR_UPDATE_CONTEXT* Context);

// Gives a range one type and changes the memory map nowhere else, in Settings or, if that is null,
// in the processor. Two variable MTRRs stay free for the operating system. Needs 25 KB of stack.
// An error changes nothing.
// EFI_UNSUPPORTED        There are no MTRRs, or they cannot describe the range's ends.
// EFI_INVALID_PARAMETER  Length is 0, or Type is not UC, WC, WT or WB.
// EFI_OUT_OF_RESOURCES   The new map needs too many MTRRs.
// EFI_BUFFER_TOO_SMALL   The new map is too intricate to search.
EFI_STATUS SetMemoryAttributesInMtrrs(MTRR_FULL_SETTINGS* Settings, UINT64 BaseAddress,
                                      UINT64 Length, MTRR_MEMORY_CACHE_TYPE Type);
