// The PI S3 resume PPI, which the DXE IPL calls instead of starting DXE on an S3 wake.
#pragma once

#include <Base/Status.h>

struct EFI_PEI_S3_RESUME2_PPI {
  static constexpr EFI_GUID kGuid = "6D582DBC-DB85-4514-8FCC-5ADF6227B147"_guid;

  // Does not return when it succeeds.
  EFI_STATUS(EFIAPI* S3RestoreConfig2)(EFI_PEI_S3_RESUME2_PPI* This);
};
