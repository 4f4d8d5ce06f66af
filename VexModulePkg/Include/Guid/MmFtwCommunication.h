// Requests to the fault-tolerant write service, addressed to the GUID of
// MM_FAULT_TOLERANT_WRITE_PROTOCOL: the header, then the function's record. All are refused after
// the end of DXE.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

enum class MmFtwFunction : UINT64 {
  GetMaxBlockSize = 1,  // A UINT64 comes back.
  Allocate,
  Write,
  Restart,
  Abort,
  GetLastWrite,
};

struct MM_FTW_COMM_HEADER {
  MmFtwFunction Function;
  EFI_STATUS ReturnStatus;  // Not written for a malformed request.
};
static_assert(sizeof(MM_FTW_COMM_HEADER) == 16);

struct MM_FTW_ALLOCATE_RECORD {
  EFI_GUID CallerId;
  UINT64 PrivateDataSize;
  UINT64 NumberOfWrites;
};
static_assert(sizeof(MM_FTW_ALLOCATE_RECORD) == 32);

// The data follows, and then the private data.
struct MM_FTW_WRITE_RECORD {
  EFI_LBA Lba;
  UINT64 Offset;
  UINT64 PrivateDataSize;
  EFI_PHYSICAL_ADDRESS FvbBaseAddress;
  UINT32 FvbAttributes;
  UINT64 Length;
};
static_assert(sizeof(MM_FTW_WRITE_RECORD) == 48);

struct MM_FTW_RESTART_RECORD {
  EFI_PHYSICAL_ADDRESS FvbBaseAddress;
  UINT32 FvbAttributes;
};
static_assert(sizeof(MM_FTW_RESTART_RECORD) == 16);

// Room for the private data follows.
struct [[gnu::packed]] MM_FTW_LAST_WRITE_RECORD {
  EFI_GUID CallerId;
  EFI_LBA Lba;
  UINT64 Offset;
  UINT64 Length;
  UINT64 PrivateDataSize;  // In: the room. Out: the size.
  UINT8 Complete;
};
static_assert(sizeof(MM_FTW_LAST_WRITE_RECORD) == 49);
