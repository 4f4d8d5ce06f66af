// The PPI with which the end of PEI resumes the operating system after S3.
#pragma once

#include <Pi/PeiServices.h>

struct EFI_PEI_S3_RESUME2_PPI {
  static constexpr EFI_GUID kGuid = "6D582DBC-DB85-4514-8FCC-5ADF6227B147"_guid;

  // Returns only when the resume fails.
  EFI_STATUS(EFIAPI* S3RestoreConfig2)(EFI_PEI_S3_RESUME2_PPI* This);
};
static_assert(sizeof(EFI_PEI_S3_RESUME2_PPI) == 8);
