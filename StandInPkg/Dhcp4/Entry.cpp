// The DHCPv4 driver.
#include <Library/ImageEntry.h>

#include "Dhcp4Client.h"

namespace {

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) { return InstallDhcp4Driver(Image); }

}  // namespace

UEFI_IMAGE_ENTRY(Main)
