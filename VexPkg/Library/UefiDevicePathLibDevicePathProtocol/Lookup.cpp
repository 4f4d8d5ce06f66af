// What needs the boot services, but not the utilities protocol.
#include <Library/DevicePathLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePathToText.h>

static EFI_DEVICE_PATH_TO_TEXT_PROTOCOL* mToText = nullptr;

EFI_DEVICE_PATH_PROTOCOL* GetHandleDevicePath(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  return EFI_ERROR(HandleProtocol(Handle, Path)) ? nullptr : Path;
}

PoolString DevicePathAsText(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, bool DisplayOnly,
                            bool AllowShortcuts) {
  if (mToText == nullptr) mToText = LocateProtocolOrNull<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL>();
  if (mToText == nullptr) return {};
  return PoolString::Adopt(
      mToText->ConvertDevicePathToText(DevicePath, DisplayOnly, AllowShortcuts));
}
