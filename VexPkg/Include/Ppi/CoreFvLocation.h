// Names the volume that holds the PEI foundation, when that is not the boot volume.
#pragma once

#include <Pi/PeiServices.h>

struct EFI_PEI_CORE_FV_LOCATION_PPI {
  static constexpr EFI_GUID kGuid = "52888EAE-5B10-47D0-A87F-B822ABA0CAF4"_guid;

  void* PeiCoreFvLocation;
};
