// What every application processor does after the start-up code: take its slot, run the request
// it was woken for, save its state and halt until the next INIT.
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MpInitLib.h>
#include <Register/Cpuid.h>
#include <Register/Microcode.h>
#include <Register/Msr.h>

#include "MpContext.h"

namespace {

constexpr UINTN kPlatformIdShift = 50;
constexpr UINT64 kPlatformIdMask = 7;

// The start-up code pushed the self-test result just below the stack's top.
constexpr UINTN kBistBelowTop = 8;

// The boot processor's interrupt lines stay its own; the timer settings are copied, then masked.
void ProgramLocalApic(const MP_CONTEXT& Context) {
  EnableApicVirtualWire();
  MaskApicLintEntries();
  ProgramApicTimer(Context.TimerDivisor, Context.TimerCount, Context.TimerPeriodic,
                   Context.TimerVector);
  MaskApicTimer();
}

// A procedure may have changed the APIC ID, for instance by the switch to x2APIC mode.
void RefreshApicIds(MP_CONTEXT& Context, UINTN Number, LOCAL_APIC_MODE ModeBefore) {
  CPU_INFO_IN_HOB& Info = Context.CpuInfo()[Number];
  if (Info.ApicId == ReadApicId()) return;
  ASSERT_TEXT(GetLocalApicMode() == ModeBefore, "CurrentApicMode == GetApicMode ()");
  Info.ApicId = ReadApicId();
  Info.InitialApicId = ReadInitialApicId();
}

// After a role exchange this processor carries on in the old boot processor's place.
void TakeOverOldBspSlot(MP_CONTEXT& Context, UINTN& Number) {
  ASSERT_SUCCEEDS(GetProcessorNumberByApicId(Context, Number));
  CPU_AP_ENTRY& Slot = Context.Slot(Number);
  Slot.ApFunction = nullptr;
  Slot.ApFunctionArgument = nullptr;
  CPU_INFO_IN_HOB* const Info = Context.CpuInfo();
  Info[Number].ApTopOfStack = Info[Context.NewBspNumber].ApTopOfStack;
}

// Runs the request of a slot that is ApReady, and says whether there was one.
bool RunRequest(MP_CONTEXT& Context, UINTN& Number) {
  CPU_AP_ENTRY& Slot = Context.Slot(Number);
  if (GetApState(Slot) != ApReady) return false;
  const EFI_AP_PROCEDURE Procedure = Slot.ApFunction;
  if (Procedure != nullptr) {
    const LOCAL_APIC_MODE ModeBefore = GetLocalApicMode();
    SetApState(Slot, ApBusy);
    Procedure(Slot.ApFunctionArgument);
    if (Context.SwitchBspFlag) {
      TakeOverOldBspSlot(Context, Number);
    } else {
      RefreshApicIds(Context, Number, ModeBefore);
    }
  }
  return true;
}

}  // namespace

void DecrementApsExecuting(AP_WAKEUP_EXCHANGE* Exchange) {
  __atomic_sub_fetch(AtOffset<UINT64>(Exchange, offsetof(AP_WAKEUP_EXCHANGE, ApsExecuting)), 1,
                     __ATOMIC_SEQ_CST);
}

CPU_STATE GetApState(CPU_AP_ENTRY& Slot) {
  const SpinLockGuard Lock{&Slot.ApLock};
  return Slot.State;
}

void SetApState(CPU_AP_ENTRY& Slot, CPU_STATE State) {
  const SpinLockGuard Lock{&Slot.ApLock};
  Slot.State = State;
}

void SaveVolatileRegisters(CPU_VOLATILE_REGISTERS& Registers) {
  Registers.Cr0 = ReadCr0();
  Registers.Cr3 = ReadCr3();
  Registers.Cr4 = ReadCr4();
  Registers.Dr0 = ReadDebugRegister(0);
  Registers.Dr1 = ReadDebugRegister(1);
  Registers.Dr2 = ReadDebugRegister(2);
  Registers.Dr3 = ReadDebugRegister(3);
  Registers.Dr6 = ReadDebugRegister(6);
  Registers.Dr7 = ReadDebugRegister(7);
  Registers.Gdtr = StoreGdtRegister();
  Registers.Idtr = StoreIdtRegister();
  Registers.Tr = StoreTaskRegister();
}

