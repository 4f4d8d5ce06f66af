// The UEFI RAM disk protocol: ranges of memory registered as disks.
#pragma once

#include <Protocol/DevicePath.h>

struct EFI_RAM_DISK_PROTOCOL {
  static constexpr EFI_GUID kGuid = "AB38A0DF-6873-44A9-87E6-D4EB56148449"_guid;

  // Makes the Size bytes at Base a disk of DiskType (a MEDIA_RAM_DISK_DEVICE_PATH type) below
  // ParentDevicePath (optional). *DevicePath is the disk's path, which stays the service's.
  // EFI_INVALID_PARAMETER  Size is 0, the range wraps, or an argument is missing.
  // EFI_ALREADY_STARTED    That disk exists.
  // EFI_OUT_OF_RESOURCES
  EFI_STATUS(EFIAPI* Register)(UINT64 RamDiskBase, UINT64 RamDiskSize, const EFI_GUID* RamDiskType,
                               const EFI_DEVICE_PATH_PROTOCOL* ParentDevicePath,
                               EFI_DEVICE_PATH_PROTOCOL** DevicePath);

  // EFI_UNSUPPORTED  The path has no RAM disk node.
  // EFI_NOT_FOUND    No such disk is registered.
  EFI_STATUS(EFIAPI* Unregister)(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
};
static_assert(sizeof(EFI_RAM_DISK_PROTOCOL) == 16);
