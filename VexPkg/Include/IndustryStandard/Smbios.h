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

// Type 0. The byte fields that name strings hold their numbers, from 1. Versions before 3.1 end the
// structure before ExtendedRomSize.
struct SMBIOS_FIRMWARE_INFORMATION {
  SMBIOS_STRUCTURE Header;
  UINT8 Vendor;
  UINT8 Version;
  UINT16 StartingSegment;  // 0 where, as with UEFI, there is none.
  UINT8 ReleaseDate;       // mm/dd/yyyy
  UINT8 RomSize;           // In 64 KiB, less one.
  UINT64 Characteristics;
  UINT8 CharacteristicsExtension[2];
  UINT8 MajorRelease;
  UINT8 MinorRelease;
  UINT8 ControllerMajorRelease;  // 0xFF for none.
  UINT8 ControllerMinorRelease;
  UINT16 ExtendedRomSize;  // In MiB while the two top bits are 0.
};
static_assert(sizeof(SMBIOS_FIRMWARE_INFORMATION) == 0x1A &&
              offsetof(SMBIOS_FIRMWARE_INFORMATION, CharacteristicsExtension) == 0x12 &&
              offsetof(SMBIOS_FIRMWARE_INFORMATION, ExtendedRomSize) == 0x18);

inline constexpr UINT64 SMBIOS_FIRMWARE_PCI = 1ULL << 7;
inline constexpr UINT64 SMBIOS_FIRMWARE_SELECTABLE_BOOT = 1ULL << 16;
// The two extension bytes.
inline constexpr UINT8 SMBIOS_FIRMWARE_ACPI = 1 << 0;
inline constexpr UINT8 SMBIOS_FIRMWARE_UEFI = 1 << 3;
inline constexpr UINT8 SMBIOS_FIRMWARE_VIRTUAL_MACHINE = 1 << 4;

#pragma pack(pop)
