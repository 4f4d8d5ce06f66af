#include "Rendezvous.h"

#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MmServicesTableLib.h>
#include <Library/TimerLib.h>
#include <Register/Msr.h>

#include "MpProtocol.h"
#include "SyncData.h"
#include "Templates.h"

namespace {

constexpr UINT32 MSR_IA32_MCG_CAP = 0x179;
constexpr UINT32 MSR_IA32_MCG_STATUS = 0x17A;
constexpr UINT32 MSR_IA32_FEATURE_CONTROL = 0x3A;
constexpr UINT32 MSR_IA32_MCG_EXT_CTL = 0x4D0;
constexpr UINT64 kMcgLmceSupported = Bit(27);
constexpr UINT64 kFeatureControlLmceOn = Bit(20);
constexpr UINT64 kMcgExtCtlLmceEnable = Bit(0);
constexpr UINT64 kMcgStatusLmceSignalled = Bit(3);

MM_CPU_DATA_BLOCK& Block(UINTN Slot) { return mSmmMpSyncData->CpuData[Slot]; }
bool IsPresent(UINTN Slot) { return *Block(Slot).Present; }

bool IsLmceEnabled() {
  return mMachineCheckSupported && (ReadMsr(MSR_IA32_MCG_CAP) & kMcgLmceSupported) != 0 &&
         (ReadMsr(MSR_IA32_FEATURE_CONTROL) & kFeatureControlLmceOn) != 0 &&
         (ReadMsr(MSR_IA32_MCG_EXT_CTL) & kMcgExtCtlLmceEnable) != 0;
}

bool IsLmceSignalled() {
  return mMachineCheckSupported && (ReadMsr(MSR_IA32_MCG_STATUS) & kMcgStatusLmceSignalled) != 0;
}

bool AllProcessorsArrived() {
  ASSERT_TEXT(*mSmmMpSyncData->Counter <= mNumberOfCpus,
              "*mSmmMpSyncData->Counter <= mNumberOfCpus");
  if (*mSmmMpSyncData->Counter == mNumberOfCpus) return true;
  for (UINTN Slot = 0; Slot < mMaxNumberOfCpus; ++Slot) {
    if (!IsPresent(Slot) && IsSlotFilled(Slot)) return false;
  }
  return true;
}

void SmiMissingProcessors() {
  for (UINTN Slot = 0; Slot < mMaxNumberOfCpus; ++Slot) {
    if (!IsPresent(Slot) && IsSlotFilled(Slot)) {
      SendSmiIpi(static_cast<UINT32>(gSmmCpuPrivate.ProcessorInfo[Slot].ProcessorId));
    }
  }
}

// Traditional mode: the BSP waits for the others, up to two time-outs, and locks the door.
UINT32 GatherProcessors() {
  ASSERT_TEXT(*mSmmMpSyncData->Counter <= mNumberOfCpus,
              "*mSmmMpSyncData->Counter <= mNumberOfCpus");
  const bool LmceEnabled = IsLmceEnabled();
  for (UINT32 Start = ReadAcpiPmTimer(); !IsSyncTimeout(Start);) {
    if ((LmceEnabled && IsLmceSignalled()) || AllProcessorsArrived()) break;
    CpuPause();
  }
  if (*mSmmMpSyncData->Counter < mNumberOfCpus) {
    SmiMissingProcessors();
    for (UINT32 Start = ReadAcpiPmTimer(); !IsSyncTimeout(Start) && !AllProcessorsArrived();) {
      CpuPause();
    }
  }
  *mSmmMpSyncData->AllCpusInSync = true;
  return LockdownSemaphore(mSmmMpSyncData->Counter) - 1;
}

void ForEachPresentAp(UINTN Bsp, auto Action) {
  for (UINTN Slot = 0; Slot < mMaxNumberOfCpus; ++Slot) {
    if (Slot != Bsp && IsPresent(Slot)) Action(Slot);
  }
}

void WaitOnOwnRun(UINTN Slot, UINT32 Times) {
  for (UINT32 Count = 0; Count < Times; ++Count) WaitForSemaphore(Block(Slot).Run);
}

// Applies the changes to the processor set that this MMI asked for.
void ApplyOperations() {
  MM_CPU_OPERATION* const Operation = gSmmCpuPrivate.Operation;
  for (UINTN Slot = 0; Slot < mMaxNumberOfCpus; ++Slot) {
    if (Operation[Slot] != MmCpuOpSwitchBsp) continue;
    Operation[Slot] = MmCpuOpNone;
    mSmmMpSyncData->SwitchBspPending = true;
    mSmmMpSyncData->BspCandidate[Slot] = true;
  }
  for (UINTN Slot = 0; Slot < mMaxNumberOfCpus; ++Slot) {
    if (Operation[Slot] != MmCpuOpAdd) continue;
    Operation[Slot] = MmCpuOpNone;
    ++mNumberOfCpus;
  }
  for (UINTN Slot = 0; Slot < mMaxNumberOfCpus; ++Slot) {
    if (Operation[Slot] != MmCpuOpRemove) continue;
    Operation[Slot] = MmCpuOpNone;
    --mNumberOfCpus;
  }
}

void BootProcessorSmiHandler(UINTN CpuIndex, UINT32 SyncMode) {
  auto& Sync = *mSmmMpSyncData;
  ASSERT(CpuIndex == Sync.BspIndex);
  *Sync.InsideSmm = true;
  *Block(CpuIndex).Present = true;
  gSmmCpuPrivate.SmmCoreEntryContext.CurrentlyExecutingCpu = CpuIndex;

  UINT32 ApCount = 0;
  if (SyncMode == kMmSyncModeTraditional) {
    ApCount = GatherProcessors();
    WaitOnOwnRun(CpuIndex, ApCount);  // Each AP signals its arrival.
  }
  AcquireSpinLock(Block(CpuIndex).Busy);

  if (mAcpiS3Enable && mRestoreSmmConfigurationInS3) {
    RestoreEntryContext();
    mRestoreSmmConfigurationInS3 = false;
  }
  gSmmCpuPrivate.MmCoreEntry(&gSmmCpuPrivate.SmmCoreEntryContext);

  ForEachPresentAp(CpuIndex, [](UINTN Slot) {
    AcquireSpinLock(Block(Slot).Busy);
    ReleaseSpinLock(Block(Slot).Busy);
  });
  if (mSmmReadyToLock) ProtectAfterReadyToLock();

  if (SyncMode != kMmSyncModeTraditional) {
    *Sync.AllCpusInSync = true;
    ApCount = LockdownSemaphore(Sync.Counter) - 1;
    for (;;) {
      UINT32 Present = 0;
      for (UINTN Slot = 0; Slot < mMaxNumberOfCpus; ++Slot) Present += IsPresent(Slot);
      if (Present > ApCount) break;
      CpuPause();
    }
  }

  // Out of the procedure loop, then ready to leave, then gone.
  *Sync.InsideSmm = false;
  ForEachPresentAp(CpuIndex, [](UINTN Slot) { ReleaseSemaphore(Block(Slot).Run); });
  WaitOnOwnRun(CpuIndex, ApCount);
  ForEachPresentAp(CpuIndex, [](UINTN Slot) { ReleaseSemaphore(Block(Slot).Run); });

  ApplyOperations();
  *Block(CpuIndex).Present = false;
  WaitOnOwnRun(CpuIndex, ApCount);

  FreeAllTokens();
  Sync.BspIndex = kNoBsp;
  *Sync.Counter = 0;
  *Sync.AllCpusInSync = false;
}

// Runs one dispatched procedure; the dispatcher holds Busy until it is done.
void RunProcedure(UINTN CpuIndex) {
  MM_CPU_DATA_BLOCK& Own = Block(CpuIndex);
  ASSERT_TEXT(!AcquireSpinLockOrFail(Own.Busy),
              "!AcquireSpinLockOrFail (mSmmMpSyncData->CpuData[CpuIndex].Busy)");
  const EFI_STATUS Status = Own.Procedure(Own.Parameter);
  if (Own.Status != nullptr) *Own.Status = Status;
  if (MM_PROCEDURE_TOKEN* const Token = Own.Token) {
    if (AtomicDecrement32(&Token->RunningApCount) == 0) ReleaseSpinLock(Token->SpinLock);
  }
  Own.Token = nullptr;
  ReleaseSpinLock(Own.Busy);
}

// Whether the BSP came in; an AP that waited for it in vain withdraws.
bool WaitForBsp(UINTN CpuIndex) {
  auto& Sync = *mSmmMpSyncData;
  for (UINT32 Start = ReadAcpiPmTimer(); !IsSyncTimeout(Start) && !*Sync.InsideSmm;) CpuPause();
  if (*Sync.InsideSmm) return true;
  const UINT32 Bsp = Sync.BspIndex;
  if (Bsp != kNoBsp) {
    ASSERT(CpuIndex != Bsp);
    SendSmiIpi(static_cast<UINT32>(gSmmCpuPrivate.ProcessorInfo[Bsp].ProcessorId));
    for (UINT32 Start = ReadAcpiPmTimer(); !IsSyncTimeout(Start) && !*Sync.InsideSmm;) CpuPause();
    if (*Sync.InsideSmm) return true;
  }
  // The BSP may have come in since the last look and locked the door: it then counted this
  // processor and waits for it, inside MM, so this processor joins after all.
  if (!WithdrawFromSemaphore(Sync.Counter)) return true;
  WriteDebugMessage(DEBUG_WARN, "SmiRendezvous: CPU %d found no BSP and withdraws\n", CpuIndex);
  return false;
}

void ApplicationProcessorSmiHandler(UINTN CpuIndex, UINT32 SyncMode) {
  auto& Sync = *mSmmMpSyncData;
  if (!WaitForBsp(CpuIndex)) return;
  const UINT32 Bsp = Sync.BspIndex;
  ASSERT(CpuIndex != Bsp);
  *Block(CpuIndex).Present = true;
  if (SyncMode == kMmSyncModeTraditional) ReleaseSemaphore(Block(Bsp).Run);

  for (;;) {
    WaitForSemaphore(Block(CpuIndex).Run);
    if (!*Sync.InsideSmm) break;
    RunProcedure(CpuIndex);
  }

  ReleaseSemaphore(Block(Bsp).Run);  // Ready to leave.
  WaitForSemaphore(Block(CpuIndex).Run);
  *Block(CpuIndex).Present = false;
  ReleaseSemaphore(Block(Bsp).Run);  // Gone.
}

bool IsElectable(UINTN CpuIndex) {
  const auto& Sync = *mSmmMpSyncData;
  return (!Sync.SwitchBspPending || Sync.BspCandidate[CpuIndex]) &&
         (ReadMsr(MSR_IA32_APIC_BASE) & kApicBaseBsp) != 0;
}

}  // namespace

