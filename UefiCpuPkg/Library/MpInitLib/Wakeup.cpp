// How the boot processor wakes the others: the borrowed page below 1 MiB, the exchange record, the
// INIT and start-up IPIs, and the waits for the processors' answers.
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MemoryLib.h>
#include <Library/TimerLib.h>
#include <Register/Cpuid.h>
#include <Register/Msr.h>

#include "MpContext.h"

namespace {

constexpr UINT64 kLowMemoryEnd = 1_MiB;
constexpr UINTN kMicrosecondsPerSecond = 1'000'000;
constexpr UINT32 kCountingTimeLimit = 50'000;
constexpr UINT32 kNoTimeLimit = UINT32_MAX;

// GDT descriptors: a code segment, and one of 64-bit code.
constexpr UINT64 kDescriptorCode = Bit(43) | Bit(44);
constexpr UINT64 kDescriptorLongMode = Bit(53);

constexpr UINT64 kSevEsJumpTable = 0x80B000;
constexpr UINT8 kFarJumpThroughCs[] = {0x2E, 0xFF, 0x2E, 0x08, 0xB0};  // jmp far cs:[0xB008]
constexpr UINT64 kSevEsJumpTarget = kSevEsJumpTable + 8;

bool Overlaps(UINT64 Start, UINT64 End, UINT64 OtherStart, UINT64 OtherEnd) {
  return Start < OtherEnd && OtherStart < End;
}

bool OverlapsAllocation(UINT64 Start, UINT64 End) {
  for (const EFI_HOB_MEMORY_ALLOCATION& Allocation : Hobs<EFI_HOB_MEMORY_ALLOCATION>{}) {
    const UINT64 Base = Allocation.AllocDescriptor.MemoryBaseAddress;
    if (Overlaps(Start, End, Base, Base + Allocation.AllocDescriptor.MemoryLength)) return true;
  }
  return false;
}

UINT64 HighestFreeRange(const EFI_HOB_RESOURCE_DESCRIPTOR& Resource, UINTN Size) {
  UINT64 End = std::min(Resource.PhysicalStart + Resource.ResourceLength, kLowMemoryEnd);
  while (End > Size) {
    const UINT64 Candidate = AlignDown(End - Size, EFI_PAGE_SIZE);
    if (Candidate < Resource.PhysicalStart) break;
    if (!OverlapsAllocation(Candidate, End)) return Candidate;
    End -= Size;
  }
  return kNoWakeupBuffer;
}

// The first code segment that is not one of 64-bit code.
UINT16 FindProtectedModeSelector(const DESCRIPTOR_REGISTER& Gdtr) {
  const auto* const Descriptors = ToPointer<const UINT64>(Gdtr.Base);
  const UINTN Count = (Gdtr.Limit + 1U) / sizeof(UINT64);
  for (UINTN Index = 1; Index < Count; ++Index) {
    const UINT64 Descriptor = Descriptors[Index];
    if ((Descriptor & kDescriptorCode) == kDescriptorCode &&
        (Descriptor & kDescriptorLongMode) == 0) {
      return static_cast<UINT16>(Index * sizeof(UINT64));
    }
  }
  ASSERT_TEXT(false, "Index != GdtEntryCount");
  return 0;
}

bool NoExecuteEnabled() {
  return (ReadCr0() & CR0_PG) != 0 &&
         (Cpuid(CPUID_EXTENDED_FEATURES).Edx & kCpuidEdxNoExecute) != 0 &&
         (ReadMsr(MSR_IA32_EFER) & kEferNoExecuteEnable) != 0;
}

void FillExchange(MP_CONTEXT& Context) {
  const UINT64 Base = Context.WakeupBuffer;
  const DESCRIPTOR_REGISTER Gdtr = StoreGdtRegister();
  const auto ProtectedModeEntry = static_cast<UINT32>(Base + kProtectedModeEntryOffset);
  *Context.Exchange = {
      .SpinLock = 0,
      .StackBase = Context.StackArea,
      .StackSlotSize = Context.StackSlotSize,
      .ApEntryFunction = ToAddress(&ApMainProcedure),
      .Gdtr = Gdtr,
      .Idtr = StoreIdtRegister(),
      .WakeupBufferBase = Base,
      .LongModeEntryOffset = kLongModeEntryOffset,
      .NextApIndex = 0,
      .CodeSelector = ReadCodeSegment(),
      .DataSelector = ReadDataSegment(),
      .NxEnable = NoExecuteEnabled(),
      .PageTableRoot = ReadCr3(),
      .InitFlag = Context.InitFlag,
      .CpuInfoTable = Context.CpuInfoInHob,
      .ApsExecuting = 0,
      .MpData = ToAddress(&Context),
      .FpuInitFunction = ToAddress(&InitializeApFpu),
      .ProtectedModeEntry = ProtectedModeEntry,
      .ProtectedModeSelector = FindProtectedModeSelector(Gdtr),
      .LongModeEntry = static_cast<UINT32>(kLongModeEntryOffset - kProtectedModeEntryOffset +
                                           ProtectedModeEntry),
      .LongModeSelector = ReadCodeSegment(),
      .Use5LevelPaging = (ReadCr4() & CR4_LA57) != 0,
      .SevEsActive = Context.SevEsActive,
      .GhcbArea = Context.GhcbBase,
  };
  WriteDebugMessage(DEBUG_INFO, "%a: 5-Level Paging = %d\n", "ApStartupPei",
                    Context.Exchange->Use5LevelPaging);
}

void SaveBspTimer(MP_CONTEXT& Context) {
  const ApicTimerState Timer = ReadApicTimerState();
  Context.TimerDivisor = Timer.Divisor;
  Context.TimerVector = Timer.Vector;
  Context.TimerPeriodic = Timer.Periodic;
  Context.TimerCount = Timer.CurrentCount;
  Context.TimerEnabled = !Timer.Masked;
}

// The page is never allocated: what it holds is saved here and put back after the wake-up.
void PrepareWakeupBuffer(MP_CONTEXT& Context) {
  if (Context.WakeupBuffer == kNoWakeupBuffer) {
    const UINTN Size = AlignUp(Context.BackupBufferSize, EFI_PAGE_SIZE);
    Context.WakeupBuffer = ChooseWakeupBuffer(Size);
    if (Context.WakeupBuffer != kNoWakeupBuffer) {
      WriteDebugMessage(DEBUG_INFO, "WakeupBufferStart = %x, WakeupBufferSize = %x\n",
                        Context.WakeupBuffer, Size);
    }
    Context.Exchange = AtPhysical<AP_WAKEUP_EXCHANGE>(Context.WakeupBuffer + kExchangeOffset);
    Context.SevEsResetStackTop = Context.WakeupBuffer + Context.BackupBufferSize;
    Context.WakeupBufferHigh = 0;
  }
  // Copying from all ones would fault before the start-up assertions could say why.
  ASSERT(Context.WakeupBuffer < kLowMemoryEnd);
  void* const Buffer = AtPhysical(Context.WakeupBuffer);
  CopyMem(ToPointer(Context.BackupBuffer), Buffer, Context.BackupBufferSize);
  CopyMem(Buffer, ApStartupCode, kExchangeOffset);
  Context.SevEsApBuffer = 0;
  FillExchange(Context);
  SaveBspTimer(Context);
}

void SetSevEsJumpTable(UINT64 WakeupBufferBase) {
  CopyMem(AtPhysical(kSevEsJumpTable), kFarJumpThroughCs, sizeof kFarJumpThroughCs);
  auto* const Target = AtPhysical<UINT16>(kSevEsJumpTarget);
  Target[0] = 0;
  Target[1] = static_cast<UINT16>(WakeupBufferBase >> 4);
}

void WaitForAcknowledgement(const CPU_AP_ENTRY& Slot) {
  while (*Slot.StartSignal != 0) CpuPause();
}

UINT64 ApsExecuting(const MP_CONTEXT& Context) {
  return __atomic_load_n(
      AtOffset<UINT64>(Context.Exchange, offsetof(AP_WAKEUP_EXCHANGE, ApsExecuting)),
      __ATOMIC_SEQ_CST);
}

void WaitForCounting(MP_CONTEXT& Context) {
  if (Context.BootCpuCount != 0) {
    TimedWaitForApFinish(Context, Context.BootCpuCount - 1, kNoTimeLimit);
    return;
  }
  TimedWaitForApFinish(Context, Context.PossibleCpuCount - 1, kCountingTimeLimit);
  while (ApsExecuting(Context) != 0) CpuPause();
}

void Request(MP_CONTEXT& Context, CPU_AP_ENTRY& Slot, EFI_AP_PROCEDURE Procedure, void* Argument) {
  Slot.ApFunction = Procedure;
  Slot.ApFunctionArgument = Argument;
  SetApState(Slot, ApReady);
  if (Context.InitFlag != ApInitConfig) *Slot.StartSignal = kApStartSignal;
}

void BroadcastWakeup(MP_CONTEXT& Context, bool Prepared, EFI_AP_PROCEDURE Procedure, void* Argument,
                     bool WakeDisabledAps) {
  bool Skipped = false;
  for (UINTN Number = 0; Number < Context.CpuCount; ++Number) {
    if (Number == Context.BspNumber) continue;
    CPU_AP_ENTRY& Slot = Context.Slot(Number);
    if (!WakeDisabledAps && GetApState(Slot) == ApDisabled) {
      Skipped = true;
      continue;
    }
    Request(Context, Slot, Procedure, Argument);
  }
  const auto Woken = [&](UINTN Number) {
    return Number != Context.BspNumber &&
           (WakeDisabledAps || GetApState(Context.Slot(Number)) != ApDisabled);
  };

  if (Prepared) {
    if (Context.SevEsActive) SetSevEsJumpTable(Context.WakeupBuffer);
    const auto Start = static_cast<UINT32>(Context.WakeupBuffer);
    // A broadcast INIT would reach a skipped processor too, and start it on a page that is about
    // to be given back; so the others are woken one by one.
    if (!Skipped) {
      BroadcastInitStartupSequence(Start);
    } else {
      for (UINTN Number = 0; Number < Context.CpuCount; ++Number) {
        if (Woken(Number)) SendInitStartupSequence(Context.CpuInfo()[Number].ApicId, Start);
      }
    }
  }

  if (Context.InitFlag == ApInitConfig) {
    WaitForCounting(Context);
    return;
  }
  for (UINTN Number = 0; Number < Context.CpuCount; ++Number) {
    if (Woken(Number)) WaitForAcknowledgement(Context.Slot(Number));
  }
}

void WakeOne(MP_CONTEXT& Context, bool Prepared, UINTN Number, EFI_AP_PROCEDURE Procedure,
             void* Argument) {
  CPU_AP_ENTRY& Slot = Context.Slot(Number);
  ASSERT_TEXT(Context.InitFlag != ApInitConfig, "CpuMpData->InitFlag != ApInitConfig");
  Request(Context, Slot, Procedure, Argument);
  if (Prepared) {
    if (Context.SevEsActive) SetSevEsJumpTable(Context.WakeupBuffer);
    SendInitStartupSequence(Context.CpuInfo()[Number].ApicId,
                            static_cast<UINT32>(Context.WakeupBuffer));
  }
  WaitForAcknowledgement(Slot);
}

}  // namespace