void RestoreVolatileRegisters(const CPU_VOLATILE_REGISTERS& Registers, bool DebugRegisters) {
  WriteCr0(Registers.Cr0);
  WriteCr3(Registers.Cr3);
  WriteCr4(Registers.Cr4);
  if (DebugRegisters) {
    WriteDebugRegister(0, Registers.Dr0);
    WriteDebugRegister(1, Registers.Dr1);
    WriteDebugRegister(2, Registers.Dr2);
    WriteDebugRegister(3, Registers.Dr3);
    WriteDebugRegister(6, Registers.Dr6);
    WriteDebugRegister(7, Registers.Dr7);
  }
  LoadGdtRegister(Registers.Gdtr);
  LoadIdtRegister(Registers.Idtr);
  // A task register names a descriptor that only its own processor may load.
  if (Registers.Tr != 0 && Registers.Tr < Registers.Gdtr.Limit) LoadTaskRegister(Registers.Tr);
}

void InitializeApSlot(MP_CONTEXT& Context, UINTN Number, UINT32 Bist, UINT64 ApTopOfStack) {
  Context.CpuInfo()[Number] = {.InitialApicId = ReadInitialApicId(),
                               .ApicId = ReadApicId(),
                               .Health = Bist,
                               .ApTopOfStack = ApTopOfStack};
  CPU_AP_ENTRY& Slot = Context.Slot(Number);
  Slot.Waiting = false;
  Slot.CpuHealthy = Bist == 0;
  if (!CpuVendorIsAmd()) {
    Slot.PlatformId =
        static_cast<UINT8>(ReadMsr(MSR_IA32_PLATFORM_ID) >> kPlatformIdShift & kPlatformIdMask);
  }
  Slot.ProcessorSignature = Cpuid(CPUID_VERSION_INFO).Eax;
  InitSpinLock(&Slot.ApLock);
  SetApState(Slot, ApIdle);
}

EFI_STATUS GetProcessorNumberByApicId(const MP_CONTEXT& Context, UINTN& Number) {
  const UINT32 ApicId = ReadApicId();
  for (UINTN Index = 0; Index < Context.CpuCount; ++Index) {
    if (Context.CpuInfo()[Index].ApicId == ApicId) {
      Number = Index;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

MP_CONTEXT& GetMpContext() {
  if ((ReadMsr(MSR_IA32_APIC_BASE) & kApicBaseBsp) == 0) {
    // The context lies right behind the processors' copy of the IDT.
    const DESCRIPTOR_REGISTER Idtr = StoreIdtRegister();
    return *ToPointer<MP_CONTEXT>(Idtr.Base + Idtr.Limit + 1);
  }
  auto* const Address = GuidHobData<UINT64>(FindFirstGuidHob(kCpuMpDataHobGuid));
  ASSERT_TEXT(Address != nullptr, "CpuMpData != ((void *) 0)");
  return *ToPointer<MP_CONTEXT>(*Address);
}

void EFIAPI ApMainProcedure(AP_WAKEUP_EXCHANGE* Exchange, UINTN ApIndex) {
  MP_CONTEXT& Context = *ToPointer<MP_CONTEXT>(Exchange->MpData);
  ProgramLocalApic(Context);

  UINTN Number = ApIndex;
  bool Requested = false;
  if (Context.InitFlag == ApInitConfig) {
    AtomicIncrement32(&Context.CpuCount);
    const UINT64 Top = Context.StackArea + (ApIndex + 1) * Context.StackSlotSize;
    const UINT32 Bist = *ToPointer<UINT32>(Top - kBistBelowTop);
    RestoreVolatileRegisters(Context.Slot(Context.BspNumber).VolatileRegisters, false);
    InitializeApSlot(Context, ApIndex, Bist, Top);
    // The boot processor may put the borrowed memory back once no processor runs in it.
    if (!Context.SevEsActive) DecrementApsExecuting(Exchange);
  } else {
    ASSERT_SUCCEEDS(GetProcessorNumberByApicId(Context, Number));
    // This is the last read of the exchange record: after the acknowledgement the boot processor
    // puts the borrowed memory back.
    AtomicCompareExchange32(Context.Slot(Number).StartSignal, kApStartSignal, 0);
    if (Context.InitFlag == ApInitResync) {
      RestoreVolatileRegisters(Context.Slot(Context.BspNumber).VolatileRegisters, false);
    } else if (Context.ApLoopMode == kApLoopHalt) {
      RestoreVolatileRegisters(Context.Slot(Number).VolatileRegisters, true);
    }
    Requested = RunRequest(Context, Number);
  }

  // The registers are saved before the boot processor can see the request finished, since its
  // next INIT may come at once, and the next wake-up restores them.
  CPU_AP_ENTRY& Slot = Context.Slot(Number);
  SaveVolatileRegisters(Slot.VolatileRegisters);
  if (Requested) SetApState(Slot, ApFinished);
  AtomicIncrement32(&Context.FinishedCount);
  if (Context.SevEsActive) HoldUntilWoken(Context, Exchange, Number);
  for (;;) {
    DisableInterrupts();
    HaltProcessor();
  }
}
