// The firmware volumes and the drivers in them.
#pragma once

#include <Base/Status.h>
#include <Protocol/FirmwareVolume2.h>

namespace DxeCore {

// Publishes a volume in memory on a new handle, with the firmware volume 2 protocol and a device
// path, and queues its drivers. A volume that is already published is not published twice.
// EFI_VOLUME_CORRUPTED  Size does not hold a valid volume.
// EFI_ALREADY_STARTED   It is published already.
EFI_STATUS EFIAPI ProcessFirmwareVolume(const void* Header, UINTN Size, EFI_HANDLE* Handle);

// Publishes the volumes that the HOBs describe.
void PublishHobVolumes(const void* HobList);

// The DXE service: loads and starts, until nothing changes, every queued driver that the apriori
// files name or whose dependency expression holds. A driver without one holds at once.
// EFI_NOT_FOUND        It started nothing.
// EFI_ALREADY_STARTED  It is already running.
EFI_STATUS EFIAPI Dispatch();

}  // namespace DxeCore
