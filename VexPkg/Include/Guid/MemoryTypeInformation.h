// How many pages of each memory type the DXE phase should keep together, so that the map the
// operating system sees stays the same from boot to boot. A GUID HOB and a variable of this name
// hold an array of these, ended by the type EfiMaxMemoryType.
#pragma once

#include <Base/Guid.h>

inline constexpr EFI_GUID kMemoryTypeInformationGuid = "4C19049F-4137-4DD3-9C10-8B97A83FFDFA"_guid;
inline constexpr const CHAR16* kMemoryTypeInformationVariableName = u"MemoryTypeInformation";

struct EFI_MEMORY_TYPE_INFORMATION {
  UINT32 Type;
  UINT32 NumberOfPages;
};
static_assert(sizeof(EFI_MEMORY_TYPE_INFORMATION) == 8);
