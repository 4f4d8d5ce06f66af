// The #VC handler: the instructions whose emulation needs only registers.
#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/MemoryLib.h>
#include <Register/Msr.h>

#include "VcEvent.h"

namespace {

constexpr UINT64 kDr7Reset = 0x400;
constexpr UINT32 kExtendedStateLeaf = 0xD;
constexpr UINTN kSaveAreaSize = 0x800;

// Each processor's data lies in the page after its GHCB.
struct VC_PER_CPU_DATA {
  UINT8 Dr7Cached;
  UINT8 Reserved[7];
  UINT64 Dr7;
};

VC_PER_CPU_DATA& PerCpuData(GHCB& Ghcb) { return *reinterpret_cast<VC_PER_CPU_DATA*>(&Ghcb + 1); }

bool AreValid(const GHCB& Ghcb, std::initializer_list<GhcbField> Fields) {
  for (const GhcbField Field : Fields) {
    if (!Ghcb.IsValid(Field)) return false;
  }
  return true;
}

// Calls the hypervisor and, when it has answered in the named fields, lets Copy take them.
UINT64 ExitAndCopy(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA& Data,
                   UINT64 ExitCode, UINT64 ExitInfo1, std::initializer_list<GhcbField> Results,
                   auto Copy) {
  const UINT64 Status = VmgExit(&Ghcb, ExitCode, ExitInfo1, 0);
  if (Status != 0) return Status;
  if (!AreValid(Ghcb, Results)) return VcUnsupportedExit(Ghcb, Context, Data);
  Copy();
  return 0;
}

UINT64 SimpleExit(GHCB& Ghcb, UINT64 ExitCode) { return VmgExit(&Ghcb, ExitCode, 0, 0); }

UINT64 VcWbinvdExit(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64&, VC_INSTRUCTION_DATA&) {
  return SimpleExit(Ghcb, SVM_EXIT_WBINVD);
}

UINT64 VcInvdExit(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64&, VC_INSTRUCTION_DATA&) {
  return SimpleExit(Ghcb, SVM_EXIT_INVD);
}

UINT64 VcRdtscExit(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA& Data) {
  return ExitAndCopy(Ghcb, Context, Data, SVM_EXIT_RDTSC, 0, {GhcbField::Rax, GhcbField::Rdx}, [&] {
    Context.Rax = Ghcb.Get(GhcbField::Rax);
    Context.Rdx = Ghcb.Get(GhcbField::Rdx);
  });
}

UINT64 VcRdpmcExit(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA& Data) {
  Ghcb.Set(GhcbField::Rcx, Context.Rcx);
  return ExitAndCopy(Ghcb, Context, Data, SVM_EXIT_RDPMC, 0, {GhcbField::Rax, GhcbField::Rdx}, [&] {
    Context.Rax = Ghcb.Get(GhcbField::Rax);
    Context.Rdx = Ghcb.Get(GhcbField::Rdx);
  });
}

UINT64 VcRdtscpExit(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA& Data) {
  VcDecodeModRm(Context, Data);
  return ExitAndCopy(Ghcb, Context, Data, SVM_EXIT_RDTSCP, 0,
                     {GhcbField::Rax, GhcbField::Rcx, GhcbField::Rdx}, [&] {
                       Context.Rax = Ghcb.Get(GhcbField::Rax);
                       Context.Rcx = Ghcb.Get(GhcbField::Rcx);
                       Context.Rdx = Ghcb.Get(GhcbField::Rdx);
                     });
}

UINT64 VcCpuidExit(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA& Data) {
  Ghcb.Set(GhcbField::Rax, Context.Rax);
  Ghcb.Set(GhcbField::Rcx, Context.Rcx);
  if (static_cast<UINT32>(Context.Rax) == kExtendedStateLeaf) {
    Ghcb.Set(GhcbField::Xcr0, (ReadCr4() & CR4_OSXSAVE) != 0 ? ReadXcr(0) : 1);
  }
  return ExitAndCopy(Ghcb, Context, Data, SVM_EXIT_CPUID, 0,
                     {GhcbField::Rax, GhcbField::Rbx, GhcbField::Rcx, GhcbField::Rdx}, [&] {
                       Context.Rax = Ghcb.Get(GhcbField::Rax);
                       Context.Rbx = Ghcb.Get(GhcbField::Rbx);
                       Context.Rcx = Ghcb.Get(GhcbField::Rcx);
                       Context.Rdx = Ghcb.Get(GhcbField::Rdx);
                     });
}

UINT64 VcMsrExit(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA& Data) {
  constexpr UINT8 kWrmsr = 0x30, kRdmsr = 0x32;
  const UINT8 OpCode = Data.OpCode(1);
  if (OpCode != kWrmsr && OpCode != kRdmsr) return VcUnsupportedExit(Ghcb, Context, Data);
  Ghcb.Set(GhcbField::Rcx, Context.Rcx);
  if (OpCode == kWrmsr) {
    Ghcb.Set(GhcbField::Rax, Context.Rax);
    Ghcb.Set(GhcbField::Rdx, Context.Rdx);
    return VmgExit(&Ghcb, SVM_EXIT_MSR, 1, 0);
  }
  return ExitAndCopy(Ghcb, Context, Data, SVM_EXIT_MSR, 0, {GhcbField::Rax, GhcbField::Rdx}, [&] {
    Context.Rax = Ghcb.Get(GhcbField::Rax);
    Context.Rdx = Ghcb.Get(GhcbField::Rdx);
  });
}

UINT64 VcVmmcallExit(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA& Data) {
  constexpr UINTN kCplShift = 24;  // The CPL is byte 3 of its quadword.
  VcDecodeModRm(Context, Data);
  Ghcb.Set(GhcbField::Rax, Context.Rax);
  Ghcb.Set(GhcbField::Cpl, (Context.Cs & 3) << kCplShift);
  return ExitAndCopy(Ghcb, Context, Data, SVM_EXIT_VMMCALL, 0, {GhcbField::Rax},
                     [&] { Context.Rax = Ghcb.Get(GhcbField::Rax); });
}

UINT64 VcMonitorExit(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA& Data) {
  VcDecodeModRm(Context, Data);
  Ghcb.Set(GhcbField::Rax, Context.Rax);
  Ghcb.Set(GhcbField::Rcx, Context.Rcx);
  Ghcb.Set(GhcbField::Rdx, Context.Rdx);
  return SimpleExit(Ghcb, SVM_EXIT_MONITOR);
}

UINT64 VcMwaitExit(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA& Data) {
  VcDecodeModRm(Context, Data);
  Ghcb.Set(GhcbField::Rax, Context.Rax);
  Ghcb.Set(GhcbField::Rcx, Context.Rcx);
  return SimpleExit(Ghcb, SVM_EXIT_MWAIT);
}

// The hypervisor cannot read DR7 under SEV-ES, so the last value written is kept here.
UINT64 VcDr7WriteExit(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA& Data) {
  VcDecodeModRm(Context, Data);
  const UINT64 Value = *VcGetRegisterPointer(Context, Data.Ext.Rm);
  Ghcb.Set(GhcbField::Rax, Value);
  const UINT64 Status = SimpleExit(Ghcb, SVM_EXIT_DR7_WRITE);
  if (Status != 0) return Status;
  PerCpuData(Ghcb).Dr7 = Value;
  PerCpuData(Ghcb).Dr7Cached = 1;
  return 0;
}

UINT64 VcDr7ReadExit(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA& Data) {
  VcDecodeModRm(Context, Data);
  const VC_PER_CPU_DATA& PerCpu = PerCpuData(Ghcb);
  *VcGetRegisterPointer(Context, Data.Ext.Rm) = PerCpu.Dr7Cached != 0 ? PerCpu.Dr7 : kDr7Reset;
  return 0;
}

struct ExitHandlerEntry {
  UINT64 ExitCode;
  VcExitHandler Handler;
};

constexpr ExitHandlerEntry kExitHandlers[] = {
    {SVM_EXIT_DR7_READ, VcDr7ReadExit}, {SVM_EXIT_DR7_WRITE, VcDr7WriteExit},
    {SVM_EXIT_RDTSC, VcRdtscExit},      {SVM_EXIT_RDPMC, VcRdpmcExit},
    {SVM_EXIT_CPUID, VcCpuidExit},      {SVM_EXIT_INVD, VcInvdExit},
    {SVM_EXIT_IOIO, VcIoioExit},        {SVM_EXIT_MSR, VcMsrExit},
    {SVM_EXIT_VMMCALL, VcVmmcallExit},  {SVM_EXIT_RDTSCP, VcRdtscpExit},
    {SVM_EXIT_WBINVD, VcWbinvdExit},    {SVM_EXIT_MONITOR, VcMonitorExit},
    {SVM_EXIT_MWAIT, VcMwaitExit},      {SVM_EXIT_NPF, VcMmioExit},
};

VcExitHandler HandlerFor(UINT64 ExitCode) {
  for (const ExitHandlerEntry& Entry : kExitHandlers) {
    if (Entry.ExitCode == ExitCode) return Entry.Handler;
  }
  return VcUnsupportedExit;
}

}  // namespace

