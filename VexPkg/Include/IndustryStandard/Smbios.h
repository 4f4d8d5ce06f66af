// The SMBIOS entry points and the header of a structure.
#pragma once

#include <Base/Guid.h>

// The configuration tables that hold the addresses of the 32-bit and the 64-bit entry point.
inline constexpr EFI_GUID kSmbiosTableGuid = "EB9D2D31-2D88-11D3-9A16-0090273FC14D"_guid;
inline constexpr EFI_GUID kSmbios3TableGuid = "F2FD1544-9794-4A2C-992E-E5BBCF20E394"_guid;

inline constexpr UINT8 SMBIOS_TYPE_BIOS_INFORMATION = 0;
inline constexpr UINT8 SMBIOS_TYPE_SYSTEM_INFORMATION = 1;
inline constexpr UINT8 SMBIOS_TYPE_PROCESSOR_INFORMATION = 4;
inline constexpr UINT8 SMBIOS_TYPE_MEMORY_ARRAY_MAPPED_ADDRESS = 19;
inline constexpr UINT8 SMBIOS_TYPE_END_OF_TABLE = 127;

#pragma pack(push, 1)

struct SMBIOS_TABLE_ENTRY_POINT {
  CHAR8 AnchorString[4];  // "_SM_"
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT16 MaxStructureSize;
  UINT8 EntryPointRevision;
  UINT8 FormattedArea[5];
  CHAR8 IntermediateAnchorString[5];  // "_DMI_"
  UINT8 IntermediateChecksum;         // From the intermediate anchor on.
  UINT16 TableLength;
  UINT32 TableAddress;
  UINT16 NumberOfSmbiosStructures;
  UINT8 SmbiosBcdRevision;
};
static_assert(sizeof(SMBIOS_TABLE_ENTRY_POINT) == 31);

struct SMBIOS_TABLE_3_0_ENTRY_POINT {
  CHAR8 AnchorString[5];  // "_SM3_"
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT8 DocRev;
  UINT8 EntryPointRevision;
  UINT8 Reserved;
  UINT32 TableMaximumSize;
  UINT64 TableAddress;
};
static_assert(sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT) == 24);

// Length covers the formatted area. The structure's strings follow that, and end in two zeros.
struct SMBIOS_STRUCTURE {
  UINT8 Type;
  UINT8 Length;
  UINT16 Handle;
};
static_assert(sizeof(SMBIOS_STRUCTURE) == 4);

#pragma pack(pop)
