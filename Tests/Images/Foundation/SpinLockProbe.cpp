// Starts every application processor at once, and each processor, this one too, adds to one total
// under one spin lock. The addition is a plain load and store, so a lock that lets two processors
// in at once loses additions.
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/PeiServicesLib.h>
#include <Library/SynchronizationLib.h>
#include <Ppi/MpServices.h>

namespace {

constexpr UINT32 kAdditionsPerProcessor = 100'000;

constinit SPIN_LOCK mLock = kSpinLockReleased;
constinit volatile UINT32 mTotal = 0;

void EFIAPI AddUnderLock(void*) {
  for (UINT32 Count = 0; Count < kAdditionsPerProcessor; ++Count) {
    const SpinLockGuard Held(&mLock);
    mTotal = mTotal + 1;
  }
}

EFI_STATUS Main(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** Services) {
  EFI_PEI_MP_SERVICES_PPI* Mp = nullptr;
  RETURN_IF_ERROR(LocatePpi(Mp));
  UINTN Count = 0, Enabled = 0;
  RETURN_IF_ERROR(Mp->GetNumberOfProcessors(Services, Mp, &Count, &Enabled));
  InitSpinLock(&mLock);
  const EFI_STATUS Status = Mp->StartupAllAPs(Services, Mp, AddUnderLock, false, 0, nullptr);
  AddUnderLock(nullptr);
  WriteDebugMessage(DEBUG_INFO, "SpinLockProbe: %d processors, StartupAllAPs %r, total %d\n",
                    Enabled, Status, mTotal);
  return EFI_SUCCESS;
}

}  // namespace

PEI_MODULE_ENTRY(Main)
