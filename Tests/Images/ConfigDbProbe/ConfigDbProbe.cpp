// Reports settings as DXE reads them, and where the HOB list lies, so that a test can check the
// same values in the HOB that PEI left.
#include <Guid/PcdDatabase.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/ImageEntry.h>
#include <Library/PcdLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Pcd.h>
#include <Settings.h>

namespace {

UINTN CountDatabaseHobs() {
  UINTN Count = 0;
  for (auto* Hob = FindFirstGuidHob(kPcdDatabaseHobGuid); Hob != nullptr;
       Hob = FindNextGuidHob(kPcdDatabaseHobGuid, GetHobAfter(Hob))) {
    ++Count;
  }
  return Count;
}

EFI_STATUS Report(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  WriteDebugMessage(DEBUG_INFO, "ConfigDbProbe: HOB list at 0x%lx, %d database HOBs\n",
                    LocateHobList(), CountDatabaseHobs());
  WriteDebugMessage(DEBUG_INFO, "ConfigDbProbe: host bridge 0x%x, 64-bit window 0x%lx\n",
                    PcdGet(PcdHostBridgeDeviceId), PcdGet(PcdPci64Size));
  WriteDebugMessage(DEBUG_INFO, "ConfigDbProbe: %d processors booted, at most %d\n",
                    PcdGet(PcdBootCpuCount), PcdGet(PcdMaxCpuCount));
  // One setting of each database, which a SKU may have changed.
  const auto* const Info = LocateProtocolOrNull<GET_PCD_INFO_PROTOCOL>();
  WriteDebugMessage(DEBUG_INFO, "ConfigDbProbe: SKU %d, variable store 0x%lx, setup width %d\n",
                    Info != nullptr ? Info->GetSku() : ~UINTN{0},
                    PcdGet(PcdReservedVariableStoreAddress),
                    PcdGet(PcdSetupVideoHorizontalResolution));
  return EFI_SUCCESS;
}

}  // namespace

UEFI_IMAGE_ENTRY(Report)
