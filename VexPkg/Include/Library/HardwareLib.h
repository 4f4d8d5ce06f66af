// The seam between firmware and machine: single privileged instructions and device accesses. Images
// link the real ones, host tests the scripted ones of <Host/FakeHardware.h>. Nothing else in the
// firmware's C++ touches the hardware.
#pragma once

#include <Base/Types.h>

// Accesses of Width bytes, which code reaches through <Library/IoLib.h>.
namespace Hardware {

UINT32 In(UINT16 Port, UINTN Width);
void Out(UINT16 Port, UINTN Width, UINT32 Value);
void InString(UINT16 Port, UINTN Width, UINTN Count, void* Buffer);
void OutString(UINT16 Port, UINTN Width, UINTN Count, const void* Buffer);
UINT64 Load(UINT64 Address, UINTN Width);
void Store(UINT64 Address, UINTN Width, UINT64 Value);
void* Map(UINT64 Address);

}  // namespace Hardware

// Memory at an address that the platform fixes, such as the flash or the default SMBASE. In the
// guest this is ToPointer; a host test puts a buffer of its own there.
template <typename T = void>
T* AtPhysical(UINT64 Address) {
  return static_cast<T*>(Hardware::Map(Address));
}

struct CPUID_RESULT {
  UINT32 Eax;
  UINT32 Ebx;
  UINT32 Ecx;
  UINT32 Edx;
};
CPUID_RESULT Cpuid(UINT32 Leaf, UINT32 SubLeaf = 0);

UINT64 ReadMsr(UINT32 Index);
void WriteMsr(UINT32 Index, UINT64 Value);
UINT64 ReadXcr(UINT32 Index);
UINT64 ReadTsc();

inline constexpr UINT64 CR0_PE = 1U << 0;
inline constexpr UINT64 CR0_WP = 1U << 16;
inline constexpr UINT64 CR0_NW = 1U << 29;
inline constexpr UINT64 CR0_CD = 1U << 30;
inline constexpr UINT64 CR0_PG = 1U << 31;
inline constexpr UINT64 CR4_PAE = 1U << 5;
inline constexpr UINT64 CR4_PGE = 1U << 7;
inline constexpr UINT64 CR4_OSFXSR = 1U << 9;
inline constexpr UINT64 CR4_LA57 = 1U << 12;
inline constexpr UINT64 CR4_OSXSAVE = 1U << 18;
inline constexpr UINT64 CR4_CET = 1U << 23;
inline constexpr UINT64 RFLAGS_IF = 1U << 9;

UINT64 ReadCr0();
UINT64 ReadCr2();
UINT64 ReadCr3();
UINT64 ReadCr4();
void WriteCr0(UINT64 Value);
void WriteCr2(UINT64 Value);
void WriteCr3(UINT64 Value);
void WriteCr4(UINT64 Value);

// Index is 0 to 3, 6 or 7.
UINT64 ReadDebugRegister(UINTN Index);
void WriteDebugRegister(UINTN Index, UINT64 Value);

UINT64 ReadFlags();
void EnableInterrupts();
void DisableInterrupts();

// The operand of LGDT, LIDT, SGDT and SIDT.
struct [[gnu::packed]] DESCRIPTOR_REGISTER {
  UINT16 Limit;
  UINT64 Base;
};
static_assert(sizeof(DESCRIPTOR_REGISTER) == 10);

void LoadGdtRegister(const DESCRIPTOR_REGISTER& Gdtr);
void LoadIdtRegister(const DESCRIPTOR_REGISTER& Idtr);
DESCRIPTOR_REGISTER StoreGdtRegister();
DESCRIPTOR_REGISTER StoreIdtRegister();
void LoadTaskRegister(UINT16 Selector);
UINT16 StoreTaskRegister();
UINT16 ReadCodeSegment();
UINT16 ReadDataSegment();

// DS, ES, FS, GS and SS.
void LoadDataSegments(UINT16 Selector);

// FNINIT, the x87 control word 0x037F, CR4.OSFXSR and MXCSR 0x1F80.
void SetCr4Osfxsr();

void CpuPause();
void CpuBreakpoint();

// Returns after the next interrupt.
void HaltProcessor();

// STI and HLT together, so that no interrupt can come between them.
void EnableInterruptsAndHalt();

void WriteBackInvalidateCaches();
void FlushCacheLine(UINT64 Address);

// Keeps the processor from running ahead of a bounds check.
void SpeculationFence();
