// Installed, without an interface, just before the PEI phase is left.
#pragma once

#include <Pi/PeiServices.h>

struct EFI_PEI_END_OF_PEI_PHASE_PPI {
  static constexpr EFI_GUID kGuid = "605EA650-C65C-42E1-BA80-91A52AB618C6"_guid;
};
