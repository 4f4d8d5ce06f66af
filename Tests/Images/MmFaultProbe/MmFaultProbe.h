// What the fault probe in MM is asked to do, after SMRAM is locked.
#pragma once

#include <Base/Guid.h>

inline constexpr EFI_GUID kMmFaultProbeGuid = "57BCDC78-BF61-4404-A703-7E143FDFE551"_guid;

enum MM_FAULT_KIND : UINT64 {
  MmFaultNone,
  MmFaultStackOverflow,  // Recurses until the stack runs into its guard page.
  MmFaultReadOutside,    // Reads Address, which is boot-services memory.
  MmFaultCallOutside,    // Calls Address, which is code outside SMRAM.
};

struct MM_FAULT_REQUEST {
  UINT64 Kind;
  UINT64 Address;
};
