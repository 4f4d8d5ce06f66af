// The UEFI device path to text protocol.
#pragma once

#include <Protocol/DevicePath.h>

// The text is the caller's to free; null means a missing argument or no memory. DisplayOnly permits
// a shorter text that need not convert back; AllowShortcuts permits names such as "VenUtf8()".
struct EFI_DEVICE_PATH_TO_TEXT_PROTOCOL {
  static constexpr EFI_GUID kGuid = "8B843E20-8132-4852-90CC-551A4E4A7F1C"_guid;

  CHAR16*(EFIAPI* ConvertDeviceNodeToText)(const EFI_DEVICE_PATH_PROTOCOL* DeviceNode,
                                           BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);
  CHAR16*(EFIAPI* ConvertDevicePathToText)(const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                           BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);
};
