// The PPI that ends the PEI phase: it starts the DXE foundation, or resumes from S3.
#pragma once

#include <Pi/PeiServices.h>

struct EFI_DXE_IPL_PPI {
  static constexpr EFI_GUID kGuid = "0AE8CE5D-E448-4437-A8D7-EBF5F194F731"_guid;

  // Returns only on failure.
  EFI_STATUS(EFIAPI* Entry)(const EFI_DXE_IPL_PPI* This, const EFI_PEI_SERVICES** PeiServices,
                            EFI_HOB_HANDOFF_INFO_TABLE* HobList);
};