UINT64 VcUnsupportedExit(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA&) {
  const UINT64 Status = VmgExit(&Ghcb, SVM_EXIT_UNSUPPORTED, Context.ExceptionData, 0);
  return Status != 0 ? Status : kGeneralProtectionEvent;
}

bool VcExceptionHandler(EFI_EXCEPTION_TYPE& ExceptionType, EFI_SYSTEM_CONTEXT_X64& Context) {
  constexpr UINT64 kGhcbInfoMask = 0xFFF;
  const UINT64 Msr = ReadMsr(MSR_SEV_ES_GHCB);
  ASSERT_TEXT((Msr & kGhcbInfoMask) == 0, "Msr.GhcbInfo.Function == 0");
  ASSERT_TEXT(Msr != 0, "Msr.Ghcb != 0");
  GHCB& Ghcb = *AtPhysical<GHCB>(Msr & ~kGhcbInfoMask);
  ZeroMem(&Ghcb, kSaveAreaSize);

  VC_INSTRUCTION_DATA Data{.Ghcb = &Ghcb};
  VcDecodePrefixes(Context, Data);
  const UINT64 Event = HandlerFor(Context.ExceptionData)(Ghcb, Context, Data);
  if (Event == 0) {
    Context.Rip += Data.End - Data.Begin;
    return true;
  }
  Context.ExceptionData = (Event & kEventErrorCodeValid) != 0 ? Event >> 32 : 0;
  ExceptionType = static_cast<UINT8>(Event);
  return false;
}
