// The local APIC of a scripted processor, in both modes.
#include <map>

#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Library/LocalApicLib.h>
#include <Register/Cpuid.h>
#include <Register/Msr.h>

namespace {

using testing::ElementsAre;

constexpr UINT32 kAuth = 0x68747541, kEnti = 0x69746E65, kCamd = 0x444D4163;
constexpr UINT32 kGenu = 0x756E6547, kIneI = 0x49656E69, kNtel = 0x6C65746E;

class LocalApicTest : public testing::Test {
 protected:
  void SetUp() override {
    Machine().Msrs[MSR_IA32_APIC_BASE] = kDefaultLocalApicBase | kApicBaseEnable;
    Machine().CpuidLeaves[{CPUID_VERSION_INFO, 0}] = {6 << 8, 0, 0, 0};
    // The registers, with a command that is delivered at once.
    Machine().Mmio.push_back(
        {kDefaultLocalApicBase, EFI_PAGE_SIZE,
         [this](UINT64 Address, UINTN) -> UINT64 { return Registers[Address & 0xFFF]; },
         [this](UINT64 Address, UINTN, UINT64 Value) {
           Registers[Address & 0xFFF] = static_cast<UINT32>(Value);
           if ((Address & 0xFFF) == XAPIC_ICR_LOW_OFFSET) {
             Commands.push_back({Registers[XAPIC_ICR_HIGH_OFFSET], static_cast<UINT32>(Value)});
           }
         }});
    // A timer that runs a millisecond on every read.
    Machine().Ports.push_back(
        {0, 0x10000, [this](UINT64, UINTN) -> UINT64 { return Ticks += 3580; }, {}});
  }

  void SetVendor(UINT32 Ebx, UINT32 Edx, UINT32 Ecx) {
    Machine().CpuidLeaves[{CPUID_SIGNATURE, 0}] = {0x16, Ebx, Ecx, Edx};
  }

