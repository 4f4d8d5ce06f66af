// The two ACPI resource descriptors in which the PCI protocols describe address ranges.
#pragma once

#include <Base/Types.h>

inline constexpr UINT8 ACPI_ADDRESS_SPACE_DESCRIPTOR = 0x8A;
inline constexpr UINT8 ACPI_END_TAG_DESCRIPTOR = 0x79;

inline constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_MEM = 0;
inline constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_IO = 1;
inline constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_BUS = 2;

// In SpecificFlag, for memory.
inline constexpr UINT8 kAcpiMemoryPrefetchable = 0x06;

struct [[gnu::packed]] EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR {
  UINT8 Desc;
  UINT16 Len;  // Of what follows this field.
  UINT8 ResType;
  UINT8 GenFlag;
  UINT8 SpecificFlag;
  UINT64 AddrSpaceGranularity;  // For memory: 32 or 64 address bits.
  UINT64 AddrRangeMin;
  UINT64 AddrRangeMax;
  UINT64 AddrTranslationOffset;
  UINT64 AddrLen;
};
static_assert(sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) == 46);

struct EFI_ACPI_END_TAG_DESCRIPTOR {
  UINT8 Desc;
  UINT8 Checksum;
};
