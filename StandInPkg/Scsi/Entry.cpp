// The SCSI bus and disk driver.
#include <Library/ImageEntry.h>

#include "ScsiBus.h"

namespace {

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) { return InstallDeviceDriver<ScsiBus>(Image); }

}  // namespace

UEFI_IMAGE_ENTRY(Main)
