// The virtio network driver.
#include <Library/ImageEntry.h>

#include "VirtioNet.h"

namespace {

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) {
  return InstallDeviceDriver<VirtioNet>(Image);
}

}  // namespace

UEFI_IMAGE_ENTRY(Main)
