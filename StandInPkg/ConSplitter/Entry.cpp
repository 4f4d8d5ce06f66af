// The console splitter. It joins every text output as it appears.
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>

#include "Splitter.h"

namespace {

// Puts the splitter's console into the system table, installs the driver that joins devices to it,
// and then has each text output that is installed connected to that driver.
void* mRegistration = nullptr;

void EFIAPI JoinNewOutputs(EFI_EVENT, void*) {
  EFI_HANDLE Drivers[] = {gImageHandle, nullptr};
  for (;;) {
    EFI_HANDLE Handle;
    UINTN Size = sizeof Handle;
    // Each successful call yields one handle not reported before, so the error ends the loop.
    if (EFI_ERROR(gBS->LocateHandle(ByRegisterNotify, nullptr, mRegistration, &Size, &Handle)))
      return;
    gBS->ConnectController(Handle, Drivers, nullptr, false);
  }
}

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) {
  RETURN_IF_ERROR(gSplitter.Install());
  RETURN_IF_ERROR(InstallDeviceDriver<ConsoleDevice>(Image));
  CreateProtocolNotifyEvent(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::kGuid, TPL_CALLBACK, JoinNewOutputs,
                            nullptr, &mRegistration);
  return EFI_SUCCESS;
}

}  // namespace

UEFI_IMAGE_ENTRY(Main)