UINT64 ChooseWakeupBuffer(UINTN Size) {
  for (const EFI_HOB_RESOURCE_DESCRIPTOR& Resource : Hobs<EFI_HOB_RESOURCE_DESCRIPTOR>{}) {
    if (Resource.ResourceType != EFI_RESOURCE_SYSTEM_MEMORY ||
        Resource.PhysicalStart >= kLowMemoryEnd ||
        (Resource.ResourceAttribute & kResourceProtected) != 0) {
      continue;
    }
    const UINT64 Found = HighestFreeRange(Resource, Size);
    if (Found != kNoWakeupBuffer) return Found;
  }
  return kNoWakeupBuffer;
}

void WakeApplicationProcessors(MP_CONTEXT& Context, bool Broadcast, UINTN ProcessorNumber,
                               EFI_AP_PROCEDURE Procedure, void* Argument, bool WakeDisabledAps) {
  Context.FinishedCount = 0;
  const bool Prepared = Context.WakeByInitSipiSipi || Context.InitFlag != ApInitComplete;
  if (Prepared) PrepareWakeupBuffer(Context);

  if (Broadcast) {
    BroadcastWakeup(Context, Prepared, Procedure, Argument, WakeDisabledAps);
  } else {
    WakeOne(Context, Prepared, ProcessorNumber, Procedure, Argument);
  }

  if (Prepared && !Context.SevEsActive) {
    CopyMem(AtPhysical(Context.WakeupBuffer), ToPointer(Context.BackupBuffer),
            Context.BackupBufferSize);
  }
  Context.WakeByInitSipiSipi = Context.ApLoopMode == kApLoopHalt;
}

