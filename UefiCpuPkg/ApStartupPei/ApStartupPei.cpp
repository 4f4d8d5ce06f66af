// Starts the application processors once permanent memory exists, and offers them to the other
// modules through the MP services PPIs.
#include "ApStartupPei.h"

#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/MpInitLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/MemoryDiscovered.h>
#include <Register/Cpuid.h>

namespace {

EFI_STATUS EFIAPI MpOnPermanentMemoryInstalled(const EFI_PEI_SERVICES**,
                                               const EFI_PEI_NOTIFY_DESCRIPTOR*, void*) {
  if (Cpuid(CPUID_SIGNATURE).Eax >= CPUID_VERSION_INFO &&
      (Cpuid(CPUID_VERSION_INFO).Edx & kCpuidEdxPae) != 0 && AnyVolumeWasMoved()) {
    BuildIdentityPageTables();
  }
  ASSERT_SUCCEEDS(MpInitLibInitialize());
  ReportProcessorHealth();
  ASSERT_SUCCEEDS(InstallMpServicesPpis());
  UnmapMovedVolumes();
  ReloadCr3();
  return EFI_SUCCESS;
}

constexpr EFI_PEI_NOTIFY_DESCRIPTOR kPermanentMemoryNotify{
    kLastCallbackNotify, &EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI::kGuid,
    MpOnPermanentMemoryInstalled};

}  // namespace

EFI_STATUS ApStartupPeiImageEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  return PeiSvcNotifyPpi(&kPermanentMemoryNotify);
}

PEI_MODULE_ENTRY(ApStartupPeiImageEntry)
