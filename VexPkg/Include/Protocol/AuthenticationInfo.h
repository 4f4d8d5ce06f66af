// The UEFI authentication information protocol: the credentials that a controller's driver uses
// to authenticate with a device, kept by whoever installs the protocol.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

struct EFI_AUTHENTICATION_INFO_PROTOCOL {
  static constexpr EFI_GUID kGuid = "7671D9D0-53DB-4173-AA69-2327F21F0BC7"_guid;

  using THIS = EFI_AUTHENTICATION_INFO_PROTOCOL;

  // *Buffer gets a pool copy of the controller's authentication node, which the caller frees.
  // EFI_DEVICE_ERROR  No information could be had.
  EFI_STATUS(EFIAPI* Get)(THIS* This, EFI_HANDLE ControllerHandle, void** Buffer);
  // EFI_UNSUPPORTED  The information cannot be set.
  EFI_STATUS(EFIAPI* Set)(THIS* This, EFI_HANDLE ControllerHandle, void* Buffer);
};
static_assert(sizeof(EFI_AUTHENTICATION_INFO_PROTOCOL) == 16);
