// The record through which DXE code hands one MM communication request at a time to the MM
// foundation. The foundation allocates it outside SMRAM and installs it in the DXE database; the
// code that raises the MMI fills it first and reads the answer after.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

struct MM_CORE_MAILBOX {
  static constexpr EFI_GUID kGuid = "40E15CF0-CA2C-4385-9167-3B985886865F"_guid;

  // The EFI_MM_COMMUNICATE_HEADER of the request, or 0 for an MMI without one.
  volatile UINT64 CommBuffer;
  // The bytes of the request from its header on; after the MMI, those of the answer.
  volatile UINT64 CommSize;
  // What MM made of it: EFI_SUCCESS, EFI_NOT_FOUND for no handler, EFI_ACCESS_DENIED for a buffer
  // that MM may not use, EFI_INVALID_PARAMETER for one whose header does not fit it. The caller
  // sets EFI_NOT_READY, and MM writes its answer here last, once CommSize holds the answer's.
  volatile EFI_STATUS Status;
};
static_assert(sizeof(MM_CORE_MAILBOX) == 24);

// The foundation's own messages, raised by the loader's DXE code. They carry no data.
inline constexpr EFI_GUID kMmCoreDispatchGuid = "B1470844-02A3-4F4C-B512-B0F44A5AA0CE"_guid;
