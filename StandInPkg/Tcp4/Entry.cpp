// The TCPv4 driver.
#include <Library/ImageEntry.h>

#include "Tcp4Connection.h"

namespace {

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) { return InstallTcp4Driver(Image); }

}  // namespace

UEFI_IMAGE_ENTRY(Main)
