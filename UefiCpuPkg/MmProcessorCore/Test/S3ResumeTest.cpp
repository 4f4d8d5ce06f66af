// The S3 path on host threads, one for each processor: the boot processor wakes the others through
// the start-up block, which a fake processor reads as the real start-up code would, every processor
// replays its tables around the SMBASE relocation, the others end in the halt loop, and the boot
// processor returns to PEI.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include <Guid/HobList.h>
#include <Host/FakeHardware.h>
#include <Host/HobBuffer.h>
#include <Host/HostTest.h>
#include <Host/MmTest.h>
#include <Library/MtrrLib.h>
#include <Register/Cpuid.h>
#include <Register/LocalApic.h>
#include <Register/Msr.h>
#include <Register/Paging.h>

#include "CpuPrivate.h"
#include "FakeMachineCode.h"
#include "Relocation.h"
#include "S3Data.h"
#include "S3Resume.h"

namespace {

using testing::ElementsAre;
using testing::UnorderedElementsAre;

constexpr UINT64 kStartupVector = 0x8000;
constexpr UINT64 kHaltLoopPage = 0x9000;
constexpr UINT64 kApStacks = 0x100000;
constexpr UINT32 kApStackSize = 0x1000;
constexpr UINT32 kBeforeMsr = 0x10;  // Each processor's first table writes its APIC ID here,
constexpr UINT32 kAfterMsr = 0x11;   // and its second table here.
constexpr UINT16 kCode32Selector = 0x10;
constexpr UINT64 kApicBaseEnabled = kDefaultLocalApicBase | Bit(11);
constexpr UINTN kExchange = 0xFD;  // Behind the start-up code.
constexpr UINT64 kReturnEntryPoint = 0x7654321;
constexpr UINT16 kPmTimerPort = 0;  // The timer library has looked for no port on the host.

thread_local UINT32 tApicId = 0;
std::mutex mLock;
std::vector<std::string> mEvents;

void Note(const std::string& What) {
  const std::lock_guard Guard{mLock};
  mEvents.push_back("cpu" + std::to_string(tApicId) + " " + What);
}

// The exchange area's fields are unaligned.
template <typename T>
T Read(const UINT8* Address) {
  T Value;
  std::memcpy(&Value, Address, sizeof Value);
  return Value;
}

// SMBASE relocation needs MMIs; here it only says when it runs.
UINTN mRelocations = 0;

CPU_REGISTER_TABLE_ENTRY MsrWrite(UINT32 Index, UINT64 Value) {
  return {Msr, Index, 0, 64, false, 0, 0, Value};
}

class S3ResumeTest : public MmTest {
 protected:
  S3ResumeTest() {
    mEvents.clear();
    Machine().AddMemory(kStartupVector, 2 * EFI_PAGE_SIZE);
    Machine().OnCpuid = [](UINT32 Leaf, UINT32) {
      return Leaf == CPUID_VERSION_INFO ? CPUID_RESULT{0, tApicId << 24, 0, 0} : CPUID_RESULT{};
    };
    Machine().OnReadMsr = [](UINT32 Index) -> UINT64 {
      if (Index != MSR_IA32_APIC_BASE) return 0;
      return kApicBaseEnabled | (tApicId == 0 ? kApicBaseBsp : 0);
    };
    Machine().OnWriteMsr = [](UINT32 Index, UINT64 Value) {
      Note("wrmsr " + std::to_string(Index) + " " + std::to_string(Value));
    };
    Machine().Mmio.push_back({kDefaultLocalApicBase, 0x1000,
                              [](UINT64 Address, UINTN) -> UINT64 {
                                return Address == kDefaultLocalApicBase + XAPIC_ID_OFFSET
                                           ? UINT64{tApicId} << 24
                                           : 0;
                              },
                              [this](UINT64 Address, UINTN, UINT64 Value) {
                                if (Address == kDefaultLocalApicBase + XAPIC_ICR_LOW_OFFSET) {
                                  OnInterruptCommand(static_cast<UINT32>(Value));
                                }
                              }});
    Machine().Ports.push_back({kPmTimerPort,
                               4,
                               [](UINT64, UINTN) {
                                 static std::atomic<UINT32> Ticks{0};
                                 return UINT64{Ticks += 100};
                               },
                               {}});
    Machine().Gdtr = {sizeof mGdt - 1, ToAddress(mGdt)};
    Machine().Idtr = mPeiIdtr;
    gOnReturnToPei = [this](const SMM_S3_RESUME_STATE& State, bool OutOfLongMode) {
      mReturnedOutOfLongMode = OutOfLongMode;
      mReturnedTo = State.ReturnEntryPoint;
      mIdtAtReturn = Machine().Idtr;
    };
    gOnHaltLoop = [](UINT16 Cs, UINT64 HaltLoop, volatile UINT32* Counter) {
      Note("halt loop " + std::to_string(Cs) + " at " + std::to_string(HaltLoop));
      __atomic_sub_fetch(Counter, 1, __ATOMIC_SEQ_CST);
    };

    mNumberOfCpus = mMaxNumberOfCpus = kCpus;
    mApHaltLoopPage = kHaltLoopPage;
    mSmmS3ResumeState = &mState;
  }

