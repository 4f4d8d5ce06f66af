// The local APIC's registers, inter-processor interrupts, interrupt lines and timer.
#include <bit>

#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/LocalApicLib.h>
#include <Library/TimerLib.h>
#include <Register/Cpuid.h>
#include <Register/Msr.h>

namespace {

constexpr UINT32 kLargestXApicId = 0xFF;
constexpr UINT32 kXApicIdShift = 24;
constexpr UINT32 kSpuriousVector = 0x0F;
constexpr UINTN kInitDelayMicroseconds = 10'000;
constexpr UINTN kStartupDelayMicroseconds = 200;

// The three bits of the timer's divide code lie at 0, 1 and 3.
constexpr UINT32 kDivideLowBits = 0b0011;
constexpr UINT32 kDivideHighBit = 0b1000;

UINT32 X2ApicMsr(UINTN MmioOffset) { return MSR_IA32_X2APIC_FIRST + MmioOffset / 16; }

void UpdateRegister(UINTN MmioOffset, UINT32 Clear, UINT32 Set) {
  WriteLocalApicReg(MmioOffset, (ReadLocalApicReg(MmioOffset) & ~Clear) | Set);
}

void WaitForDelivery(UINT64 Base) {
  while ((ReadMmio32(Base + XAPIC_ICR_LOW_OFFSET) & kApicDeliveryPending) != 0) continue;
}

void SendStartupSequence(UINT32 Shorthand, UINT32 ApicId, UINT32 StartupRoutine) {
  ASSERT(StartupRoutine < 0x100000);
  ASSERT((StartupRoutine & 0xfff) == 0);
  const UINT32 Command = Shorthand | kApicLevelAssert;
  const UINT32 Startup = Command | kApicDeliverStartup | StartupRoutine >> EFI_PAGE_SHIFT;

  SendApicIpi(Command | kApicDeliverInit, ApicId);
  PmTimerStall(kInitDelayMicroseconds);
  SendApicIpi(Startup, ApicId);
  if (CpuVendorIsAmd()) return;
  PmTimerStall(kStartupDelayMicroseconds);
  SendApicIpi(Startup, ApicId);
}

}  // namespace

bool HasApicBaseMsr() {
  const UINT32 Family = Cpuid(CPUID_VERSION_INFO).Eax >> 8 & 0xF;
  return Family != 4 && Family != 5;
}

UINT64 ReadLocalApicBase() {
  if (!HasApicBaseMsr()) return kDefaultLocalApicBase;
  return AlignDown(ReadMsr(MSR_IA32_APIC_BASE), EFI_PAGE_SIZE);
}

LOCAL_APIC_MODE GetLocalApicMode() {
  if (!HasApicBaseMsr()) return LOCAL_APIC_MODE_XAPIC;
  const UINT64 ApicBase = ReadMsr(MSR_IA32_APIC_BASE);
  ASSERT_TEXT((ApicBase & kApicBaseEnable) != 0, "ApicBaseMsr.Bits.EN != 0");
  return (ApicBase & kApicBaseX2ApicEnable) != 0 ? LOCAL_APIC_MODE_X2APIC : LOCAL_APIC_MODE_XAPIC;
}

void SwitchLocalApicMode(LOCAL_APIC_MODE Mode) {
  if (Mode != LOCAL_APIC_MODE_X2APIC || !HasApicBaseMsr() || GetLocalApicMode() == Mode) return;
  WriteMsr(MSR_IA32_APIC_BASE, ReadMsr(MSR_IA32_APIC_BASE) | kApicBaseX2ApicEnable);
}

UINT32 ReadLocalApicReg(UINTN MmioOffset) {
  if (GetLocalApicMode() == LOCAL_APIC_MODE_XAPIC) {
    return ReadMmio32(ReadLocalApicBase() + MmioOffset);
  }
  ASSERT_TEXT(MmioOffset != XAPIC_DESTINATION_FORMAT_OFFSET, "MmioOffset != 0x0e0");
  ASSERT_TEXT(MmioOffset != XAPIC_ICR_HIGH_OFFSET, "MmioOffset != 0x310");
  return static_cast<UINT32>(ReadMsr(X2ApicMsr(MmioOffset)));
}

void WriteLocalApicReg(UINTN MmioOffset, UINT32 Value) {
  if (GetLocalApicMode() == LOCAL_APIC_MODE_XAPIC) {
    WriteMmio32(ReadLocalApicBase() + MmioOffset, Value);
    return;
  }
  ASSERT_TEXT(MmioOffset != XAPIC_ICR_HIGH_OFFSET, "MmioOffset != 0x310");
  ASSERT_TEXT(MmioOffset != XAPIC_ICR_LOW_OFFSET, "MmioOffset != 0x300");
  WriteMsr(X2ApicMsr(MmioOffset), Value);
}

UINT32 ReadApicId() {
  const UINT32 Register = ReadLocalApicReg(XAPIC_ID_OFFSET);
  if (GetLocalApicMode() == LOCAL_APIC_MODE_X2APIC) return Register;
  const UINT32 Initial = ReadInitialApicId();
  return Initial > kLargestXApicId ? Initial : Register >> kXApicIdShift;
}

