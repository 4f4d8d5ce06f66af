// Says that it ran, and installs its file GUID as a PPI for others to depend on.
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/PeiServicesLib.h>

namespace {

const CHAR8* volatile mName = gImageBaseName;  // Readable only once it has been relocated.

constexpr EFI_PEI_PPI_DESCRIPTOR kOwnGuid{kLastPpi, &gImageFileGuid, nullptr};

EFI_STATUS Main(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  const CHAR8* const Name = mName;
  WriteDebugMessage(DEBUG_INFO, "%a runs\n", Name);
  return PeiSvcInstallPpi(&kOwnGuid);
}

}  // namespace

PEI_MODULE_ENTRY(Main)