  ~S3ResumeTest() override {
    for (std::thread& Processor : mProcessors) {
      if (Processor.joinable()) Processor.join();
    }
  }

  // Three processors, each with its own pair of tables.
  void Describe() {
    for (UINT32 Cpu = 0; Cpu < kCpus; ++Cpu) {
      mBefore[Cpu] = MsrWrite(kBeforeMsr, Cpu);
      mAfter[Cpu] = MsrWrite(kAfterMsr, Cpu);
      mBeforeTables[Cpu] = {1, 0, sizeof mBefore[Cpu], Cpu, ToAddress(&mBefore[Cpu])};
      mAfterTables[Cpu] = {1, 0, sizeof mAfter[Cpu], Cpu, ToAddress(&mAfter[Cpu])};
    }
    mData = {.StartupVector = kStartupVector,
             .GdtrProfile = ToAddress(&mApGdtr),
             .IdtrProfile = ToAddress(&mApIdtr),
             .StackAddress = kApStacks,
             .StackSize = kApStackSize,
             .NumberOfCpus = kCpus,
             .MtrrTable = ToAddress(&mMtrrs),
             .PreSmmInitRegisterTable = ToAddress(mBeforeTables),
             .RegisterTable = ToAddress(mAfterTables),
             .ApMachineCheckHandlerBase = 0,
             .ApMachineCheckHandlerSize = 0,
             .Reserved = 0,
             .CpuStatus = {},
             .ApLocation = 0};
    CopyS3CpuData(ToAddress(&mData));
  }

  // Until the return to PEI, and the others into the halt loop.
  void Resume() {
    EXPECT_THROW(SmmRestoreCpu(), LeftForGood);
    for (std::thread& Processor : mProcessors) Processor.join();
  }

  // All but self, as the path sends them; the first start-up IPI starts the others.
  void OnInterruptCommand(UINT32 Command) {
    const UINT32 Mode = Command & kApicDeliveryModeMask;
    if (Mode == kApicDeliverInit) Note("init");
    if (Mode != kApicDeliverStartup) return;
    Note("sipi " + std::to_string(Command & 0xFF));
    if (!mProcessors.empty()) return;
    for (UINT32 Cpu = 1; Cpu < kCpus; ++Cpu) {
      mProcessors.emplace_back([this, Cpu] { RunStartupCode(Cpu); });
    }
  }

  // What the start-up code does once it is in long mode.
  void RunStartupCode(UINT32 ApicId) {
    tApicId = ApicId;
    UINT8* const Exchange = AtPhysical<UINT8>(kStartupVector + kExchange);
    {
      const std::lock_guard Guard{mLock};
      const UINT64 Top = Read<UINT64>(Exchange + 8) + Read<UINT64>(Exchange + 16);
      std::memcpy(Exchange + 8, &Top, sizeof Top);
      mStackTops.push_back(Top);
    }
    try {
      reinterpret_cast<void(EFIAPI*)()>(Read<UINT64>(Exchange + 60))();
      reinterpret_cast<void(EFIAPI*)()>(Read<UINT64>(Exchange + 24))();
      ADD_FAILURE() << "the procedure returned";
    } catch (const LeftForGood&) {
    }
  }

  // Where each processor's events lie in mEvents.
  std::vector<UINTN> Positions(const std::string& What) {
    std::vector<UINTN> Found;
    for (UINTN Index = 0; Index < mEvents.size(); ++Index) {
      if (mEvents[Index].find(What) != std::string::npos) Found.push_back(Index);
    }
    return Found;
  }