UINT32 ReadInitialApicId() {
  if (GetLocalApicMode() == LOCAL_APIC_MODE_X2APIC) return ReadLocalApicReg(XAPIC_ID_OFFSET);
  if (Cpuid(CPUID_SIGNATURE).Eax >= CPUID_EXTENDED_TOPOLOGY) {
    const CPUID_RESULT Topology = Cpuid(CPUID_EXTENDED_TOPOLOGY);
    if (static_cast<UINT16>(Topology.Ebx) != 0) return Topology.Edx;
  }
  return Cpuid(CPUID_VERSION_INFO).Ebx >> kXApicIdShift;
}

void SendApicIpi(UINT32 Command, UINT32 ApicId) {
  if (GetLocalApicMode() == LOCAL_APIC_MODE_X2APIC) {
    WriteMsr(MSR_IA32_X2APIC_ICR, UINT64{ApicId} << 32 | Command);
    return;
  }
  ASSERT_TEXT(ApicId <= kLargestXApicId, "ApicId <= 0xff");
  const InterruptGuard NoInterrupts;
  const UINT64 Base = ReadLocalApicBase();

  // An SMI may have stopped its victim between the two halves of a command of its own.
  const UINT32 Destination = ReadMmio32(Base + XAPIC_ICR_HIGH_OFFSET);
  WaitForDelivery(Base);
  WriteMmio32(Base + XAPIC_ICR_HIGH_OFFSET, ApicId << kXApicIdShift);
  WriteMmio32(Base + XAPIC_ICR_LOW_OFFSET, Command);
  WaitForDelivery(Base);
  WriteMmio32(Base + XAPIC_ICR_HIGH_OFFSET, Destination);
}

void SendInitStartupSequence(UINT32 ApicId, UINT32 StartupRoutine) {
  SendStartupSequence(0, ApicId, StartupRoutine);
}

void BroadcastInitStartupSequence(UINT32 StartupRoutine) {
  SendStartupSequence(kApicAllButSelf, 0, StartupRoutine);
}

void EnableApicVirtualWire() {
  constexpr UINT32 kLineSetup =
      kApicDeliveryModeMask | kApicActiveLow | kApicLevelTriggered | kApicMasked;
  UpdateRegister(XAPIC_SPURIOUS_VECTOR_OFFSET, kApicVectorMask,
                 kApicSoftwareEnable | kSpuriousVector);
  UpdateRegister(XAPIC_LVT_LINT0_OFFSET, kLineSetup, kApicDeliverExtInt);
  UpdateRegister(XAPIC_LVT_LINT1_OFFSET, kLineSetup, kApicDeliverNmi);
}

void MaskApicLintEntries() {
  UpdateRegister(XAPIC_LVT_LINT0_OFFSET, 0, kApicMasked);
  UpdateRegister(XAPIC_LVT_LINT1_OFFSET, 0, kApicMasked);
}

void MaskApicTimer() { UpdateRegister(XAPIC_LVT_TIMER_OFFSET, 0, kApicMasked); }

ApicTimerState ReadApicTimerState() {
  ASSERT_TEXT((ReadLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET) & kApicSoftwareEnable) != 0,
              "(ReadLocalApicReg(0x0f0) & 0x00000100) != 0");
  const UINT32 Divide = ReadLocalApicReg(XAPIC_TIMER_DIVIDE_OFFSET);
  const UINT32 Code = (Divide & kDivideLowBits) | (Divide & kDivideHighBit) >> 1;
  const UINT32 Entry = ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET);
  return {.Divisor = Bit((Code + 1) % 8),
          .CurrentCount = ReadLocalApicReg(XAPIC_TIMER_CURRENT_COUNT_OFFSET),
          .Periodic = (Entry & kApicTimerPeriodic) != 0,
          .Masked = (Entry & kApicMasked) != 0,
          .Vector = static_cast<UINT8>(Entry)};
}

void ProgramApicTimer(UINTN DivideValue, UINT32 InitialCount, bool Periodic, UINT8 Vector) {
  const UINT32 Spurious = ReadLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET);
  if ((Spurious & kApicSoftwareEnable) == 0) {
    WriteLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET, Spurious | kApicSoftwareEnable);
  }
  WriteLocalApicReg(XAPIC_TIMER_INIT_COUNT_OFFSET, InitialCount);
  if (DivideValue != 0) {
    ASSERT(DivideValue <= 128);
    ASSERT_TEXT(std::has_single_bit(DivideValue),
                "DivideValue == GetPowerOfTwo32((UINT32)DivideValue)");
    const UINT32 Code = (std::countr_zero(DivideValue) + 7) % 8;
    UpdateRegister(XAPIC_TIMER_DIVIDE_OFFSET, kDivideLowBits | kDivideHighBit,
                   (Code & kDivideLowBits) | (Code << 1 & kDivideHighBit));
  }
  UpdateRegister(XAPIC_LVT_TIMER_OFFSET, kApicVectorMask | kApicMasked | kApicTimerPeriodic,
                 Vector | (Periodic ? kApicTimerPeriodic : 0));
}
