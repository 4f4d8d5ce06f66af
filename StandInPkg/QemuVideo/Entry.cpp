// The driver of QEMU's standard VGA.
#include <Library/ImageEntry.h>

#include "BochsDisplay.h"

namespace {

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) {
  return InstallDeviceDriver<BochsDisplay>(Image);
}

}  // namespace

UEFI_IMAGE_ENTRY(Main)
