// The UEFI device path from text protocol.
#pragma once

#include <Protocol/DevicePath.h>

// The result is the caller's to free; null means a missing or malformed text, or no memory. A text
// that is not of the form Name(...) becomes a file path node.
struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
  static constexpr EFI_GUID kGuid = "05C99A21-C70F-4AD2-8A5F-35DF3343F51E"_guid;

  EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* ConvertTextToDeviceNode)(const CHAR16* TextDeviceNode);
  EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* ConvertTextToDevicePath)(const CHAR16* TextDevicePath);
};
