// The PPIs behind the two reset services of the PEI phase.
#pragma once

#include <Pi/PeiServices.h>

struct EFI_PEI_RESET_PPI {
  static constexpr EFI_GUID kGuid = "EF398D58-9DFD-4103-BF94-78C6F4FE712F"_guid;

  decltype(EFI_PEI_SERVICES::ResetSystem) ResetSystem;
};

struct EFI_PEI_RESET2_PPI {
  static constexpr EFI_GUID kGuid = "6CC45765-CCE4-42FD-BC56-011AAAC6C9A8"_guid;

  decltype(EFI_PEI_SERVICES::ResetSystem2) ResetSystem;
};
