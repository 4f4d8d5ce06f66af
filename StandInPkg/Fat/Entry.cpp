// The entry point of the FAT driver.
#include <Library/FatLib.h>
#include <Library/ImageEntry.h>

namespace {

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) { return InstallFatDriver(Image); }

}  // namespace

UEFI_IMAGE_ENTRY(Main)
