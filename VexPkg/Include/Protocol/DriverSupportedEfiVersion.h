// The UEFI driver-supported EFI version protocol: the version of the UEFI specification that a
// driver was written for.
#pragma once

#include <Base/Guid.h>

struct EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL {
  static constexpr EFI_GUID kGuid = "5C198761-16A8-4E69-972C-89D67954F81D"_guid;

  UINT32 Length;           // The size of this structure.
  UINT32 FirmwareVersion;  // Major in the upper 16 bits, minor times 10 in the lower ones.
};
static_assert(sizeof(EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL) == 8);
