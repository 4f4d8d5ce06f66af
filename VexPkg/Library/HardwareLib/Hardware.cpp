// The real machine.
#include <Base/Address.h>
#include <Library/HardwareLib.h>

#define READ_REGISTER(Name)                           \
  [] {                                                \
    UINT64 Value;                                     \
    asm volatile("mov %%" Name ", %0" : "=r"(Value)); \
    return Value;                                     \
  }()
#define WRITE_REGISTER(Name, Value) asm volatile("mov %0, %%" Name : : "r"(Value) : "memory")

namespace {

// Calls Action with a zero of the unsigned type that is Width bytes wide.
auto WithWidth(UINTN Width, auto Action) {
  if (Width == 1) return Action(UINT8{});
  if (Width == 2) return Action(UINT16{});
  return Action(UINT32{});
}

UINT64 Join(UINT32 High, UINT32 Low) { return UINT64{High} << 32 | Low; }

}  // namespace

UINT32 Hardware::In(UINT16 Port, UINTN Width) {
  return WithWidth(Width, [Port](auto Value) -> UINT32 {
    asm volatile("in %1, %0" : "=a"(Value) : "d"(Port) : "memory");
    return Value;
  });
}

void Hardware::Out(UINT16 Port, UINTN Width, UINT32 Value) {
  WithWidth(Width, [Port, Value]<typename T>(T) {
    // Copies, because an operand of asm does not count as the use of a capture.
    const UINT16 Target = Port;
    const T Narrowed = static_cast<T>(Value);
    asm volatile("out %0, %1" : : "a"(Narrowed), "d"(Target) : "memory");
  });
}

