// Lock boxes: named copies of memory that SMRAM keeps from the operating system until an S3 wake.
// These are the records in SMRAM, which the resume path may walk itself, and the requests.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <Library/ListLib.h>

// Addresses the requests, and names LOCK_BOX_CONTEXT in the MM configuration table.
inline constexpr EFI_GUID kLockBoxCommunicationGuid = "2A3CFEBD-27E8-4D0A-8B79-D688C2A3E1C0"_guid;

// In the DXE database, without an interface, once requests are served.
inline constexpr EFI_GUID kLockBoxReadyProtocolGuid = "BD445D79-B7AD-4F04-9AD8-29BD2040EB3C"_guid;

// A box has at most one of these.
inline constexpr UINT64 LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE = 0x1;
inline constexpr UINT64 LOCK_BOX_ATTRIBUTE_RESTORE_IN_S3_ONLY = 0x2;

struct LOCK_BOX_ENTRY {
  UINT64 Signature = MakeSignature("LOCKBOXD");
  EFI_GUID Guid;
  EFI_PHYSICAL_ADDRESS Buffer;  // Where it was saved from.
  UINT64 Length;
  UINT64 Attributes;
  EFI_PHYSICAL_ADDRESS SmramBuffer;  // The copy, in whole pages.
  LIST_NODE Link;
};
static_assert(sizeof(LOCK_BOX_ENTRY) == 72 && offsetof(LOCK_BOX_ENTRY, Link) == 56);

struct LOCK_BOX_CONTEXT {
  UINT64 Signature = MakeSignature("LOCKB_64");
  EFI_PHYSICAL_ADDRESS LockBoxDataAddress;  // Of the LIST_NODE that heads the entries.
};
static_assert(sizeof(LOCK_BOX_CONTEXT) == 16);

enum class LockBoxCommand : UINT32 {
  Save = 1,
  Update,
  Restore,
  SetAttributes,
  RestoreAllInPlace,  // The header alone.
  Done = 0xFFFFFFFF,  // What the handler leaves in Command.
};

// The ReturnStatus of a request that is too short for its command, or has an unknown one.
inline constexpr EFI_STATUS kLockBoxNotServed = UINT64_MAX;

struct LOCK_BOX_COMM_HEADER {
  LockBoxCommand Command;
  UINT32 DataLength;
  EFI_STATUS ReturnStatus;
};
static_assert(sizeof(LOCK_BOX_COMM_HEADER) == 16);

struct LOCK_BOX_SAVE_REQUEST {
  LOCK_BOX_COMM_HEADER Header;
  EFI_GUID Guid;
  EFI_PHYSICAL_ADDRESS Buffer;
  UINT64 Length;
};
static_assert(sizeof(LOCK_BOX_SAVE_REQUEST) == 48);

struct LOCK_BOX_UPDATE_REQUEST {
  LOCK_BOX_COMM_HEADER Header;
  EFI_GUID Guid;
  UINT64 Offset;
  EFI_PHYSICAL_ADDRESS Buffer;
  UINT64 Length;
};
static_assert(sizeof(LOCK_BOX_UPDATE_REQUEST) == 56);

// Buffer and Length both 0 restore in place.
struct LOCK_BOX_RESTORE_REQUEST {
  LOCK_BOX_COMM_HEADER Header;
  EFI_GUID Guid;
  EFI_PHYSICAL_ADDRESS Buffer;
  UINT64 Length;  // In: the room. Out: the box's length.
};
static_assert(sizeof(LOCK_BOX_RESTORE_REQUEST) == 48);

struct LOCK_BOX_ATTRIBUTES_REQUEST {
  LOCK_BOX_COMM_HEADER Header;
  EFI_GUID Guid;
  UINT64 Attributes;
};
static_assert(sizeof(LOCK_BOX_ATTRIBUTES_REQUEST) == 40);

// In a build without SMRAM, lock boxes lie in this table in reserved memory instead. DXE fills it;
// the S3 resume path stamps its signature and reads it.
inline constexpr UINT32 kMemoryLockBoxSignature = MakeSignature("LBGS");
inline constexpr UINTN kMemoryLockBoxEntryCount = 92;

struct [[gnu::packed]] MEMORY_LOCK_BOX_ENTRY {
  EFI_GUID Guid;
  EFI_PHYSICAL_ADDRESS OrigAddress;  // Where the data belongs.
  EFI_PHYSICAL_ADDRESS CopyAddress;  // Where the saved copy lies.
  UINT32 Size;                       // 0 after the last entry in use.
  UINT64 Attributes;
};
static_assert(sizeof(MEMORY_LOCK_BOX_ENTRY) == 44);

struct [[gnu::packed]] MEMORY_LOCK_BOX_TABLE {
  UINT32 Signature;
  UINT8 WriterState[8];  // The writer's own.
  MEMORY_LOCK_BOX_ENTRY Entries[kMemoryLockBoxEntryCount];
  UINT8 Unused[36];
};
static_assert(sizeof(MEMORY_LOCK_BOX_TABLE) == 4096 &&
              offsetof(MEMORY_LOCK_BOX_TABLE, Entries) == 12);
