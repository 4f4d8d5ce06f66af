// The firmware volume 2 protocol over a volume in memory.
#pragma once

#include <Library/FirmwareVolumeLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FirmwareVolume2.h>

namespace DxeCore {

// A volume with a name in its extended header is known by that; any other by its address.
union VolumeDevicePath {
  struct {
    MEDIA_FW_VOL_DEVICE_PATH Node;
    EFI_DEVICE_PATH_PROTOCOL End;
  } Named;
  struct {
    MEMMAP_DEVICE_PATH Node;
    EFI_DEVICE_PATH_PROTOCOL End;
  } Placed;
};

struct PublishedVolume {
  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol;  // First, so that the protocol leads to the record.
  FirmwareVolume Volume;
  EFI_HANDLE Handle;
  VolumeDevicePath Path;
};

// Installs the protocol and the device path on a new handle. The record is pool.
// EFI_VOLUME_CORRUPTED  Bytes hold no valid volume.
EFI_STATUS PublishVolume(ByteSpan Bytes, PublishedVolume*& Published);

}  // namespace DxeCore
