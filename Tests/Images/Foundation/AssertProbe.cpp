// Fails a status check.
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>

namespace {

// Passes a constant EFI_NOT_FOUND to ASSERT_EFI_ERROR, so the check fails on every run.
EFI_STATUS Main(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  const EFI_STATUS Status = EFI_NOT_FOUND;
  ASSERT_EFI_ERROR(Status);
  return Status;
}

}  // namespace

PEI_MODULE_ENTRY(Main)
