// Starts the application processors once permanent memory exists, and offers them to the other
// modules through the MP services PPIs.
#include "ApStartupPei.h"

#include <Library/CpuExceptionHandlerLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/MpInitLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/MemoryDiscovered.h>
#include <Ppi/VectorHandoffInfo.h>
#include <Register/Cpuid.h>

namespace {

// Into the boot processor's IDT, which the others copy; SEC may ask to keep some of its own.
EFI_STATUS InstallExceptionHandlers() {
  EFI_PEI_VECTOR_HANDOFF_INFO_PPI* Handoff = nullptr;
  const bool HasHandoff = LocatePpi(Handoff) == EFI_SUCCESS;
  return InitExceptionHandlers(HasHandoff ? Handoff->Info : nullptr);
}

EFI_STATUS EFIAPI MpOnPermanentMemoryInstalled(const EFI_PEI_SERVICES**,
                                               const EFI_PEI_NOTIFY_DESCRIPTOR*, void*) {
  if (Cpuid(CPUID_SIGNATURE).Eax >= CPUID_VERSION_INFO &&
      (Cpuid(CPUID_VERSION_INFO).Edx & kCpuidEdxPae) != 0 && AnyVolumeWasMoved()) {
    BuildIdentityPageTables();
  }
  // Without handlers the processors are not started, but the flash copies are still unmapped.
  const EFI_STATUS Status = InstallExceptionHandlers();
  if (!EFI_ERROR(Status)) {
    ASSERT_SUCCEEDS(MpInitLibInitialize());
    ReportProcessorHealth();
    ASSERT_SUCCEEDS(InstallMpServicesPpis());
  }
  UnmapMovedVolumes();
  ReloadCr3();
  return Status;
}

constexpr EFI_PEI_NOTIFY_DESCRIPTOR kPermanentMemoryNotify{
    kLastCallbackNotify, &EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI::kGuid,
    MpOnPermanentMemoryInstalled};

}  // namespace

EFI_STATUS ApStartupPeiImageEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  return PeiSvcNotifyPpi(&kPermanentMemoryNotify);
}

PEI_MODULE_ENTRY(ApStartupPeiImageEntry)