  static constexpr UINT32 kCpus = 3;
  CPU_REGISTER_TABLE_ENTRY mBefore[kCpus]{}, mAfter[kCpus]{};
  CPU_REGISTER_TABLE mBeforeTables[kCpus]{}, mAfterTables[kCpus]{};
  // Null, 64-bit code, 32-bit code, data.
  UINT64 mGdt[4] = {0, 0x00AF9B000000FFFF, 0x00CF9B000000FFFF, 0x00CF93000000FFFF};
  UINT64 mIdt[2] = {};
  DESCRIPTOR_REGISTER mApGdtr{sizeof mGdt - 1, ToAddress(mGdt)};
  DESCRIPTOR_REGISTER mApIdtr{sizeof mIdt - 1, ToAddress(mIdt)};
  DESCRIPTOR_REGISTER mPeiIdtr{0xFF, 0x1230000};
  MTRR_FULL_SETTINGS mMtrrs{};
  ACPI_CPU_DATA mData{};
  SMM_S3_RESUME_STATE mState{.Signature = SMM_S3_RESUME_STATE::kSignature64,
                             .SmmS3ResumeEntryPoint = 0,
                             .SmmS3StackBase = 0,
                             .SmmS3StackSize = 0,
                             .SmmS3Cr0 = 0,
                             .SmmS3Cr3 = 0,
                             .SmmS3Cr4 = 0,
                             .ReturnCs = 0x10,
                             .ReturnEntryPoint = kReturnEntryPoint,
                             .ReturnContext1 = 1,
                             .ReturnContext2 = 2,
                             .ReturnStackPointer = 0x7FF0,
                             .Smst = 0};

  std::vector<std::thread> mProcessors;
  std::vector<UINT64> mStackTops;
  bool mReturnedOutOfLongMode = false;
  UINT64 mReturnedTo = 0;
  DESCRIPTOR_REGISTER mIdtAtReturn{};
};

}  // namespace

void RelocateAllSmbases() {
  Note("relocation");
  ++mRelocations;
}

