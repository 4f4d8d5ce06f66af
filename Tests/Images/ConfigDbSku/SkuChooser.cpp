// Chooses SKU 2 of the configuration database, as a platform module that knows its board would.
#include <Library/ImageEntry.h>
#include <Library/PcdLib.h>
#include <Ppi/Pcd.h>

namespace {

constexpr UINTN kTestSku = 2;

EFI_STATUS Main(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  LocatePcdPpi()->SetSku(kTestSku);
  return EFI_SUCCESS;
}

}  // namespace

PEI_MODULE_ENTRY(Main)
