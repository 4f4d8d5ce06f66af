#include "CoreStart.h"

#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Protocol/Bds.h>

#include "Dispatcher.h"
#include "Image.h"
#include "MemorySpace.h"
#include "Services.h"

namespace DxeCore {

EFI_STATUS StartCore(void* HobList, void* CoreImageBase, UINT64 CoreImageSize) {
  RETURN_IF_ERROR(BuildMemorySpaceMap(HobList));
  RETURN_IF_ERROR(BuildServiceTables(HobList));
  RETURN_IF_ERROR(InstallCoreImage(CoreImageBase, CoreImageSize, gImageFileGuid));
  PublishHobVolumes(HobList);
  return EFI_SUCCESS;
}

void EnterBootManager() {
  auto* const Bds =
      static_cast<EFI_BDS_ARCH_PROTOCOL*>(LocateProtocolOrNull(EFI_BDS_ARCH_PROTOCOL::kGuid));
  if (Bds != nullptr) Bds->Entry(Bds);
}

}  // namespace DxeCore
