// The journal of the fault-tolerant write service as it lies on flash: a working block header, then
// write headers, each followed by its records. Readers walk it with <Library/FtwJournalView.h>.
//
// Flash erases to ones, so a flag is set when its bit is 0. Padding stays erased.
#pragma once

#include <Base/Guid.h>

inline constexpr UINT8 kErasedFlashByte = 0xFF;

inline constexpr EFI_GUID gCorvatWorkingBlockSignatureGuid =
    "9E58292B-7C68-497D-A0CE-6500FD9F1B95"_guid;

// A state byte whose flags are the enumeration Flag.
template <typename Flag>
struct FtwState {
  UINT8 Bits;

  constexpr bool Has(Flag Which) const { return (Bits & static_cast<UINT8>(Which)) == 0; }
  constexpr void Set(Flag Which) { Bits &= ~static_cast<UINT8>(Which); }
};

enum class FtwBlockFlag : UINT8 { WorkingBlockValid = 0x1, WorkingBlockInvalid = 0x2 };
enum class FtwHeaderFlag : UINT8 { HeaderAllocated = 0x1, WritesAllocated = 0x2, Complete = 0x4 };
enum class FtwRecordFlag : UINT8 {
  BootBlockUpdated = 0x1,
  SpareComplete = 0x2,
  DestinationComplete = 0x4,
};

struct [[gnu::packed]] FTW_WORKING_BLOCK_HEADER {
  EFI_GUID Signature;
  UINT32 Crc;  // CRC-32 of this header with Crc and State erased.
  FtwState<FtwBlockFlag> State;
  UINT8 Reserved[3];
  UINT64 WriteQueueSize;  // The work space without this header.
};
static_assert(sizeof(FTW_WORKING_BLOCK_HEADER) == 32 &&
              offsetof(FTW_WORKING_BLOCK_HEADER, State) == 20);

struct [[gnu::packed]] FTW_WRITE_HEADER {
  FtwState<FtwHeaderFlag> State;
  UINT8 Padding1[3];
  EFI_GUID CallerId;
  UINT8 Padding2[4];
  UINT64 NumberOfWrites;
  UINT64 PrivateDataSize;  // Behind each record.
};
static_assert(sizeof(FTW_WRITE_HEADER) == 40);

struct [[gnu::packed]] FTW_WRITE_RECORD {
  FtwState<FtwRecordFlag> State;
  UINT8 Padding[7];
  EFI_LBA Lba;
  UINT64 Offset;  // From the start of Lba; it may pass that block.
  UINT64 Length;
  INT64 RelativeOffset;  // Of Lba's address from the spare area's.
};
static_assert(sizeof(FTW_WRITE_RECORD) == 40);

// The HOB by which PEI reports that the contents of TargetAddress lie in the spare area for now.
// The same GUID names the PPI that says the journal has been looked at.
struct FTW_LAST_WRITE_DATA {
  static constexpr EFI_GUID kGuid = "1D3E9CB8-43AF-490B-830A-3516AA532047"_guid;

  EFI_PHYSICAL_ADDRESS TargetAddress;
  EFI_PHYSICAL_ADDRESS SpareAddress;
  UINT64 Length;
};
static_assert(sizeof(FTW_LAST_WRITE_DATA) == 24);
