// The MP services that the PPIs offer, on the context that MpInitLibInitialize left.
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MpInitLib.h>
#include <Register/Cpuid.h>
#include <Register/Msr.h>

#include "MpContext.h"

namespace {

constexpr UINTN kProcessorIndexMask = 0xFFFFFF;
constexpr UINT32 kHealthBit = Bit(2);
constexpr UINT32 CPUID_V2_EXTENDED_TOPOLOGY = 0x1F;
constexpr UINT32 kLevelShiftMask = 0x1F;

enum TopologyLevel : UINT32 { LevelNone, LevelSmt, LevelCore, LevelModule, LevelTile, LevelDie };

bool CallerIsBsp(const MP_CONTEXT& Context) {
  UINTN Number = 0;
  return GetProcessorNumberByApicId(Context, Number) == EFI_SUCCESS && Number == Context.BspNumber;
}

// Package, module, tile, die, core and thread from the levels of CPUID leaf 0x1F.
EFI_CPU_PHYSICAL_LOCATION2 SplitApicIdLocation2(UINT32 ApicId) {
  UINT32 Shifts[LevelDie + 1] = {};
  for (UINT32 SubLeaf = 0;; ++SubLeaf) {
    const CPUID_RESULT Level = Cpuid(CPUID_V2_EXTENDED_TOPOLOGY, SubLeaf);
    const UINT32 Type = Level.Ecx >> 8 & 0xFF;
    if (Type == LevelNone) break;
    ASSERT(SubLeaf != 0 || Type == LevelSmt);
    if (Type <= LevelDie) Shifts[Type] = Level.Eax & kLevelShiftMask;
  }
  // A level that is missing has no bits of its own.
  for (UINT32 Type = LevelCore; Type <= LevelDie; ++Type) {
    Shifts[Type] = std::max(Shifts[Type], Shifts[Type - 1]);
  }
  const auto Field = [ApicId](UINT32 Low, UINT32 High) {
    return static_cast<UINT32>((ApicId & (Bit(High) - 1)) >> Low);
  };
  return {.Package = ApicId >> Shifts[LevelDie],
          .Module = Field(Shifts[LevelCore], Shifts[LevelModule]),
          .Tile = Field(Shifts[LevelModule], Shifts[LevelTile]),
          .Die = Field(Shifts[LevelTile], Shifts[LevelDie]),
          .Core = Field(Shifts[LevelSmt], Shifts[LevelCore]),
          .Thread = Field(0, Shifts[LevelSmt])};
}

EFI_CPU_PHYSICAL_LOCATION2 ExtendedLocation(UINT32 ApicId, const EFI_CPU_PHYSICAL_LOCATION& Plain) {
  if (Cpuid(CPUID_SIGNATURE).Eax >= CPUID_V2_EXTENDED_TOPOLOGY) return SplitApicIdLocation2(ApicId);
  return {.Package = Plain.Package, .Core = Plain.Core, .Thread = Plain.Thread};
}

UINTN LowestWaitingAp(const MP_CONTEXT& Context) {
  for (UINTN Number = 0; Number < Context.CpuCount; ++Number) {
    if (Context.Slot(Number).Waiting) return Number;
  }
  return Context.CpuCount;
}

// Every Waiting AP found finished is counted off; the next single-threaded one is then woken.
void CollectFinishedAps(MP_CONTEXT& Context) {
  for (UINTN Number = 0; Number < Context.CpuCount; ++Number) {
    CPU_AP_ENTRY& Slot = Context.Slot(Number);
    if (!Slot.Waiting || GetApState(Slot) != ApFinished) continue;
    --Context.RunningCount;
    Slot.Waiting = false;
    SetApState(Slot, ApIdle);
    if (Context.SingleThread && Context.RunningCount != 0) {
      WakeApplicationProcessors(Context, false, LowestWaitingAp(Context), Context.Procedure,
                                Context.ProcedureArgument, false);
    }
  }
}

void ResetWaitingAps(MP_CONTEXT& Context) {
  for (UINTN Number = 0; Number < Context.CpuCount; ++Number) {
    CPU_AP_ENTRY& Slot = Context.Slot(Number);
    if (!Slot.Waiting) continue;
    ResetProcessorToIdle(Context, Number);
    Slot.Waiting = false;
  }
}

struct SavedInterruptState {
  UINT32 TimerEntry;
  bool Interrupts;
};

void RestoreInterruptsAndTimer(const SavedInterruptState& Saved) {
  WriteLocalApicReg(XAPIC_LVT_TIMER_OFFSET, Saved.TimerEntry);
  RestoreInterruptState(Saved.Interrupts);
}

EFI_STATUS CheckSwitchTarget(const MP_CONTEXT& Context, UINTN ProcessorNumber) {
  if (!CallerIsBsp(Context)) return EFI_DEVICE_ERROR;
  if (ProcessorNumber >= Context.CpuCount) return EFI_NOT_FOUND;
  CPU_AP_ENTRY& Target = Context.Slot(ProcessorNumber);
  const CPU_STATE State = GetApState(Target);
  if (State == ApDisabled || ProcessorNumber == Context.BspNumber) return EFI_INVALID_PARAMETER;
  if (State == ApBusy) return EFI_NOT_READY;
  return EFI_SUCCESS;
}

// Run on the processor that becomes the boot processor.
void EFIAPI FutureBspProc(void* Argument) {
  MP_CONTEXT& Context = *static_cast<MP_CONTEXT*>(Argument);
  ExchangeProcessorRole(&Context.ApRole, &Context.BspRole);
}

}  // namespace