bool IsSyncTimeout(UINT32 Start) {
  const UINT32 Now = ReadAcpiPmTimer();
  const UINT64 Elapsed = Now >= Start ? Now - Start : UINT64{Now} - Start + kPmTimerMask + 1;
  return Elapsed >= mTimeout;
}

void RestoreEntryContext() {
  const EFI_MM_ENTRY_CONTEXT& Context = gSmmCpuPrivate.SmmCoreEntryContext;
  gMmst->MmStartupThisAp = Context.MmStartupThisAp;
  gMmst->CurrentlyExecutingCpu = Context.CurrentlyExecutingCpu;
  gMmst->NumberOfCpus = Context.NumberOfCpus;
  gMmst->CpuSaveStateSize = Context.CpuSaveStateSize;
  gMmst->CpuSaveState = Context.CpuSaveState;
}

void SmiProcessorEntry(UINTN CpuIndex) {
  ASSERT(CpuIndex < mMaxNumberOfCpus);
  auto& Sync = *mSmmMpSyncData;
  if (Sync.StartupProcedure != nullptr) Sync.StartupProcedure(Sync.StartupArgument);

  const bool BspInside = *Sync.InsideSmm;
  if (ReleaseSemaphore(Sync.Counter) == 0) {
    // Too late: the BSP has locked the door. Wait for the end, and leave with the others.
    WriteDebugMessage(DEBUG_WARN, "SmiRendezvous: CPU %d came after the door was locked\n",
                      CpuIndex);
    while (*Sync.AllCpusInSync) CpuPause();
    return;
  }
  InitSpinLock(Block(CpuIndex).Busy);

  if (BspInside) {
    ApplicationProcessorSmiHandler(CpuIndex, Sync.SyncMode);
  } else {
    if (IsElectable(CpuIndex)) Sync.BspIndex = static_cast<UINT32>(CpuIndex);
    if (Sync.BspIndex == CpuIndex) {
      if (Sync.SwitchBspPending) {
        Sync.SwitchBspPending = false;
        for (UINTN Slot = 0; Slot < mMaxNumberOfCpus; ++Slot) Sync.BspCandidate[Slot] = false;
      }
      BootProcessorSmiHandler(CpuIndex, Sync.SyncMode);
    } else {
      ApplicationProcessorSmiHandler(CpuIndex, Sync.SyncMode);
    }
  }
  ASSERT_TEXT(*Block(CpuIndex).Run == 0, "*mSmmMpSyncData->CpuData[CpuIndex].Run == 0");
  while (*Sync.AllCpusInSync) CpuPause();
}

extern "C" void EFIAPI SmiRendezvous(UINTN CpuIndex) { SmiProcessorEntry(CpuIndex); }
