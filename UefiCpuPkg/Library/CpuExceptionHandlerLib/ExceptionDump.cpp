// The report of an exception that nobody handles, on the first serial port.
#include <Base/Address.h>
#include <IndustryStandard/PeImage.h>
#include <Library/CpuExceptionHandlerLib.h>
#include <Library/DebugLib.h>
#include <Library/ImageLookupLib.h>
#include <Library/IoLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MemoryLib.h>
#include <Library/SerialPortLib.h>
#include <Register/Paging.h>

namespace {

constexpr const CHAR8* kExceptionNames[] = {
    "#DE - Divide Error",
    "#DB - Debug",
    "NMI Interrupt",
    "#BP - Breakpoint",
    "#OF - Overflow",
    "#BR - BOUND Range Exceeded",
    "#UD - Invalid Opcode",
    "#NM - Device Not Available",
    "#DF - Double Fault",
    "Coprocessor Segment Overrun",
    "#TS - Invalid TSS",
    "#NP - Segment Not Present",
    "#SS - Stack Fault Fault",
    "#GP - General Protection",
    "#PF - Page-Fault",
    "Reserved",
    "#MF - x87 FPU Floating-Point Error",
    "#AC - Alignment Check",
    "#MC - Machine-Check",
    "#XM - SIMD floating-point",
    "#VE - Virtualization",
    "#CP - Control Protection",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "#VC - VMM Communication",
};

const CHAR8* ExceptionName(EFI_EXCEPTION_TYPE Vector) {
  const auto Index = static_cast<UINTN>(Vector);
  return Index < std::size(kExceptionNames) ? kExceptionNames[Index] : "Reserved";
}

// 115200 baud on the standard clock, 8 data bits, no parity, 2 stop bits.
void InitSerialPort() {
  constexpr UINT8 kDivisorLatch = 0x87, kFrame = 0x07;
  WritePort8(kCom1Base + UartRegister::kLineControl, kDivisorLatch);
  WritePort8(kCom1Base + UartRegister::kInterruptEnable, 0);
  WritePort8(kCom1Base + UartRegister::kData, 1);
  WritePort8(kCom1Base + UartRegister::kLineControl, kFrame);
}

UINT32 ErrorCodeBit(UINT64 ErrorCode, unsigned Index) { return ErrorCode >> Index & 1; }

void DumpErrorCode(EFI_EXCEPTION_TYPE Vector, UINT64 ErrorCode) {
  SerialPortPrint("ExceptionData - %016lx", ErrorCode);
  if (Vector == EXCEPT_X64_PAGE_FAULT) {
    SerialPortPrint("  I:%x R:%x U:%x W:%x P:%x PK:%x SS:%x SGX:%x", ErrorCodeBit(ErrorCode, 4),
                    ErrorCodeBit(ErrorCode, 3), ErrorCodeBit(ErrorCode, 2),
                    ErrorCodeBit(ErrorCode, 1), ErrorCodeBit(ErrorCode, 0),
                    ErrorCodeBit(ErrorCode, 5), ErrorCodeBit(ErrorCode, 6),
                    ErrorCodeBit(ErrorCode, 15));
  }
  SerialPortPrint("\n");
}

UINT16 Read16(UINTN Address) { return ReadUnaligned<UINT16>(ToPointer(Address)); }
UINT32 Read32(UINTN Address) { return ReadUnaligned<UINT32>(ToPointer(Address)); }

UINTN EntryPointOf(UINTN Base) {
  if (Read16(Base) == EFI_IMAGE_DOS_SIGNATURE) {
    const UINTN Header = Base + Read16(Base + offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew));
    if (Read32(Header) != EFI_IMAGE_NT_SIGNATURE) return 0;
    return Base + Read32(Header + offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader) +
                         offsetof(EFI_IMAGE_OPTIONAL_HEADER64, AddressOfEntryPoint));
  }
  if (Read16(Base) == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    return Base + Read32(Base + offsetof(EFI_TE_IMAGE_HEADER, AddressOfEntryPoint)) -
           Read16(Base + offsetof(EFI_TE_IMAGE_HEADER, StrippedSize)) + sizeof(EFI_TE_IMAGE_HEADER);
  }
  return 0;
}

}  // namespace

