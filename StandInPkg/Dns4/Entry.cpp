// The DNSv4 driver.
#include <Library/ImageEntry.h>

#include "Dns4Resolver.h"

namespace {

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) { return InstallDns4Driver(Image); }

}  // namespace

UEFI_IMAGE_ENTRY(Main)