namespace {

TEST_F(S3ResumeTest, EveryProcessorReplaysItsTablesAroundRelocationAndTheBspReturnsToPei) {
  Describe();
  Resume();

  EXPECT_THAT(Positions("sipi"), testing::SizeIs(2)) << "not AMD: two start-up IPIs";
  EXPECT_THAT(mEvents, testing::Contains("cpu0 sipi " + std::to_string(kStartupVector >> 12)));
  const std::vector<UINTN> Relocation = Positions("relocation");
  ASSERT_EQ(Relocation.size(), 1U);
  for (UINT32 Cpu = 0; Cpu < kCpus; ++Cpu) {
    const std::string Who = "cpu" + std::to_string(Cpu) + " wrmsr ";
    EXPECT_THAT(Positions(Who + std::to_string(kBeforeMsr) + " " + std::to_string(Cpu)),
                ElementsAre(testing::Lt(Relocation[0])))
        << Cpu;
    EXPECT_THAT(Positions(Who + std::to_string(kAfterMsr) + " " + std::to_string(Cpu)),
                ElementsAre(testing::Gt(Relocation[0])))
        << Cpu;
  }
  // The others park in the halt loop through the GDT's first 32-bit code segment.
  EXPECT_THAT(Positions("halt loop " + std::to_string(kCode32Selector) + " at " +
                        std::to_string(kHaltLoopPage)),
              testing::SizeIs(kCpus - 1));
  EXPECT_THAT(mStackTops,
              UnorderedElementsAre(kApStacks + kApStackSize, kApStacks + 2 * kApStackSize));

  // The start-up block jumps to itself: its two far jumps are patched to the block's address.
  const UINT8* const Block = AtPhysical<UINT8>(kStartupVector);
  EXPECT_EQ(Read<UINT32>(Block + 0x3B), kStartupVector + 0x41);
  EXPECT_EQ(Read<UINT32>(Block + 0x7C), kStartupVector + 0x82);

  EXPECT_TRUE(mRestoreSmmConfigurationInS3);
  EXPECT_TRUE(mSmmS3Flag);
  EXPECT_TRUE(mReturnedOutOfLongMode);
  EXPECT_EQ(mReturnedTo, kReturnEntryPoint);
  EXPECT_EQ(UINT64{mIdtAtReturn.Base}, UINT64{mPeiIdtr.Base})
      << "PEI's IDT is back before the return";
}

TEST_F(S3ResumeTest, WithoutCapturedDataOnlyTheSmbasesMoveAndTheReturnKeepsItsStack) {
  CopyS3CpuData(0);
  mState.Signature = SMM_S3_RESUME_STATE::kSignature32;
  Resume();
  EXPECT_THAT(mEvents, ElementsAre("cpu0 relocation"));
  EXPECT_TRUE(mRestoreSmmConfigurationInS3);
  EXPECT_FALSE(mReturnedOutOfLongMode);
  EXPECT_EQ(mReturnedTo, kReturnEntryPoint);
}

TEST_F(S3ResumeTest, WithoutAKnownRecordTheBspStops) {
  Machine().OnPause = [] { throw LeftForGood{}; };
  for (const UINT64 Signature : {UINT64{0}, UINT64{0x1234}}) {
    mState.Signature = Signature;
    mSmmS3ResumeState = Signature == 0 ? nullptr : &mState;
    Machine().DebugLog.clear();
    EXPECT_THROW(SmmRestoreCpu(), LeftForGood);
    EXPECT_THAT(Machine().DebugLog, testing::EndsWith("No context to return to PEI Phase\r\n"));
  }
  EXPECT_FALSE(mReturnedOutOfLongMode);
  EXPECT_EQ(mReturnedTo, 0U);
}

// Page tables below 4 GiB, as the resume record's CR3 needs.
void* LowPages(UINTN Pages) {
  void* const Memory = mmap(nullptr, Pages * EFI_PAGE_SIZE, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  return Memory == MAP_FAILED ? nullptr : Memory;
}

UINT64 Entry(UINT64 Table, UINTN Index) {
  return ToPointer<const UINT64>(Table & kPageAddressMask)[Index];
}

TEST_F(S3ResumeTest, StartUpLeavesARecordThatEntersTheRestoreOnA4GibMap) {
  alignas(8) UINT8 Record[sizeof(SMM_S3_RESUME_STATE)];
  std::memset(Record, 0xA5, sizeof Record);
  const EFI_SMRAM_DESCRIPTOR Range{ToAddress(Record), ToAddress(Record), 0x100000, 0};
  HobBuffer Hobs;
  Hobs.AddGuid(kAcpiVariableGuid, Bytes(reinterpret_cast<const UINT8*>(&Range),
                                        reinterpret_cast<const UINT8*>(&Range + 1)));
  gBS->InstallConfigurationTable(&kHobListGuid, Hobs.List());
  const MM_PAGING Paging{.PhysicalAddressBits = 40,
                         .FiveLevel = false,
                         .Has1GiBPages = false,
                         .EncryptionMask = 0,
                         .Stacks = 0x7FF0000,
                         .StackSize = 0x6000,
                         .CpuCount = 2,
                         .Allocate = LowPages};
  mSmmS3ResumeState = nullptr;
  InitSmmS3ResumeState(Paging, 0x80010033, 0x668);

  SMM_S3_RESUME_STATE State;
  std::memcpy(&State, Record, sizeof State);
  EXPECT_EQ(mSmmS3ResumeState, static_cast<void*>(Record));
  EXPECT_EQ(UINT64{State.Signature}, SMM_S3_RESUME_STATE::kSignature64);
  EXPECT_EQ(UINT64{State.SmmS3ResumeEntryPoint}, ToAddress(&SmmRestoreCpu));
  EXPECT_NE(UINT64{State.SmmS3StackBase}, 0U);
  EXPECT_EQ(UINT64{State.SmmS3StackSize}, 0x8000U);
  EXPECT_EQ(UINT64{State.SmmS3Cr0}, 0x80010033U);
  EXPECT_EQ(UINT64{State.SmmS3Cr4}, 0x668U);
  EXPECT_EQ(UINT64{State.Smst}, ToAddress(gMmst));
  EXPECT_EQ(UINT16{State.ReturnCs}, 0U);
  EXPECT_EQ(UINT64{State.ReturnEntryPoint} | State.ReturnStackPointer, 0U);
  // The local APIC's page, through the one PML4 entry: identity-mapped with a 2 MiB page.
  const UINT64 Cr3 = State.SmmS3Cr3;
  ASSERT_LT(Cr3, 4_GiB);
  EXPECT_EQ(Entry(Cr3, 1), 0U);
  const UINT64 Directory = Entry(Entry(Cr3, 0), 3);
  EXPECT_EQ(Entry(Directory, 0x1F7), 0xFEE00000U | 0xE7);
  EXPECT_NE(mApHaltLoopPage, 0U);
  EXPECT_LT(mApHaltLoopPage, 4_GiB);
}

TEST_F(S3ResumeTest, WithoutTheS3RangeStartUpStops) {
  HobBuffer Hobs;
  gBS->InstallConfigurationTable(&kHobListGuid, Hobs.List());
  Machine().OnPause = [] { throw LeftForGood{}; };
  const MM_PAGING Paging{};
  EXPECT_THROW(InitSmmS3ResumeState(Paging, 0, 0), LeftForGood);
  EXPECT_THAT(
      Machine().DebugLog,
      testing::HasSubstr("ERROR:InitSmmS3ResumeState(): HOB(gEfiAcpiVariableGuid="
                         "AF9FFD67-EC10-488A-9DFC-6CBF5EE22C2E) needed by S3 resume doesn't "
                         "exist!"));
}

}  // namespace
