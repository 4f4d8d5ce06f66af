// The entry of the SMM access protocol of the build without SMRAM.
#include <Library/ImageEntry.h>
#include <Uefi/SystemTable.h>

EFI_STATUS RamSmramAccessMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

UEFI_IMAGE_ENTRY(RamSmramAccessMain)
