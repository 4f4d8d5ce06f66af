#include "MpProtocol.h"

#include <Library/AllocationLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MmServicesTableLib.h>
#include <Register/Cpuid.h>

#include "SyncData.h"

namespace {

constexpr UINTN kTokensPerChunk = 64;  // PcdCpuSmmMpTokenCountPerChunk.

MM_CPU_DATA_BLOCK& Block(UINTN Slot) { return mSmmMpSyncData->CpuData[Slot]; }
bool IsPresent(UINTN Slot) { return *Block(Slot).Present; }
UINTN CurrentCpu() { return gSmmCpuPrivate.SmmCoreEntryContext.CurrentlyExecutingCpu; }

void AddTokenChunk() {
  const UINTN LockSize = SpinLockAlignment();
  WriteDebugMessage(DEBUG_INFO,
                    "CpuSmm: SpinLock Size = 0x%x, PcdCpuSmmMpTokenCountPerChunk = 0x%x\n",
                    LockSize, kTokensPerChunk);
  auto* const Locks = static_cast<UINT8*>(AllocPool(LockSize * kTokensPerChunk));
  ASSERT_TEXT(Locks != nullptr, "SpinLockBuffer != ((void *) 0)");
  auto* const Tokens =
      static_cast<MM_PROCEDURE_TOKEN*>(AllocZeroPool(sizeof(MM_PROCEDURE_TOKEN) * kTokensPerChunk));
  ASSERT_TEXT(Tokens != nullptr, "ProcTokens != ((void *) 0)");
  for (UINTN Index = 0; Index < kTokensPerChunk; ++Index) {
    MM_PROCEDURE_TOKEN& Token = Tokens[Index];
    Token.SpinLock = InitSpinLock(reinterpret_cast<SPIN_LOCK*>(Locks + Index * LockSize));
    Token.RunningApCount = 0;
    Token.Signature = kProcedureTokenSignature;
    gSmmCpuPrivate.TokenPool.PushBack(Token);
  }
}

// What callers hold: the address of the token's lock.
MM_COMPLETION HandleOf(const MM_PROCEDURE_TOKEN& Token) {
  return const_cast<UINTN*>(Token.SpinLock);
}

void CheckSignature(const MM_PROCEDURE_TOKEN& Token) {
  ASSERT_TEXT(Token.Signature == kProcedureTokenSignature, "CR has Bad Signature");
}

// A free token, locked, that finishes once RunningApCount processors are done.
MM_PROCEDURE_TOKEN& TakeToken(UINT32 RunningApCount) {
  auto& Private = gSmmCpuPrivate;
  if (Private.NextFreeToken == nullptr) {
    MM_PROCEDURE_TOKEN* const LastInUse = Private.TokenPool.Last();
    AddTokenChunk();
    Private.NextFreeToken =
        LastInUse == nullptr ? Private.TokenPool.First() : Private.TokenPool.After(*LastInUse);
  }
  MM_PROCEDURE_TOKEN& Token = *Private.NextFreeToken;
  CheckSignature(Token);
  Private.NextFreeToken = Private.TokenPool.After(Token);
  Token.RunningApCount = RunningApCount;
  AcquireSpinLock(Token.SpinLock);
  return Token;
}

// The tokens handed out in this MMI, from the first to the one before the next free.
MM_PROCEDURE_TOKEN* FindTokenInUse(MM_COMPLETION Handle) {
  for (MM_PROCEDURE_TOKEN& Token : gSmmCpuPrivate.TokenPool) {
    if (&Token == gSmmCpuPrivate.NextFreeToken) break;
    CheckSignature(Token);
    if (HandleOf(Token) == Handle) return &Token;
  }
  return nullptr;
}

void WaitUntilIdle(UINTN Slot) {
  AcquireSpinLock(Block(Slot).Busy);
  ReleaseSpinLock(Block(Slot).Busy);
}

EFI_STATUS EFIAPI ProcedureWrapper(void* Argument) {
  const auto* const Wrapper = static_cast<const AP_PROCEDURE_WRAPPER*>(Argument);
  Wrapper->Procedure(Wrapper->Argument);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FlushTlbOnThisProcessor(void*) {
  ReloadCr3();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetNumberOfProcessors(const EFI_MM_MP_PROTOCOL*, UINTN* Count) {
  if (Count == nullptr) return EFI_INVALID_PARAMETER;
  *Count = gSmmCpuPrivate.SmmCoreEntryContext.NumberOfCpus;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DispatchProcedure(const EFI_MM_MP_PROTOCOL*, EFI_AP_PROCEDURE2 Procedure,
                                    UINTN CpuNumber, UINTN TimeoutInMicroseconds,
                                    void* ProcedureArguments, MM_COMPLETION* Token,
                                    EFI_STATUS* CPUStatus) {
  return StartProcedureOnAp(Procedure, CpuNumber, ProcedureArguments, Token, TimeoutInMicroseconds,
                            CPUStatus);
}

EFI_STATUS EFIAPI BroadcastProcedure(const EFI_MM_MP_PROTOCOL*, EFI_AP_PROCEDURE2 Procedure,
                                     UINTN TimeoutInMicroseconds, void* ProcedureArguments,
                                     MM_COMPLETION* Token, EFI_STATUS* CPUStatus) {
  if (TimeoutInMicroseconds != 0 || Procedure == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN Bsp = CurrentCpu();
  const auto IsPresentAp = [&](UINTN Slot) { return Slot != Bsp && IsPresent(Slot); };
  UINTN Count = 0;
  for (UINTN Slot = 0; Slot < mMaxNumberOfCpus; ++Slot) {
    if (!IsPresentAp(Slot)) continue;
    ++Count;
    if (gSmmCpuPrivate.Operation[Slot] == MmCpuOpRemove) return EFI_INVALID_PARAMETER;
    if (!AcquireSpinLockOrFail(Block(Slot).Busy)) return EFI_NOT_READY;
    ReleaseSpinLock(Block(Slot).Busy);
  }
  if (Count == 0) return EFI_NOT_STARTED;

  MM_PROCEDURE_TOKEN* const Taken =
      Token != nullptr ? &TakeToken(static_cast<UINT32>(mMaxNumberOfCpus)) : nullptr;
  if (Token != nullptr) *Token = HandleOf(*Taken);
  for (UINTN Slot = 0; Slot < mMaxNumberOfCpus; ++Slot) {
    if (IsPresentAp(Slot)) AcquireSpinLock(Block(Slot).Busy);
  }
  for (UINTN Slot = 0; Slot < mMaxNumberOfCpus; ++Slot) {
    if (!IsPresentAp(Slot)) {
      if (CPUStatus != nullptr) CPUStatus[Slot] = EFI_NOT_STARTED;
      if (Taken != nullptr) AtomicDecrement32(&Taken->RunningApCount);
      continue;
    }
    MM_CPU_DATA_BLOCK& Target = Block(Slot);
    Target.Procedure = Procedure;
    Target.Parameter = ProcedureArguments;
    Target.Token = Taken;
    Target.Status = CPUStatus != nullptr ? &CPUStatus[Slot] : nullptr;
    if (CPUStatus != nullptr) CPUStatus[Slot] = EFI_NOT_READY;
  }
  for (UINTN Slot = 0; Slot < mMaxNumberOfCpus; ++Slot) {
    if (IsPresentAp(Slot)) ReleaseSemaphore(Block(Slot).Run);
  }
  if (Token == nullptr) {
    for (UINTN Slot = 0; Slot < mMaxNumberOfCpus; ++Slot) {
      if (IsPresentAp(Slot)) WaitUntilIdle(Slot);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetStartupProcedure(const EFI_MM_MP_PROTOCOL*, EFI_AP_PROCEDURE Procedure,
                                      void* ProcedureArguments) {
  if (Procedure == nullptr && ProcedureArguments != nullptr) return EFI_INVALID_PARAMETER;
  if (mSmmMpSyncData == nullptr) return EFI_NOT_READY;
  mSmmMpSyncData->StartupProcedure = Procedure;
  mSmmMpSyncData->StartupArgument = ProcedureArguments;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CheckForProcedure(const EFI_MM_MP_PROTOCOL*, MM_COMPLETION Token) {
  if (Token == nullptr) return EFI_INVALID_PARAMETER;
  MM_PROCEDURE_TOKEN* const Found = FindTokenInUse(Token);
  if (Found == nullptr) return EFI_NOT_FOUND;
  if (!AcquireSpinLockOrFail(Found->SpinLock)) return EFI_NOT_READY;
  ReleaseSpinLock(Found->SpinLock);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WaitForProcedure(const EFI_MM_MP_PROTOCOL* This, MM_COMPLETION Token) {
  for (;;) {
    const EFI_STATUS Status = CheckForProcedure(This, Token);
    if (Status != EFI_NOT_READY) return Status;
    CpuPause();
  }
}

}  // namespace

constinit const EFI_MM_MP_PROTOCOL mSmmMp{
    .Revision = 0,
    .Attributes = 0,
    .GetNumberOfProcessors = GetNumberOfProcessors,
    .DispatchProcedure = DispatchProcedure,
    .BroadcastProcedure = BroadcastProcedure,
    .SetStartupProcedure = SetStartupProcedure,
    .CheckForProcedure = CheckForProcedure,
    .WaitForProcedure = WaitForProcedure,
};

// The CPU service protocol.
EFI_STATUS EFIAPI GetProcessorInfo(const EFI_SMM_CPU_SERVICE_PROTOCOL*, UINTN ProcessorNumber,
                                   EFI_PROCESSOR_INFORMATION* Buffer) {
  if (ProcessorNumber >= mMaxNumberOfCpus || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (!IsSlotFilled(ProcessorNumber)) return EFI_NOT_FOUND;
  *Buffer = gSmmCpuPrivate.ProcessorInfo[ProcessorNumber];
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SwitchBsp(const EFI_SMM_CPU_SERVICE_PROTOCOL*, UINTN ProcessorNumber) {
  if (ProcessorNumber >= mMaxNumberOfCpus) return EFI_INVALID_PARAMETER;
  if (!IsSlotFilled(ProcessorNumber)) return EFI_NOT_FOUND;
  if (gSmmCpuPrivate.Operation[ProcessorNumber] != MmCpuOpNone ||
      gMmst->CurrentlyExecutingCpu == ProcessorNumber) {
    return EFI_UNSUPPORTED;
  }
  gSmmCpuPrivate.Operation[ProcessorNumber] = MmCpuOpSwitchBsp;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AddProcessor(const EFI_SMM_CPU_SERVICE_PROTOCOL*, UINT64 ProcessorId,
                               UINTN* ProcessorNumber) {
  if (ProcessorNumber == nullptr || ProcessorId == INVALID_APIC_ID) return EFI_INVALID_PARAMETER;
  for (UINTN Slot = 0; Slot < mMaxNumberOfCpus; ++Slot) {
    if (gSmmCpuPrivate.ProcessorInfo[Slot].ProcessorId == ProcessorId) return EFI_ALREADY_STARTED;
  }
  for (UINTN Slot = 0; Slot < mMaxNumberOfCpus; ++Slot) {
    if (mCpuHotPlugData.ApicId[Slot] != ProcessorId || IsSlotFilled(Slot)) continue;
    EFI_PROCESSOR_INFORMATION& Info = gSmmCpuPrivate.ProcessorInfo[Slot];
    Info.ProcessorId = ProcessorId;
    Info.StatusFlag = 0;
    Info.Location = {};
    if ((Cpuid(CPUID_VERSION_INFO).Edx & Bit(28)) != 0) {
      SplitApicIdLocation(static_cast<UINT32>(ProcessorId), &Info.Location.Package,
                          &Info.Location.Core, &Info.Location.Thread);
    }
    *ProcessorNumber = Slot;
    gSmmCpuPrivate.Operation[Slot] = MmCpuOpAdd;
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI RemoveProcessor(const EFI_SMM_CPU_SERVICE_PROTOCOL*, UINTN ProcessorNumber) {
  if (ProcessorNumber >= mMaxNumberOfCpus || !IsSlotFilled(ProcessorNumber)) {
    return EFI_INVALID_PARAMETER;
  }
  if (CurrentCpu() == ProcessorNumber || gSmmCpuPrivate.Operation[ProcessorNumber] != MmCpuOpNone) {
    return EFI_UNSUPPORTED;
  }
  gSmmCpuPrivate.ProcessorInfo[ProcessorNumber].ProcessorId = INVALID_APIC_ID;
  mCpuHotPlugData.ApicId[ProcessorNumber] = INVALID_APIC_ID;
  gSmmCpuPrivate.Operation[ProcessorNumber] = MmCpuOpRemove;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WhoAmI(const EFI_SMM_CPU_SERVICE_PROTOCOL*, UINTN* ProcessorNumber) {
  if (ProcessorNumber == nullptr) return EFI_INVALID_PARAMETER;
  *ProcessorNumber = GetCpuIndex();
  return EFI_SUCCESS;
}

UINTN GetCpuIndex() {
  const UINT32 ApicId = ReadApicId();
  for (UINTN Slot = 0; Slot < mMaxNumberOfCpus; ++Slot) {
    if (gSmmCpuPrivate.ProcessorInfo[Slot].ProcessorId == ApicId) return Slot;
  }
  ASSERT_UNREACHABLE();
  return 0;
}

namespace {

// The checks of a dispatch, in their order.
EFI_STATUS CheckTarget(UINTN CpuIndex, UINTN TimeoutInMicroseconds, bool HasProcedure) {
  const auto& Context = gSmmCpuPrivate.SmmCoreEntryContext;
  if (CpuIndex >= Context.NumberOfCpus) {
    WriteDebugMessage(DEBUG_ERROR,
                      "CpuIndex(%d) >= gSmmCpuPrivate->SmmCoreEntryContext.NumberOfCpus(%d)\n",
                      CpuIndex, Context.NumberOfCpus);
    return EFI_INVALID_PARAMETER;
  }
  if (CpuIndex == Context.CurrentlyExecutingCpu) {
    WriteDebugMessage(DEBUG_ERROR,
                      "CpuIndex(%d) == gSmmCpuPrivate->SmmCoreEntryContext.CurrentlyExecutingCpu\n",
                      CpuIndex);
    return EFI_INVALID_PARAMETER;
  }
  if (!IsSlotFilled(CpuIndex)) return EFI_INVALID_PARAMETER;
  if (!IsPresent(CpuIndex)) {
    if (mSmmMpSyncData->SyncMode == kMmSyncModeTraditional) {
      WriteDebugMessage(DEBUG_ERROR, "!mSmmMpSyncData->CpuData[%d].Present\n", CpuIndex);
    }
    return EFI_INVALID_PARAMETER;
  }
  if (gSmmCpuPrivate.Operation[CpuIndex] == MmCpuOpRemove) return EFI_INVALID_PARAMETER;
  if (TimeoutInMicroseconds != 0) return EFI_INVALID_PARAMETER;  // No time-out support.
  return HasProcedure ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// Hands the procedure to the processor, whose Busy lock the caller holds, and starts it.
void Assign(UINTN CpuIndex, EFI_AP_PROCEDURE2 Procedure, void* ProcArguments, MM_COMPLETION* Token,
            EFI_STATUS* CpuStatus) {
  MM_CPU_DATA_BLOCK& Target = Block(CpuIndex);
  Target.Procedure = Procedure;
  Target.Parameter = ProcArguments;
  if (Token != nullptr) {
    MM_PROCEDURE_TOKEN& Taken = TakeToken(1);
    Target.Token = &Taken;
    *Token = HandleOf(Taken);
  }
  Target.Status = CpuStatus;
  if (CpuStatus != nullptr) *CpuStatus = EFI_NOT_READY;
  ReleaseSemaphore(Target.Run);
}

}  // namespace

EFI_STATUS StartProcedureOnAp(EFI_AP_PROCEDURE2 Procedure, UINTN CpuIndex, void* ProcArguments,
                              MM_COMPLETION* Token, UINTN TimeoutInMicroseconds,
                              EFI_STATUS* CpuStatus) {
  RETURN_IF_ERROR(CheckTarget(CpuIndex, TimeoutInMicroseconds, Procedure != nullptr));
  AcquireSpinLock(Block(CpuIndex).Busy);
  Assign(CpuIndex, Procedure, ProcArguments, Token, CpuStatus);
  if (Token == nullptr) WaitUntilIdle(CpuIndex);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MmStartupThisAp(EFI_AP_PROCEDURE Procedure, UINTN CpuIndex, void* ProcArguments) {
  RETURN_IF_ERROR(CheckTarget(CpuIndex, 0, Procedure != nullptr));
  // The wrapper is the AP's until it has run its last procedure, which it has once its Busy lock
  // can be taken.
  AcquireSpinLock(Block(CpuIndex).Busy);
  gSmmCpuPrivate.ApWrapperFunc[CpuIndex] = {Procedure, ProcArguments};
  MM_COMPLETION Token = nullptr;
  Assign(CpuIndex, ProcedureWrapper, &gSmmCpuPrivate.ApWrapperFunc[CpuIndex], &Token, nullptr);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterSmmEntry(const EFI_MM_CONFIGURATION_PROTOCOL*,
                                   EFI_MM_ENTRY_POINT SmmEntryPoint) {
  gSmmCpuPrivate.MmCoreEntry = SmmEntryPoint;
  return EFI_SUCCESS;
}

void InitializeTokenPool() {
  AddTokenChunk();
  gSmmCpuPrivate.NextFreeToken = gSmmCpuPrivate.TokenPool.First();
}

void FreeAllTokens() { gSmmCpuPrivate.NextFreeToken = gSmmCpuPrivate.TokenPool.First(); }

void FlushTlbOnAllProcessors() {
  ReloadCr3();
  for (UINTN Slot = 0; Slot < gMmst->NumberOfCpus; ++Slot) {
    if (Slot != CurrentCpu()) {
      StartProcedureOnAp(FlushTlbOnThisProcessor, Slot, nullptr, nullptr, 0, nullptr);
    }
  }
}
