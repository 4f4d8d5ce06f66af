// The PI SMM control protocol, which raises a software SMI.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

struct EFI_SMM_CONTROL2_PROTOCOL {
  static constexpr EFI_GUID kGuid = "843DC720-AB1E-42CB-9357-8A0078F3561B"_guid;

  // CommandPort and DataPort point to the bytes for those ports; null stands for 0.
  // EFI_DEVICE_ERROR  Periodic SMIs are not offered.
  EFI_STATUS(EFIAPI* Trigger)(const EFI_SMM_CONTROL2_PROTOCOL* This, UINT8* CommandPort,
                              UINT8* DataPort, BOOLEAN Periodic, UINTN ActivationInterval);
  EFI_STATUS(EFIAPI* Clear)(const EFI_SMM_CONTROL2_PROTOCOL* This, BOOLEAN Periodic);
  UINTN MinimumTriggerPeriod;
};