void DumpExceptionContext(EFI_EXCEPTION_TYPE Vector, const EFI_SYSTEM_CONTEXT_X64& Context) {
  const EFI_SYSTEM_CONTEXT_X64& C = Context;
  SerialPortPrint("!!!! X64 Exception Type - %02x(%a)  CPU Apic ID - %08x !!!!\n", Vector,
                  ExceptionName(Vector), ReadApicId());
  if (ExceptionHasErrorCode(static_cast<UINTN>(Vector))) DumpErrorCode(Vector, C.ExceptionData);
  SerialPortPrint("RIP  - %016lx, CS  - %016lx, RFLAGS - %016lx\n", C.Rip, C.Cs, C.Rflags);
  SerialPortPrint("RAX  - %016lx, RCX - %016lx, RDX - %016lx\n", C.Rax, C.Rcx, C.Rdx);
  SerialPortPrint("RBX  - %016lx, RSP - %016lx, RBP - %016lx\n", C.Rbx, C.Rsp, C.Rbp);
  SerialPortPrint("RSI  - %016lx, RDI - %016lx\n", C.Rsi, C.Rdi);
  SerialPortPrint("R8   - %016lx, R9  - %016lx, R10 - %016lx\n", C.R8, C.R9, C.R10);
  SerialPortPrint("R11  - %016lx, R12 - %016lx, R13 - %016lx\n", C.R11, C.R12, C.R13);
  SerialPortPrint("R14  - %016lx, R15 - %016lx\n", C.R14, C.R15);
  SerialPortPrint("DS   - %016lx, ES  - %016lx, FS  - %016lx\n", C.Ds, C.Es, C.Fs);
  SerialPortPrint("GS   - %016lx, SS  - %016lx\n", C.Gs, C.Ss);
  SerialPortPrint("CR0  - %016lx, CR2 - %016lx, CR3 - %016lx\n", C.Cr0, C.Cr2, C.Cr3);
  SerialPortPrint("CR4  - %016lx, CR8 - %016lx\n", C.Cr4, C.Cr8);
  SerialPortPrint("DR0  - %016lx, DR1 - %016lx, DR2 - %016lx\n", C.Dr0, C.Dr1, C.Dr2);
  SerialPortPrint("DR3  - %016lx, DR6 - %016lx, DR7 - %016lx\n", C.Dr3, C.Dr6, C.Dr7);
  SerialPortPrint("GDTR - %016lx %016lx, LDTR - %016lx\n", C.Gdtr[0], C.Gdtr[1], C.Ldtr);
  SerialPortPrint("IDTR - %016lx %016lx,   TR - %016lx\n", C.Idtr[0], C.Idtr[1], C.Tr);
  SerialPortPrint("FXSAVE_STATE - %016lx\n", C.FxSaveState);
}

void DumpImageInfoAtIp(UINTN Address) {
  const UINTN Base = FindImageBaseByAddress(Address);
  if (Base == 0) {
    SerialPortPrint("!!!! Can't find image information. !!!!\n");
    return;
  }
  SerialPortPrint("!!!! Find image based on IP(0x%x) ", Address);
  const CHAR8* const PdbPath = GetImagePdbPath(ToPointer(Base));
  SerialPortPrint(PdbPath != nullptr ? "%a" : "(No PDB) ", PdbPath);
  SerialPortPrint(" (ImageBase=%016lp, EntryPoint=%016p) !!!!\n", Base, EntryPointOf(Base));
}

void ReportUnhandledException(EFI_EXCEPTION_TYPE Vector, const EFI_SYSTEM_CONTEXT_X64& Context) {
  InitSerialPort();
  DumpExceptionContext(Vector, Context);
  // A fault on fetching an instruction leaves RIP where there is no code; the caller is on the
  // stack.
  const bool FetchFault =
      Vector == EXCEPT_X64_PAGE_FAULT && (Context.ExceptionData & kPageFaultInstructionFetch) != 0;
  DumpImageInfoAtIp(FetchFault ? *ToPointer<const UINT64>(Context.Rsp) : Context.Rip);
}
