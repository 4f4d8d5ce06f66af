// The ACPI tables that the firmware itself has to understand.
#pragma once

#include <Base/Guid.h>

// The configuration tables that hold the address of the root pointer.
inline constexpr EFI_GUID kAcpi10TableGuid = "EB9D2D30-2D88-11D3-9A16-0090273FC14D"_guid;
inline constexpr EFI_GUID kAcpi20TableGuid = "8868E871-E4F1-11D3-BC22-0080C73C8881"_guid;

inline constexpr UINT64 kAcpiRootPointerSignature = MakeSignature("RSD PTR ");
inline constexpr UINT32 kAcpiRsdtSignature = MakeSignature("RSDT");
inline constexpr UINT32 kAcpiXsdtSignature = MakeSignature("XSDT");
inline constexpr UINT32 kAcpiFadtSignature = MakeSignature("FACP");
inline constexpr UINT32 kAcpiFacsSignature = MakeSignature("FACS");
inline constexpr UINT32 kAcpiDsdtSignature = MakeSignature("DSDT");
inline constexpr UINT32 kAcpiSsdtSignature = MakeSignature("SSDT");

#pragma pack(push, 1)

struct EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER {
  UINT64 Signature;
  UINT8 Checksum;  // Over the fields before Length.
  UINT8 OemId[6];
  UINT8 Revision;
  UINT32 RsdtAddress;
  // From revision 2.
  UINT32 Length;
  UINT64 XsdtAddress;
  UINT8 ExtendedChecksum;
  UINT8 Reserved[3];
};
static_assert(sizeof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER) == 36);

struct EFI_ACPI_DESCRIPTION_HEADER {
  UINT32 Signature;
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT64 OemTableId;
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
static_assert(sizeof(EFI_ACPI_DESCRIPTION_HEADER) == 36);

// The FADT as far as its pointers to other tables. Revision 1 ends before the 64-bit ones.
struct EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE {
  EFI_ACPI_DESCRIPTION_HEADER Header;
  UINT32 FirmwareCtrl;
  UINT32 Dsdt;
  UINT8 FixedHardware[88];
  UINT64 XFirmwareCtrl;
  UINT64 XDsdt;
};
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, XFirmwareCtrl) == 132);

#pragma pack(pop)

inline constexpr UINT32 EFI_ACPI_64BIT_WAKE_SUPPORTED_F = 0x2;  // In Flags.
inline constexpr UINT32 EFI_ACPI_OSPM_64BIT_WAKE_F = 0x1;       // In OspmFlags.

struct EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE {
  UINT32 Signature;
  UINT32 Length;
  UINT32 HardwareSignature;
  UINT32 FirmwareWakingVector;
  UINT32 GlobalLock;
  UINT32 Flags;
  UINT64 XFirmwareWakingVector;
  UINT8 Version;
  UINT8 Reserved0[3];
  UINT32 OspmFlags;
  UINT8 Reserved1[24];
};
static_assert(sizeof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE) == 64);
