// The address resolution driver.
#include <Library/ImageEntry.h>

#include "AddressResolution.h"

namespace {

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) {
  return InstallAddressResolutionDriver(Image);
}

}  // namespace

UEFI_IMAGE_ENTRY(Main)
