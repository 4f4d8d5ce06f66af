// The PPI through which SEC adds HOBs of its own to the list.
#pragma once

#include <Pi/PeiServices.h>

struct EFI_SEC_HOB_DATA_PPI {
  static constexpr EFI_GUID kGuid = "3EBDAF20-6667-40D8-B4EE-F5999AC1B71F"_guid;

  // The list has an end HOB and no hand-off HOB.
  EFI_STATUS(EFIAPI* GetHobs)(const EFI_SEC_HOB_DATA_PPI* This, EFI_HOB_GENERIC_HEADER** HobList);
};