  std::map<UINT64, UINT32> Registers;
  std::vector<std::pair<UINT32, UINT32>> Commands;  // ICR high, ICR low
  UINT32 Ticks = 0;
};

TEST_F(LocalApicTest, OldProcessorsHaveTheDefaultBaseAndXApicMode) {
  Machine().CpuidLeaves[{CPUID_VERSION_INFO, 0}] = {5 << 8, 0, 0, 0};
  Machine().Msrs[MSR_IA32_APIC_BASE] = 0xFEC00000 | kApicBaseEnable | kApicBaseX2ApicEnable;
  EXPECT_FALSE(HasApicBaseMsr());
  EXPECT_EQ(ReadLocalApicBase(), kDefaultLocalApicBase);
  EXPECT_EQ(GetLocalApicMode(), LOCAL_APIC_MODE_XAPIC);
}

TEST_F(LocalApicTest, BaseAboveFourGigabytes) {
  Machine().Msrs[MSR_IA32_APIC_BASE] = 0x12FEC00000 | kApicBaseEnable | kApicBaseBsp;
  EXPECT_EQ(ReadLocalApicBase(), 0x12FEC00000U);
}

TEST_F(LocalApicTest, X2ApicRegistersAreMsrs) {
  Machine().Msrs[MSR_IA32_APIC_BASE] |= kApicBaseX2ApicEnable;
  Machine().Msrs[0x802] = 0x1234;
  EXPECT_EQ(ReadLocalApicReg(XAPIC_ID_OFFSET), 0x1234U);
  EXPECT_EQ(ReadApicId(), 0x1234U);
  EXPECT_ASSERTION(ReadLocalApicReg(XAPIC_ICR_HIGH_OFFSET), "MmioOffset != 0x310");
  SendApicIpi(0x4200, 0x1234);
  EXPECT_EQ(Machine().Msrs[MSR_IA32_X2APIC_ICR], 0x0000123400004200U);
}

TEST_F(LocalApicTest, XApicCommandsRestoreTheDestinationThatWasThere) {
  Registers[XAPIC_ICR_HIGH_OFFSET] = 0x07000000;
  SendApicIpi(0x4200, 3);
  EXPECT_THAT(Commands, ElementsAre(std::pair(0x03000000U, 0x4200U)));
  EXPECT_EQ(Registers[XAPIC_ICR_HIGH_OFFSET], 0x07000000U);
  EXPECT_ASSERTION(SendApicIpi(0x4200, 0x100), "ApicId <= 0xff");
}

TEST_F(LocalApicTest, AnInitialIdAbove255WinsOverTheXApicRegister) {
  SetVendor(kGenu, kIneI, kNtel);
  Registers[XAPIC_ID_OFFSET] = 0x2C000000;
  Machine().CpuidLeaves[{CPUID_EXTENDED_TOPOLOGY, 0}] = {1, 2, 0x100, 300};
  EXPECT_EQ(ReadInitialApicId(), 300U);
  EXPECT_EQ(ReadApicId(), 300U);
  Machine().CpuidLeaves[{CPUID_EXTENDED_TOPOLOGY, 0}] = {1, 2, 0x100, 44};
  EXPECT_EQ(ReadApicId(), 0x2CU);
}

struct Location {
  UINT32 Package, Core, Thread;
  bool operator==(const Location&) const = default;
};
Location Split(UINT32 ApicId) {
  Location Result{9, 9, 9};
  SplitApicIdLocation(ApicId, &Result.Package, &Result.Core, &Result.Thread);
  return Result;
}

TEST_F(LocalApicTest, SplitsByTheTopologyLeaf) {
  SetVendor(kGenu, kIneI, kNtel);
  Machine().CpuidLeaves[{CPUID_VERSION_INFO, 0}].Edx = kCpuidEdxMultiThreading;
  Machine().CpuidLeaves[{CPUID_EXTENDED_TOPOLOGY, 0}] = {1, 2, 0x100, 0};
  Machine().CpuidLeaves[{CPUID_EXTENDED_TOPOLOGY, 1}] = {4, 8, 0x201, 0};
  EXPECT_EQ(Split(0x1B), (Location{1, 5, 1}));
}

TEST_F(LocalApicTest, WithoutTheTopologyLeafCoresComeFromTheCacheLeaf) {
  SetVendor(kGenu, kIneI, kNtel);
  Machine().CpuidLeaves[{CPUID_SIGNATURE, 0}].Eax = 4;
  // Eight logical processors; four cores, each of whose caches two threads share.
  Machine().CpuidLeaves[{CPUID_VERSION_INFO, 0}] = {0, 8 << 16, 0, kCpuidEdxMultiThreading};
  Machine().CpuidLeaves[{CPUID_CACHE_PARAMS, 0}] = {0x0C000121, 0, 0, 0};
  EXPECT_EQ(Split(0b1'10'1), (Location{1, 2, 1}));
  EXPECT_EQ(Split(0b10'00'0), (Location{2, 0, 0}));
}

TEST_F(LocalApicTest, AmdCountsCoresByItsTopologyLeaf) {
  SetVendor(kAuth, kEnti, kCamd);
  Machine().CpuidLeaves[{CPUID_VERSION_INFO, 0}] = {0, 0, 0, kCpuidEdxMultiThreading};
  Machine().CpuidLeaves[{CPUID_EXTENDED_FUNCTION, 0}] = {CPUID_AMD_PROCESSOR_TOPOLOGY, 0, 0, 0};
  Machine().CpuidLeaves[{CPUID_EXTENDED_FEATURES, 0}] = {0, 0, kCpuidEcxTopologyExtensions, 0};
  Machine().CpuidLeaves[{CPUID_ADDRESS_SIZES, 0}] = {0, 0, 4 << 12, 0};          // 16 logical
  Machine().CpuidLeaves[{CPUID_AMD_PROCESSOR_TOPOLOGY, 0}] = {0, 1 << 8, 0, 0};  // 2 per core
  EXPECT_EQ(Split(0b1'011'1), (Location{1, 3, 1}));
}

TEST_F(LocalApicTest, WithoutMultiThreadingEverythingIsZero) {
  Machine().CpuidLeaves[{CPUID_EXTENDED_TOPOLOGY, 0}] = {1, 2, 0x100, 0};
  EXPECT_EQ(Split(0x1B), (Location{0, 0, 0}));
  UINT32 Thread = 9;
  SplitApicIdLocation(7, nullptr, nullptr, &Thread);
  EXPECT_EQ(Thread, 0U);
}

TEST_F(LocalApicTest, AmdProcessorsGetOneStartup) {
  SetVendor(kAuth, kEnti, kCamd);
  SendInitStartupSequence(2, 0x9F000);
  EXPECT_THAT(Commands,
              ElementsAre(std::pair(0x02000000U, 0x4500U), std::pair(0x02000000U, 0x469FU)));
  Commands.clear();
  SetVendor(kGenu, kIneI, kNtel);
  BroadcastInitStartupSequence(0x9F000);
  EXPECT_THAT(Commands, ElementsAre(std::pair(0U, 0xC4500U), std::pair(0U, 0xC469FU),
                                    std::pair(0U, 0xC469FU)));
  EXPECT_ASSERTION(SendInitStartupSequence(2, 0x9F800), "(StartupRoutine & 0xfff) == 0");
}

TEST_F(LocalApicTest, VirtualWireAndTimer) {
  Registers[XAPIC_SPURIOUS_VECTOR_OFFSET] = 0xFFFFFE00;
  Registers[XAPIC_LVT_LINT0_OFFSET] = 0x1A7FF;
  Registers[XAPIC_LVT_LINT1_OFFSET] = 0x10000;
  EnableApicVirtualWire();
  EXPECT_EQ(Registers[XAPIC_SPURIOUS_VECTOR_OFFSET], 0xFFFFFE00U | 0x10F);
  EXPECT_EQ(Registers[XAPIC_LVT_LINT0_OFFSET], 0x7FFU);  // ExtINT, edge, active high, unmasked
  EXPECT_EQ(Registers[XAPIC_LVT_LINT1_OFFSET], 0x400U);  // NMI

  Registers[XAPIC_TIMER_DIVIDE_OFFSET] = 0xFFFFFFF0;
  ProgramApicTimer(1, 1000, true, 0x30);
  EXPECT_EQ(Registers[XAPIC_TIMER_DIVIDE_OFFSET], 0xFFFFFFFBU);
  EXPECT_EQ(Registers[XAPIC_LVT_TIMER_OFFSET], 0x20030U);
  EXPECT_EQ(ReadApicTimerState().Divisor, 1U);
  ProgramApicTimer(0, 1000, false, 0x31);
  EXPECT_EQ(Registers[XAPIC_TIMER_DIVIDE_OFFSET], 0xFFFFFFFBU);
  ProgramApicTimer(128, 1000, false, 0x31);
  EXPECT_EQ(ReadApicTimerState().Divisor, 128U);
  EXPECT_ASSERTION(ProgramApicTimer(3, 1000, false, 0x31), "DivideValue == GetPowerOfTwo32");
}

}  // namespace
