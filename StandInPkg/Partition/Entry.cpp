// The entry point of the partition driver.
#include <Library/ImageEntry.h>

#include "PartitionedDisk.h"

namespace {

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) {
  return InstallDeviceDriver<PartitionedDisk>(Image);
}

}  // namespace

UEFI_IMAGE_ENTRY(Main)