EFI_STATUS MpInitWhoAmI(UINTN* ProcessorNumber) {
  if (ProcessorNumber == nullptr) return EFI_INVALID_PARAMETER;
  return GetProcessorNumberByApicId(GetMpContext(), *ProcessorNumber);
}

EFI_STATUS MpGetNumberOfProcessors(UINTN* NumberOfProcessors, UINTN* NumberOfEnabledProcessors) {
  if (NumberOfProcessors == nullptr && NumberOfEnabledProcessors == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  MP_CONTEXT& Context = GetMpContext();
  if (!CallerIsBsp(Context)) return EFI_DEVICE_ERROR;
  UINTN Enabled = 0;
  for (UINTN Number = 0; Number < Context.CpuCount; ++Number) {
    Enabled += GetApState(Context.Slot(Number)) != ApDisabled;
  }
  if (NumberOfProcessors != nullptr) *NumberOfProcessors = Context.CpuCount;
  if (NumberOfEnabledProcessors != nullptr) *NumberOfEnabledProcessors = Enabled;
  return EFI_SUCCESS;
}

EFI_STATUS MpGetProcessorInfo(UINTN ProcessorNumber, EFI_PROCESSOR_INFORMATION* Buffer,
                              UINT32* HealthData) {
  MP_CONTEXT& Context = GetMpContext();
  if (!CallerIsBsp(Context)) return EFI_DEVICE_ERROR;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN Index = ProcessorNumber & kProcessorIndexMask;
  if (Index >= Context.CpuCount) return EFI_NOT_FOUND;

  const CPU_INFO_IN_HOB Info = Context.CpuInfo()[Index];
  CPU_AP_ENTRY& Slot = Context.Slot(Index);
  Buffer->ProcessorId = Info.ApicId;
  Buffer->StatusFlag = 0;
  if (Index == Context.BspNumber) Buffer->StatusFlag |= PROCESSOR_AS_BSP_BIT;
  if (GetApState(Slot) != ApDisabled) Buffer->StatusFlag |= PROCESSOR_ENABLED_BIT;
  if (Slot.CpuHealthy) Buffer->StatusFlag |= PROCESSOR_HEALTH_STATUS_BIT;
  EFI_CPU_PHYSICAL_LOCATION& Location = Buffer->Location;
  SplitApicIdLocation(Info.ApicId, &Location.Package, &Location.Core, &Location.Thread);
  if ((ProcessorNumber & CPU_V2_EXTENDED_TOPOLOGY) != 0) {
    Buffer->ExtendedInformation.Location2 = ExtendedLocation(Info.ApicId, Location);
  }
  if (HealthData != nullptr) *HealthData = Info.Health;
  return EFI_SUCCESS;
}

EFI_STATUS MpStartupAllCpus(EFI_AP_PROCEDURE Procedure, bool SingleThread, bool ExcludeBsp,
                            UINTN TimeoutInMicroseconds, void* Argument) {
  MP_CONTEXT& Context = GetMpContext();
  if (Context.CpuCount == 1 && ExcludeBsp) return EFI_NOT_STARTED;
  if (Procedure == nullptr) return EFI_INVALID_PARAMETER;
  if (!CallerIsBsp(Context)) return EFI_DEVICE_ERROR;

  bool AnyEnabled = false;
  for (UINTN Number = 0; Number < Context.CpuCount; ++Number) {
    if (Number == Context.BspNumber) continue;
    const CPU_STATE State = GetApState(Context.Slot(Number));
    if (State != ApDisabled && State != ApIdle) return EFI_NOT_READY;
    AnyEnabled |= State != ApDisabled;
  }
  if (!AnyEnabled && ExcludeBsp) return EFI_NOT_STARTED;

  Context.RunningCount = 0;
  for (UINTN Number = 0; Number < Context.CpuCount; ++Number) {
    CPU_AP_ENTRY& Slot = Context.Slot(Number);
    Slot.Waiting = Number != Context.BspNumber && GetApState(Slot) == ApIdle;
    Context.RunningCount += Slot.Waiting;
  }
  Context.Procedure = Procedure;
  Context.ProcedureArgument = Argument;
  Context.SingleThread = SingleThread;
  Context.FinishedCount = 0;
  Context.TotalTime = 0;
  Context.ExpectedTime = CalculateTimeout(TimeoutInMicroseconds, Context.CurrentTime);

  if (Context.RunningCount != 0) {
    if (SingleThread) {
      WakeApplicationProcessors(Context, false, LowestWaitingAp(Context), Procedure, Argument,
                                false);
    } else {
      WakeApplicationProcessors(Context, true, 0, Procedure, Argument, false);
    }
  }
  if (!ExcludeBsp) Procedure(Argument);

  for (;;) {
    CollectFinishedAps(Context);
    if (Context.RunningCount == 0) return EFI_SUCCESS;
    if (CheckTimeout(Context.CurrentTime, Context.TotalTime, Context.ExpectedTime)) {
      ResetWaitingAps(Context);
      return EFI_TIMEOUT;
    }
    // Under emulation on one host thread, the processors run only while this one pauses.
    CpuPause();
  }
}

EFI_STATUS MpStartupThisAp(EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber,
                           UINTN TimeoutInMicroseconds, void* Argument) {
  MP_CONTEXT& Context = GetMpContext();
  if (!CallerIsBsp(Context)) return EFI_DEVICE_ERROR;
  if (ProcessorNumber >= Context.CpuCount) return EFI_NOT_FOUND;
  CPU_AP_ENTRY& Slot = Context.Slot(ProcessorNumber);
  if (Procedure == nullptr || ProcessorNumber == Context.BspNumber ||
      GetApState(Slot) == ApDisabled) {
    return EFI_INVALID_PARAMETER;
  }

  Slot.TotalTime = 0;
  Slot.ExpectedTime = CalculateTimeout(TimeoutInMicroseconds, Slot.CurrentTime);
  WakeApplicationProcessors(Context, false, ProcessorNumber, Procedure, Argument, false);
  for (;;) {
    if (GetApState(Slot) == ApFinished) {
      SetApState(Slot, ApIdle);
      return EFI_SUCCESS;
    }
    if (CheckTimeout(Slot.CurrentTime, Slot.TotalTime, Slot.ExpectedTime)) {
      ResetProcessorToIdle(Context, ProcessorNumber);
      return EFI_TIMEOUT;
    }
    CpuPause();
  }
}

EFI_STATUS MpSwitchBsp(UINTN ProcessorNumber, bool EnableOldBsp) {
  MP_CONTEXT& Context = GetMpContext();
  // Refused before anything is masked, so that a refusal leaves the interrupt lines alone.
  RETURN_IF_ERROR(CheckSwitchTarget(Context, ProcessorNumber));

  const SavedInterruptState Saved{.TimerEntry = ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET),
                                  .Interrupts = DisableInterruptsSaveState()};
  MaskApicTimer();
  MaskApicLintEntries();

  const UINTN OldBspNumber = Context.BspNumber;
  Context.BspRole.State = 0;
  Context.ApRole.State = 0;
  Context.SwitchBspFlag = true;
  Context.NewBspNumber = ProcessorNumber;
  WriteMsr(MSR_IA32_APIC_BASE, ReadMsr(MSR_IA32_APIC_BASE) & ~kApicBaseBsp);
  WakeApplicationProcessors(Context, false, ProcessorNumber, FutureBspProc, &Context, false);
  ExchangeProcessorRole(&Context.BspRole, &Context.ApRole);

  // From here on this is the new boot processor.
  WriteMsr(MSR_IA32_APIC_BASE, ReadMsr(MSR_IA32_APIC_BASE) | kApicBaseBsp);
  EnableApicVirtualWire();
  CPU_AP_ENTRY& OldBsp = Context.Slot(OldBspNumber);
  while (GetApState(OldBsp) != ApFinished) CpuPause();
  Context.SwitchBspFlag = false;
  SetApState(OldBsp, EnableOldBsp ? ApIdle : ApDisabled);
  Context.BspNumber = static_cast<UINT32>(ProcessorNumber);
  RestoreInterruptsAndTimer(Saved);
  return EFI_SUCCESS;
}

EFI_STATUS MpEnableDisableAp(UINTN ProcessorNumber, bool EnableAp, const UINT32* HealthFlag) {
  MP_CONTEXT& Context = GetMpContext();
  if (!CallerIsBsp(Context)) return EFI_DEVICE_ERROR;
  if (ProcessorNumber == Context.BspNumber) return EFI_INVALID_PARAMETER;
  if (ProcessorNumber >= Context.CpuCount) return EFI_NOT_FOUND;
  if (EnableAp) {
    ResetProcessorToIdle(Context, ProcessorNumber);
  } else {
    SetApState(Context.Slot(ProcessorNumber), ApDisabled);
  }
  if (HealthFlag != nullptr)
    Context.Slot(ProcessorNumber).CpuHealthy = (*HealthFlag & kHealthBit) != 0;
  return EFI_SUCCESS;
}
