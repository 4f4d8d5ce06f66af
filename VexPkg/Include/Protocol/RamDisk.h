// The UEFI RAM disk protocol: block devices over ranges of memory.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

struct EFI_DEVICE_PATH_PROTOCOL;

struct EFI_RAM_DISK_PROTOCOL {
  static constexpr EFI_GUID kGuid = "AB38A0DF-6873-44A9-87E6-D4EB56148449"_guid;

  // DevicePath receives the new disk's path, which the caller frees.
  EFI_STATUS(EFIAPI* Register)(UINT64 RamDiskBase, UINT64 RamDiskSize, const EFI_GUID* RamDiskType,
                               const EFI_DEVICE_PATH_PROTOCOL* ParentDevicePath,
                               EFI_DEVICE_PATH_PROTOCOL** DevicePath);

  // EFI_UNSUPPORTED  The path holds no RAM disk node.
  // EFI_NOT_FOUND    No registered disk matches it.
  EFI_STATUS(EFIAPI* Unregister)(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
};
static_assert(sizeof(EFI_RAM_DISK_PROTOCOL) == 16);
