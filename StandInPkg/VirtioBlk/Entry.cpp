// The virtio block driver.
#include <Library/ImageEntry.h>

#include "VirtioBlock.h"

namespace {

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) {
  return InstallDeviceDriver<VirtioBlock>(Image);
}

}  // namespace

UEFI_IMAGE_ENTRY(Main)
