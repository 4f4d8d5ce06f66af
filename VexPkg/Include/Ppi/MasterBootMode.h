// Installed, without an interface, once the boot mode has been decided.
#pragma once

#include <Pi/PeiServices.h>

struct EFI_PEI_MASTER_BOOT_MODE_PPI {
  static constexpr EFI_GUID kGuid = "7408D748-FC8C-4EE6-9288-C4BEC092A410"_guid;
};
