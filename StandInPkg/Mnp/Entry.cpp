// The managed network driver, with VLANs.
#include <Library/ImageEntry.h>

#include "ManagedNetwork.h"

namespace {

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) { return InstallManagedNetworkDriver(Image); }

}  // namespace

UEFI_IMAGE_ENTRY(Main)
