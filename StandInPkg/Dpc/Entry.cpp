// The deferred procedure call driver.
#include <Library/ImageEntry.h>

#include "DeferredCalls.h"

namespace {

EFI_STATUS Main(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return InstallDeferredCalls(); }

}  // namespace

UEFI_IMAGE_ENTRY(Main)
