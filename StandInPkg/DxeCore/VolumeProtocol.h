// The firmware volume 2 protocol over a volume in memory.
#pragma once

#include <optional>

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

// The Instance-th section of the type in the named file, where it lies in the volume, when the
// protocol is one that PublishVolume installed; nullopt for any other protocol or no such section.
// The bytes last as long as the volume's memory.
std::optional<ByteSpan> FindSectionInPlace(const EFI_FIRMWARE_VOLUME2_PROTOCOL& Protocol,
                                           const EFI_GUID& Name, UINT8 SectionType, UINTN Instance);

}  // namespace DxeCore
