// The MM memory attribute protocol: EFI_MEMORY_RP, EFI_MEMORY_RO and EFI_MEMORY_XP of the pages
// that MM code sees.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

struct MM_MEMORY_ATTRIBUTE_PROTOCOL {
  static constexpr EFI_GUID kGuid = "69B792EA-39CE-402D-A2A6-F721DE351DFE"_guid;

  // EFI_NO_MAPPING         The pages of the range differ.
  // EFI_UNSUPPORTED        A part is not mapped.
  // EFI_INVALID_PARAMETER  Less than a page, or no Attributes.
  EFI_STATUS(EFIAPI* GetMemoryAttributes)(const MM_MEMORY_ATTRIBUTE_PROTOCOL* This,
                                          EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                          UINT64* Attributes);
  // Whole pages only.
  // EFI_UNSUPPORTED        The range is not wholly mapped.
  // EFI_INVALID_PARAMETER  Length is 0.
  EFI_STATUS(EFIAPI* SetMemoryAttributes)(const MM_MEMORY_ATTRIBUTE_PROTOCOL* This,
                                          EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                          UINT64 Attributes);
  EFI_STATUS(EFIAPI* ClearMemoryAttributes)(const MM_MEMORY_ATTRIBUTE_PROTOCOL* This,
                                            EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                            UINT64 Attributes);
};
