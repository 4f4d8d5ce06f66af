// The UEFI driver health protocol: whether a driver's controllers work, and how to repair them.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <Uefi/Hii.h>

enum EFI_DRIVER_HEALTH_STATUS : UINT32 {
  EfiDriverHealthStatusHealthy,
  EfiDriverHealthStatusRepairRequired,
  EfiDriverHealthStatusConfigurationRequired,
  EfiDriverHealthStatusFailed,
  EfiDriverHealthStatusReconnectRequired,
  EfiDriverHealthStatusRebootRequired
};

// A list of these ends with a null HiiHandle.
struct EFI_DRIVER_HEALTH_HII_MESSAGE {
  EFI_HII_HANDLE HiiHandle;
  EFI_STRING_ID StringId;
  UINT64 MessageCode;
};
static_assert(sizeof(EFI_DRIVER_HEALTH_HII_MESSAGE) == 24);

// Told of a repair's progress: Value of Limit steps.
using EFI_DRIVER_HEALTH_REPAIR_NOTIFY = EFI_STATUS(EFIAPI*)(UINTN Value, UINTN Limit);

struct EFI_DRIVER_HEALTH_PROTOCOL {
  static constexpr EFI_GUID kGuid = "2A534210-9280-41D8-AE79-CADA01A2B127"_guid;

  // A null ControllerHandle asks about the driver as a whole. MessageList and FormHiiHandle are
  // optional; the list is pool that the caller frees.
  // EFI_UNSUPPORTED  The driver does not manage the controller or child.
  EFI_STATUS(EFIAPI* GetHealthStatus)(EFI_DRIVER_HEALTH_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                      EFI_HANDLE ChildHandle,
                                      EFI_DRIVER_HEALTH_STATUS* HealthStatus,
                                      EFI_DRIVER_HEALTH_HII_MESSAGE** MessageList,
                                      EFI_HII_HANDLE* FormHiiHandle);

  EFI_STATUS(EFIAPI* Repair)(EFI_DRIVER_HEALTH_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                             EFI_HANDLE ChildHandle, EFI_DRIVER_HEALTH_REPAIR_NOTIFY RepairNotify);
};
static_assert(sizeof(EFI_DRIVER_HEALTH_PROTOCOL) == 16);
