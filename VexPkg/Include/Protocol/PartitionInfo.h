// The UEFI partition information protocol: on the handle of a partition, the table entry that
// describes it.
#pragma once

#include <Base/Guid.h>

inline constexpr UINT32 EFI_PARTITION_INFO_PROTOCOL_REVISION = 0x00001000;

enum : UINT32 {
  PARTITION_TYPE_OTHER = 0,
  PARTITION_TYPE_MBR = 1,
  PARTITION_TYPE_GPT = 2,
};

#pragma pack(push, 1)
// An entry of a master boot record's partition table.
struct MBR_PARTITION_RECORD {
  UINT8 BootIndicator;
  UINT8 StartHead;
  UINT8 StartSector;
  UINT8 StartTrack;
  UINT8 OSIndicator;
  UINT8 EndHead;
  UINT8 EndSector;
  UINT8 EndTrack;
  UINT8 StartingLBA[4];
  UINT8 SizeInLBA[4];
};
static_assert(sizeof(MBR_PARTITION_RECORD) == 16);

// An entry of a GUID partition table.
struct EFI_PARTITION_ENTRY {
  EFI_GUID PartitionTypeGUID;
  EFI_GUID UniquePartitionGUID;
  UINT64 StartingLBA;
  UINT64 EndingLBA;
  UINT64 Attributes;
  CHAR16 PartitionName[36];
};
static_assert(sizeof(EFI_PARTITION_ENTRY) == 128);

struct EFI_PARTITION_INFO_PROTOCOL {
  static constexpr EFI_GUID kGuid = "8CF2F62C-BC9B-4821-808D-EC9EC421A1A0"_guid;

  UINT32 Revision;
  UINT32 Type;   // PARTITION_TYPE_*.
  UINT8 System;  // 1 for an EFI system partition.
  UINT8 Reserved[7];
  union {
    MBR_PARTITION_RECORD Mbr;  // Type MBR.
    EFI_PARTITION_ENTRY Gpt;   // Type GPT.
  } Info;
};
#pragma pack(pop)
static_assert(sizeof(EFI_PARTITION_INFO_PROTOCOL) == 144);
static_assert(offsetof(EFI_PARTITION_INFO_PROTOCOL, Info) == 16);
