// The terminal driver. A serial port is a console from the moment it appears.
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>

#include "Terminal.h"

namespace {

void* mRegistration = nullptr;

void EFIAPI ConnectNewPorts(EFI_EVENT, void*) {
  for (;;) {
    EFI_HANDLE Handle;
    UINTN Size = sizeof Handle;
    if (EFI_ERROR(gBS->LocateHandle(ByRegisterNotify, nullptr, mRegistration, &Size, &Handle)))
      return;
    gBS->ConnectController(Handle, nullptr, nullptr, true);
  }
}

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) {
  RETURN_IF_ERROR(InstallDeviceDriver<Terminal>(Image));
  CreateProtocolNotifyEvent(EFI_SERIAL_IO_PROTOCOL::kGuid, TPL_CALLBACK, ConnectNewPorts, nullptr,
                            &mRegistration);
  return EFI_SUCCESS;
}

}  // namespace

UEFI_IMAGE_ENTRY(Main)
