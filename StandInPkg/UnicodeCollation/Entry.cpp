// The Unicode collation driver.
#include <Library/ImageEntry.h>

#include "Collation.h"

namespace {

EFI_STATUS Main(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return InstallUnicodeCollation(); }

}  // namespace

UEFI_IMAGE_ENTRY(Main)
