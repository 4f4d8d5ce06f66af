// The entry point of the device path driver.
#include <Library/DevicePathProtocolsLib.h>
#include <Library/ImageEntry.h>

namespace {

EFI_STATUS Main(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return InstallDevicePathProtocols(); }

}  // namespace

UEFI_IMAGE_ENTRY(Main)