void Hardware::InString(UINT16 Port, UINTN Width, UINTN Count, void* Buffer) {
  if (Width == 1) asm volatile("cld; rep insb" : "+D"(Buffer), "+c"(Count) : "d"(Port) : "memory");
  if (Width == 2) asm volatile("cld; rep insw" : "+D"(Buffer), "+c"(Count) : "d"(Port) : "memory");
  if (Width == 4) asm volatile("cld; rep insl" : "+D"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}

void Hardware::OutString(UINT16 Port, UINTN Width, UINTN Count, const void* Buffer) {
  if (Width == 1) asm volatile("cld; rep outsb" : "+S"(Buffer), "+c"(Count) : "d"(Port) : "memory");
  if (Width == 2) asm volatile("cld; rep outsw" : "+S"(Buffer), "+c"(Count) : "d"(Port) : "memory");
  if (Width == 4) asm volatile("cld; rep outsl" : "+S"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}

UINT64 Hardware::Load(UINT64 Address, UINTN Width) {
  const auto Read = [=]<typename T>(T) -> UINT64 { return *ToPointer<volatile T>(Address); };
  return Width == 8 ? Read(UINT64{}) : WithWidth(Width, Read);
}

void Hardware::Store(UINT64 Address, UINTN Width, UINT64 Value) {
  const auto Write = [=]<typename T>(T) {
    *ToPointer<volatile T>(Address) = static_cast<T>(Value);
  };
  Width == 8 ? Write(UINT64{}) : WithWidth(Width, Write);
}

void* Hardware::Map(UINT64 Address) { return ToPointer(Address); }

CPUID_RESULT Cpuid(UINT32 Leaf, UINT32 SubLeaf) {
  CPUID_RESULT Result;
  asm volatile("cpuid"
               : "=a"(Result.Eax), "=b"(Result.Ebx), "=c"(Result.Ecx), "=d"(Result.Edx)
               : "a"(Leaf), "c"(SubLeaf));
  return Result;
}

UINT64 ReadMsr(UINT32 Index) {
  UINT32 High, Low;
  asm volatile("rdmsr" : "=d"(High), "=a"(Low) : "c"(Index));
  return Join(High, Low);
}

void WriteMsr(UINT32 Index, UINT64 Value) {
  asm volatile("wrmsr" : : "c"(Index), "d"(Value >> 32), "a"(Value) : "memory");
}

UINT64 ReadXcr(UINT32 Index) {
  UINT32 High, Low;
  asm volatile("xgetbv" : "=d"(High), "=a"(Low) : "c"(Index));
  return Join(High, Low);
}

UINT64 ReadTsc() { return __builtin_ia32_rdtsc(); }

UINT64 ReadCr0() { return READ_REGISTER("cr0"); }
UINT64 ReadCr2() { return READ_REGISTER("cr2"); }
UINT64 ReadCr3() { return READ_REGISTER("cr3"); }
UINT64 ReadCr4() { return READ_REGISTER("cr4"); }
void WriteCr0(UINT64 Value) { WRITE_REGISTER("cr0", Value); }
void WriteCr2(UINT64 Value) { WRITE_REGISTER("cr2", Value); }
void WriteCr3(UINT64 Value) { WRITE_REGISTER("cr3", Value); }
void WriteCr4(UINT64 Value) { WRITE_REGISTER("cr4", Value); }

UINT64 ReadDebugRegister(UINTN Index) {
  if (Index == 0) return READ_REGISTER("dr0");
  if (Index == 1) return READ_REGISTER("dr1");
  if (Index == 2) return READ_REGISTER("dr2");
  if (Index == 3) return READ_REGISTER("dr3");
  return Index == 6 ? READ_REGISTER("dr6") : READ_REGISTER("dr7");
}

void WriteDebugRegister(UINTN Index, UINT64 Value) {
  if (Index == 0) WRITE_REGISTER("dr0", Value);
  if (Index == 1) WRITE_REGISTER("dr1", Value);
  if (Index == 2) WRITE_REGISTER("dr2", Value);
  if (Index == 3) WRITE_REGISTER("dr3", Value);
  if (Index == 6) WRITE_REGISTER("dr6", Value);
  if (Index == 7) WRITE_REGISTER("dr7", Value);
}

UINT64 ReadFlags() { return __builtin_ia32_readeflags_u64(); }
void EnableInterrupts() { asm volatile("sti" : : : "memory"); }
void DisableInterrupts() { asm volatile("cli" : : : "memory"); }

void LoadGdtRegister(const DESCRIPTOR_REGISTER& Gdtr) {
  asm volatile("lgdt %0" : : "m"(Gdtr) : "memory");
}
void LoadIdtRegister(const DESCRIPTOR_REGISTER& Idtr) {
  asm volatile("lidt %0" : : "m"(Idtr) : "memory");
}

DESCRIPTOR_REGISTER StoreGdtRegister() {
  DESCRIPTOR_REGISTER Gdtr;
  asm volatile("sgdt %0" : "=m"(Gdtr));
  return Gdtr;
}

DESCRIPTOR_REGISTER StoreIdtRegister() {
  DESCRIPTOR_REGISTER Idtr;
  asm volatile("sidt %0" : "=m"(Idtr));
  return Idtr;
}

void LoadTaskRegister(UINT16 Selector) { asm volatile("ltr %0" : : "r"(Selector) : "memory"); }

UINT16 StoreTaskRegister() {
  UINT16 Selector;
  asm volatile("str %0" : "=r"(Selector));
  return Selector;
}

UINT16 ReadCodeSegment() { return READ_REGISTER("cs"); }
UINT16 ReadDataSegment() { return READ_REGISTER("ds"); }

void LoadDataSegments(UINT16 Selector) {
  WRITE_REGISTER("ds", Selector);
  WRITE_REGISTER("es", Selector);
  WRITE_REGISTER("fs", Selector);
  WRITE_REGISTER("gs", Selector);
  WRITE_REGISTER("ss", Selector);
}

void SetCr4Osfxsr() {
  static constexpr UINT16 kX87ControlWord = 0x037F;
  static constexpr UINT32 kMxCsr = 0x1F80;
  asm volatile("fninit; fldcw %0" : : "m"(kX87ControlWord));
  WriteCr4(ReadCr4() | CR4_OSFXSR);
  asm volatile("ldmxcsr %0" : : "m"(kMxCsr));
}

void CpuPause() { asm volatile("pause" : : : "memory"); }
void CpuBreakpoint() { asm volatile("int3"); }
void HaltProcessor() { asm volatile("hlt" : : : "memory"); }
void EnableInterruptsAndHalt() { asm volatile("sti; hlt" : : : "memory"); }
void WriteBackInvalidateCaches() { asm volatile("wbinvd" : : : "memory"); }
void FlushCacheLine(UINT64 Address) { asm volatile("clflush (%0)" : : "r"(Address) : "memory"); }
void SpeculationFence() { asm volatile("lfence" : : : "memory"); }
