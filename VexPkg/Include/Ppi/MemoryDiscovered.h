// Installed, without an interface, once the foundation runs in permanent memory.
#pragma once

#include <Pi/PeiServices.h>

struct EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI {
  static constexpr EFI_GUID kGuid = "F894643D-C449-42D1-8EA8-85BDD8C65BDE"_guid;
};
