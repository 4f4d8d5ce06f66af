// The ACPI NVDIMM Firmware Interface Table, as far as its system physical address ranges.
#pragma once

#include <IndustryStandard/Acpi.h>

inline constexpr UINT32 kAcpiNfitSignature = MakeSignature("NFIT");
inline constexpr UINT8 kAcpiNfitRevision = 1;

#pragma pack(push, 1)

// Structures of the types below follow the header.
struct EFI_ACPI_NVDIMM_FIRMWARE_INTERFACE_TABLE {
  EFI_ACPI_DESCRIPTION_HEADER Header;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_ACPI_NVDIMM_FIRMWARE_INTERFACE_TABLE) == 40);

struct EFI_ACPI_NFIT_STRUCTURE_HEADER {
  UINT16 Type;
  UINT16 Length;
};

inline constexpr UINT16 kNfitSpaRangeStructureType = 0;

struct EFI_ACPI_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE {
  UINT16 Type;
  UINT16 Length;
  UINT16 SpaRangeStructureIndex;
  UINT16 Flags;
  UINT32 Reserved;
  UINT32 ProximityDomain;
  EFI_GUID AddressRangeTypeGuid;
  UINT64 SystemPhysicalAddressRangeBase;
  UINT64 SystemPhysicalAddressRangeLength;
  UINT64 AddressRangeMemoryMappingAttribute;
};
static_assert(sizeof(EFI_ACPI_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE) == 56);
static_assert(offsetof(EFI_ACPI_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE,
                       SystemPhysicalAddressRangeBase) == 32);

#pragma pack(pop)
