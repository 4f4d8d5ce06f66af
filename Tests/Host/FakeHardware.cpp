#include <cstring>
#include <mutex>
#include <sstream>
#include <utility>

#include <Base/Address.h>
#include <Host/FakeHardware.h>
#include <Library/DebugLib.h>

FakeHardware& Machine() {
  static FakeHardware Instance;
  return Instance;
}

UINT8* FakeHardware::AddMemory(UINT64 Base, UINTN Size) {
  return (Memory[Base] = std::vector<UINT8>(Size)).data();
}

namespace {

void Record(const char* Instruction, auto... Operands) {
  std::ostringstream Line;
  Line << Instruction << std::hex;
  ((Line << ' ' << Operands), ...);
  Machine().Log.push_back(Line.str());
}

const FakeHardware::Device* FindDevice(const std::vector<FakeHardware::Device>& Devices,
                                       UINT64 Address) {
  for (auto Device = Devices.rbegin(); Device != Devices.rend(); ++Device) {
    if (Address - Device->Base < Device->Size) return &*Device;
  }
  return nullptr;
}

}  // namespace

UINT32 Hardware::In(UINT16 Port, UINTN Width) {
  const UINT32 AllOnes = UINT32_MAX >> (32 - 8 * Width);
  if (Port == kDebugPort && Machine().HasDebugPort) return kDebugPortSignature;
  const auto* Device = FindDevice(Machine().Ports, Port);
  return Device != nullptr && Device->Read ? Device->Read(Port, Width) & AllOnes : AllOnes;
}

namespace {

// Processors that host threads play write to the debug port at once.
std::mutex mDebugLogLock;

}  // namespace

void Hardware::Out(UINT16 Port, UINTN Width, UINT32 Value) {
  if (Port == kDebugPort) {
    const std::lock_guard Lock{mDebugLogLock};
    Machine().DebugLog += static_cast<char>(Value);
  }
  const auto* Device = FindDevice(Machine().Ports, Port);
  if (Device != nullptr && Device->Write) Device->Write(Port, Width, Value);
}

void Hardware::InString(UINT16 Port, UINTN Width, UINTN Count, void* Buffer) {
  Record("ins", Port);
  for (UINTN Index = 0; Index < Count; ++Index) {
    const UINT32 Value = In(Port, Width);
    std::memcpy(AtOffset(Buffer, Index * Width), &Value, Width);
  }
}

void Hardware::OutString(UINT16 Port, UINTN Width, UINTN Count, const void* Buffer) {
  if (Port == kDebugPort && Width == 1) {
    // One message stays whole among those of other threads.
    const std::lock_guard Lock{mDebugLogLock};
    Machine().DebugLog.append(static_cast<const char*>(Buffer), Count);
    return;
  }
  if (Port != kDebugPort) Record("outs", Port);
  for (UINTN Index = 0; Index < Count; ++Index) {
    UINT32 Value = 0;
    std::memcpy(&Value, AtOffset(Buffer, Index * Width), Width);
    Out(Port, Width, Value);
  }
}

UINT64 Hardware::Load(UINT64 Address, UINTN Width) {
  const auto* Device = FindDevice(Machine().Mmio, Address);
  if (Device != nullptr && Device->Read) return Device->Read(Address, Width);
  UINT64 Value = 0;
  std::memcpy(&Value, Map(Address), Width);
  return Value;
}

void Hardware::Store(UINT64 Address, UINTN Width, UINT64 Value) {
  const auto* Device = FindDevice(Machine().Mmio, Address);
  if (Device != nullptr && Device->Write) return Device->Write(Address, Width, Value);
  std::memcpy(Map(Address), &Value, Width);
}

void* Hardware::Map(UINT64 Address) {
  for (auto& [Base, Bytes] : Machine().Memory) {
    if (Address - Base < Bytes.size()) return &Bytes[Address - Base];
  }
  return ToPointer(Address);
}

CPUID_RESULT Cpuid(UINT32 Leaf, UINT32 SubLeaf) {
  if (Machine().OnCpuid) return Machine().OnCpuid(Leaf, SubLeaf);
  const auto Found = Machine().CpuidLeaves.find({Leaf, SubLeaf});
  return Found == Machine().CpuidLeaves.end() ? CPUID_RESULT{} : Found->second;
}

UINT64 ReadMsr(UINT32 Index) {
  return Machine().OnReadMsr ? Machine().OnReadMsr(Index) : Machine().Msrs[Index];
}
void WriteMsr(UINT32 Index, UINT64 Value) {
  Record("wrmsr", Index, Value);
  Machine().Msrs[Index] = Value;
  if (Machine().OnWriteMsr) Machine().OnWriteMsr(Index, Value);
}
UINT64 ReadXcr(UINT32) { return Machine().Xcr0; }
UINT64 ReadTsc() { return ++Machine().Tsc; }

UINT64 ReadCr0() { return Machine().Cr0; }
UINT64 ReadCr2() { return Machine().Cr2; }
UINT64 ReadCr3() { return Machine().Cr3; }
UINT64 ReadCr4() { return Machine().Cr4; }
void WriteCr0(UINT64 Value) { Record("cr0", Machine().Cr0 = Value); }
void WriteCr2(UINT64 Value) { Record("cr2", Machine().Cr2 = Value); }
void WriteCr3(UINT64 Value) { Record("cr3", Machine().Cr3 = Value); }
void WriteCr4(UINT64 Value) { Record("cr4", Machine().Cr4 = Value); }
UINT64 ReadDebugRegister(UINTN Index) { return Machine().DebugRegisters[Index]; }
void WriteDebugRegister(UINTN Index, UINT64 Value) { Machine().DebugRegisters[Index] = Value; }

UINT64 ReadFlags() { return Machine().Flags; }
void EnableInterrupts() {
  if ((std::exchange(Machine().Flags, ReadFlags() | RFLAGS_IF) & RFLAGS_IF) == 0) Record("sti");
}
void DisableInterrupts() {
  if ((std::exchange(Machine().Flags, ReadFlags() & ~RFLAGS_IF) & RFLAGS_IF) != 0) Record("cli");
}

void LoadGdtRegister(const DESCRIPTOR_REGISTER& Gdtr) { Machine().Gdtr = Gdtr; }
void LoadIdtRegister(const DESCRIPTOR_REGISTER& Idtr) { Machine().Idtr = Idtr; }
DESCRIPTOR_REGISTER StoreGdtRegister() { return Machine().Gdtr; }
DESCRIPTOR_REGISTER StoreIdtRegister() { return Machine().Idtr; }
void LoadTaskRegister(UINT16 Selector) { Machine().TaskRegister = Selector; }
UINT16 StoreTaskRegister() { return Machine().TaskRegister; }
UINT16 ReadCodeSegment() { return Machine().CodeSegment; }
UINT16 ReadDataSegment() { return Machine().DataSegment; }
void LoadDataSegments(UINT16 Selector) { Machine().DataSegment = Selector; }
void SetCr4Osfxsr() { Machine().Cr4 |= CR4_OSFXSR; }

void CpuPause() {
  if (Machine().OnPause) Machine().OnPause();
}
void CpuBreakpoint() { Record("int3"); }
void HaltProcessor() { CpuPause(); }
void EnableInterruptsAndHalt() {
  EnableInterrupts();
  HaltProcessor();
}
void WriteBackInvalidateCaches() { Record("wbinvd"); }
void FlushCacheLine(UINT64 Address) { Record("clflush", Address); }
void SpeculationFence() {}