void TimedWaitForApFinish(MP_CONTEXT& Context, UINT32 FinishedApLimit,
                          UINT32 TimeLimitMicroseconds) {
  Context.TotalTime = 0;
  Context.ExpectedTime = CalculateTimeout(TimeLimitMicroseconds, Context.CurrentTime);
  while (Context.FinishedCount < FinishedApLimit &&
         !CheckTimeout(Context.CurrentTime, Context.TotalTime, Context.ExpectedTime)) {
    CpuPause();
  }
  if (Context.FinishedCount >= FinishedApLimit) {
    WriteDebugMessage(DEBUG_VERBOSE, "%a: reached FinishedApLimit=%u in %Lu microseconds\n",
                      "TimedWaitForApFinish", FinishedApLimit,
                      Context.TotalTime * kMicrosecondsPerSecond / kPmTimerFrequency);
  }
}

void ResetProcessorToIdle(MP_CONTEXT& Context, UINTN Number) {
  Context.InitFlag = ApInitResync;
  WakeApplicationProcessors(Context, false, Number, nullptr, nullptr, true);
  while (Context.FinishedCount == 0) CpuPause();
  Context.InitFlag = ApInitComplete;
  SetApState(Context.Slot(Number), ApIdle);
}

UINT64 CalculateTimeout(UINTN Microseconds, UINT64& CurrentTime) {
  CurrentTime = ReadAcpiPmTimer();
  if (Microseconds == 0) return 0;
  if (UINT64_MAX / Microseconds > kPmTimerFrequency - 1) {
    return Microseconds * kPmTimerFrequency / kMicrosecondsPerSecond;
  }
  const UINT64 Seconds = Microseconds / kMicrosecondsPerSecond;
  ASSERT(Seconds <= UINT64_MAX / kPmTimerFrequency);
  return Seconds * kPmTimerFrequency;
}

bool CheckTimeout(UINT64& CurrentTime, UINT64& TotalTime, UINT64 Timeout) {
  if (Timeout == 0) return false;
  const UINT64 Now = ReadAcpiPmTimer();
  // The counter has 24 bits.
  TotalTime += (Now - CurrentTime) & kPmTimerMask;
  CurrentTime = Now;
  return TotalTime > Timeout;
}
