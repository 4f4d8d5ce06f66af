// The entry of the setup-page fixtures.
#include "Fixtures.h"

#include <Library/ImageEntry.h>

namespace {

EFI_STATUS Main(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  RETURN_IF_ERROR(InstallSickDriver());
  return InstallNetworkPages();
}

}  // namespace

UEFI_IMAGE_ENTRY(Main)
