// The UEFI bus specific driver override protocol: the drivers that a bus prefers for one of its
// controllers, such as the driver in the controller's option ROM.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

struct EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL {
  static constexpr EFI_GUID kGuid = "3BC1B285-8A15-4A82-AABF-4D7D13FB3265"_guid;

  // The driver after *DriverImageHandle in order of preference, the first for null.
  //   EFI_NOT_FOUND          there is none after it.
  //   EFI_INVALID_PARAMETER  *DriverImageHandle is none of the drivers.
  EFI_STATUS(EFIAPI* GetDriver)(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL* This,
                                EFI_HANDLE* DriverImageHandle);
};
static_assert(sizeof(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL) == 8);
