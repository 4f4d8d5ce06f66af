// The UEFI driver binding protocol, through which ConnectController starts a driver on a device.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

struct EFI_DEVICE_PATH_PROTOCOL;

struct EFI_DRIVER_BINDING_PROTOCOL {
  static constexpr EFI_GUID kGuid = "18A031AB-B443-4D1A-A5C0-0C09261E9F71"_guid;

  EFI_STATUS(EFIAPI* Supported)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                const EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
  EFI_STATUS(EFIAPI* Start)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                            const EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
  // Destroys the given children or, when there are none, lets go of the controller.
  EFI_STATUS(EFIAPI* Stop)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                           UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer);

  UINT32 Version;  // Higher versions are tried first.
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 48);
