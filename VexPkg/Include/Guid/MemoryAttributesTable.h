// The UEFI memory attributes table: which runtime memory is read-only and which holds no code.
#pragma once

#include <Base/Guid.h>

inline constexpr UINT32 EFI_MEMORY_ATTRIBUTES_TABLE_VERSION = 1;

// NumberOfEntries memory descriptors follow, DescriptorSize bytes apart.
struct EFI_MEMORY_ATTRIBUTES_TABLE {
  static constexpr EFI_GUID kGuid = "DCFA911D-26EB-469F-A220-38B7DC461220"_guid;

  UINT32 Version;
  UINT32 NumberOfEntries;
  UINT32 DescriptorSize;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_MEMORY_ATTRIBUTES_TABLE) == 16);
