// The IPv4 driver's entry, its driver binding and the service of each network controller.
#include <Library/ImageEntry.h>

#include "Ip4Impl.h"

EFI_STATUS Inet4DxeImageEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_UNSUPPORTED; }

UEFI_IMAGE_ENTRY(Inet4DxeImageEntry)
