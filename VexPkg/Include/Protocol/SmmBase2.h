// The PI SMM base protocol, through which an MM driver finds the MM system table.
#pragma once

#include <Pi/MmSystemTable.h>

struct EFI_SMM_BASE2_PROTOCOL {
  static constexpr EFI_GUID kGuid = "F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191"_guid;

  // Whether the caller runs from SMRAM.
  EFI_STATUS(EFIAPI* InSmm)(const EFI_SMM_BASE2_PROTOCOL* This, BOOLEAN* InSmram);

  // EFI_UNSUPPORTED  The caller does not run from SMRAM.
  EFI_STATUS(EFIAPI* GetSmstLocation)(const EFI_SMM_BASE2_PROTOCOL* This,
                                      EFI_MM_SYSTEM_TABLE** Smst);
};
