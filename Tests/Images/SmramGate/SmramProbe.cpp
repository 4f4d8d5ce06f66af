// Logs the SMRAM map and HOB of SmramGatePei and what each operation of its PPI does, and halts
// with SMRAM closed and locked.
#include <Guid/AcpiS3Context.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/HobLib.h>
#include <Library/ImageEntry.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/MmAccess.h>

namespace {

void Try(const CHAR8* Name, EFI_PEI_MM_ACCESS_PPI& Access,
         EFI_STATUS(EFIAPI* Operation)(EFI_PEI_SERVICES**, EFI_PEI_MM_ACCESS_PPI*, UINTN)) {
  auto** const Services = const_cast<EFI_PEI_SERVICES**>(GetPeiServicesFromIdt());
  const EFI_STATUS Status = Operation(Services, &Access, 0);
  WriteDebugMessage(DEBUG_INFO, "SmramProbe: %a %r open %d locked %d\n", Name, Status,
                    Access.OpenState, Access.LockState);
}

EFI_STATUS Main(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** Services) {
  EFI_PEI_MM_ACCESS_PPI* Found = nullptr;
  ASSERT_SUCCEEDS(LocatePpi(Found));
  auto& Access = *Found;
  auto** const Table = const_cast<EFI_PEI_SERVICES**>(Services);
  EFI_SMRAM_DESCRIPTOR Map[2] = {};
  UINTN Size = sizeof Map;
  const EFI_STATUS Status = Access.GetCapabilities(Table, &Access, &Size, Map);
  WriteDebugMessage(DEBUG_INFO, "SmramProbe: map %r, %d bytes\n", Status, Size);
  for (const EFI_SMRAM_DESCRIPTOR& Range : Map) {
    WriteDebugMessage(DEBUG_INFO, "SmramProbe: range at %lx size %lx seen at %lx state %lx\n",
                      Range.PhysicalStart, Range.PhysicalSize, Range.CpuStart, Range.RegionState);
  }
  const auto* const First = GuidHobData<EFI_SMRAM_DESCRIPTOR>(FindFirstGuidHob(kAcpiVariableGuid));
  WriteDebugMessage(DEBUG_INFO, "SmramProbe: HOB names %lx\n",
                    First != nullptr ? First->CpuStart : 0);

  Try("open", Access, Access.Open);
  Try("lock while open", Access, Access.Lock);
  Try("close", Access, Access.Close);
  Try("lock", Access, Access.Lock);
  Try("open after lock", Access, Access.Open);
  WriteDebugMessage(DEBUG_INFO, "SmramProbe: done\n");
  for (;;) HaltProcessor();
}

}  // namespace

PEI_MODULE_ENTRY(Main)
