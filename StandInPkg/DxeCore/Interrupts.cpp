// The interrupt table, the legacy interrupt controllers and the interval timer that gives the tick.
#include "Interrupts.h"

#include <Library/BootServicesLib.h>
#include <Library/CpuExceptionHandlerLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MemoryLib.h>
#include <Register/Descriptor.h>

#include "Services.h"

extern "C" const UINT8 InterruptEntries[];

namespace DxeCore {
namespace {

constexpr UINTN kVectorCount = 256;
constexpr UINTN kEntrySize = 16;

// The two 8259s, with the timer's line first, on the vectors after the exceptions.
constexpr UINT16 kMasterCommand = 0x20, kMasterData = 0x21;
constexpr UINT16 kSlaveCommand = 0xA0, kSlaveData = 0xA1;
constexpr UINT8 kMasterBase = 0x20, kSlaveBase = 0x28;
constexpr UINT8 kTimerVector = kMasterBase;
constexpr UINT8 kEndOfInterrupt = 0x20, kReadInService = 0x0B;
constexpr UINT8 kSpuriousLine = 7;

// The 8254's first counter in mode 3, which counts down from a divisor of its 1.193182 MHz.
constexpr UINT16 kTimerCommand = 0x43, kTimerCounter0 = 0x40;
constexpr UINT8 kCounter0SquareWave = 0x36;
constexpr UINT32 kTimerInputHz = 1193182;
constexpr UINT16 kTimerDivisor = kTimerInputHz * kTickLength / kTimerUnitsPerSecond;

alignas(16) constinit IDT_GATE mTable[kVectorCount]{};

void ProgramInterruptControllers() {
  WritePort8(kMasterCommand, 0x11);  // Edge triggered, cascaded, with a fourth word.
  WritePort8(kSlaveCommand, 0x11);
  WritePort8(kMasterData, kMasterBase);
  WritePort8(kSlaveData, kSlaveBase);
  WritePort8(kMasterData, 0x04);  // The slave hangs on line 2.
  WritePort8(kSlaveData, 0x02);
  WritePort8(kMasterData, 0x01);  // 8086 mode.
  WritePort8(kSlaveData, 0x01);
  WritePort8(kMasterData, 0xFF);  // Every line masked.
  WritePort8(kSlaveData, 0xFF);
}

bool IsSpurious(UINTN Vector) {
  const bool OnSlave = Vector >= kSlaveBase;
  if (Vector % 8 != kSpuriousLine) return false;
  const UINT16 Command = OnSlave ? kSlaveCommand : kMasterCommand;
  WritePort8(Command, kReadInService);
  return (ReadPort8(Command) & Bit(kSpuriousLine)) == 0;
}

void AcknowledgeLine(UINTN Vector) {
  if (Vector >= kSlaveBase) WritePort8(kSlaveCommand, kEndOfInterrupt);
  WritePort8(kMasterCommand, kEndOfInterrupt);
}

EFI_SYSTEM_CONTEXT_X64 ContextOf(const INTERRUPT_FRAME& Frame, const UINT8* FxSave) {
  EFI_SYSTEM_CONTEXT_X64 Context{};
  Context.ExceptionData = Frame.ErrorCode;
  CopyMem(Context.FxSaveState, FxSave, sizeof Context.FxSaveState);
  Context.Cr0 = ReadCr0();
  Context.Cr2 = ReadCr2();
  Context.Cr3 = ReadCr3();
  Context.Cr4 = ReadCr4();
  Context.Rflags = Frame.Rflags;
  const DESCRIPTOR_REGISTER Gdtr = StoreGdtRegister();
  const DESCRIPTOR_REGISTER Idtr = StoreIdtRegister();
  Context.Gdtr[0] = Gdtr.Base;
  Context.Gdtr[1] = Gdtr.Limit;
  Context.Idtr[0] = Idtr.Base;
  Context.Idtr[1] = Idtr.Limit;
  Context.Tr = StoreTaskRegister();
  Context.Rip = Frame.Rip;
  Context.Cs = Frame.Cs;
  Context.Ss = Frame.Ss;
  Context.Ds = Context.Es = Context.Fs = Context.Gs = ReadDataSegment();
  Context.Rdi = Frame.Rdi;
  Context.Rsi = Frame.Rsi;
  Context.Rbp = Frame.Rbp;
  Context.Rsp = Frame.Rsp;
  Context.Rbx = Frame.Rbx;
  Context.Rdx = Frame.Rdx;
  Context.Rcx = Frame.Rcx;
  Context.Rax = Frame.Rax;
  Context.R8 = Frame.R8;
  Context.R9 = Frame.R9;
  Context.R10 = Frame.R10;
  Context.R11 = Frame.R11;
  Context.R12 = Frame.R12;
  Context.R13 = Frame.R13;
  Context.R14 = Frame.R14;
  Context.R15 = Frame.R15;
  return Context;
}

[[noreturn]] void StopOnException(const INTERRUPT_FRAME& Frame, const UINT8* FxSave) {
  const EFI_SYSTEM_CONTEXT_X64 Context = ContextOf(Frame, FxSave);
  ReportUnhandledException(static_cast<EFI_EXCEPTION_TYPE>(Frame.Vector), Context);
  for (;;) {
    DisableInterrupts();
    HaltProcessor();
  }
}

}  // namespace

void InstallInterruptTable() {
  const UINT16 CodeSelector = ReadCodeSegment();
  for (UINTN Vector = 0; Vector < kVectorCount; ++Vector) {
    mTable[Vector].Selector = CodeSelector;
    mTable[Vector].SetHandler(ToAddress(InterruptEntries + Vector * kEntrySize));
  }
  LoadIdtRegister({sizeof mTable - 1, ToAddress(mTable)});
  ProgramInterruptControllers();
  // An enabled local APIC passes the 8259's interrupts on only in virtual wire mode.
  EnableApicVirtualWire();
}

void StartTimer() {
  WritePort8(kTimerCommand, kCounter0SquareWave);
  WritePort8(kTimerCounter0, static_cast<UINT8>(kTimerDivisor));
  WritePort8(kTimerCounter0, static_cast<UINT8>(kTimerDivisor >> 8));
  WritePort8(kMasterData, ReadPort8(kMasterData) & ~1);
}

void StopTimer() { WritePort8(kMasterData, ReadPort8(kMasterData) | 1); }

void WaitForInterrupt() { HaltProcessor(); }

}  // namespace DxeCore

using namespace DxeCore;

extern "C" void HandleInterrupt(const INTERRUPT_FRAME* Frame, const UINT8* FxSave) {
  const UINTN Vector = Frame->Vector;
  if (Vector < kExceptionVectorCount) StopOnException(*Frame, FxSave);
  if (Vector < kMasterBase || Vector >= kSlaveBase + 8) {
    WriteDebugMessage(DEBUG_ERROR, "Unexpected interrupt vector 0x%x\n", Vector);
    return;
  }
  if (IsSpurious(Vector)) {
    // A spurious line of the slave was real to the master.
    if (Vector >= kSlaveBase) WritePort8(kMasterCommand, kEndOfInterrupt);
    return;
  }
  AcknowledgeLine(Vector);
  // The next tick may come while its notifications run, which is as it should be.
  if (Vector == kTimerVector) TickTimers(kTickLength);
}
