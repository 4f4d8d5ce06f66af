// ApStartupPei on simulated processors, through its PPIs and HOBs: the count and numbering of the
// processors, the requests they run, microcode, and the self-test report.
#include <cstdlib>
#include <cstring>

#include <Guid/MicrocodePatchHob.h>
#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Library/HobLib.h>
#include <Library/IoLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/MemoryDiscovered.h>
#include <Ppi/MpServices.h>
#include <Ppi/MpServices2.h>
#include <Ppi/Pcd.h>
#include <Ppi/SecPlatformInformation.h>
#include <Register/Microcode.h>

#include "../ApStartupPei.h"
#include "SimulatedProcessors.h"

extern UINT16 gPmTimerPort;

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using Services = const EFI_PEI_SERVICES**;

constexpr UINT16 kPmTimerPort = 0x608;
constexpr UINT64 kLowMemorySize = 0xA0000;
constexpr UINT8 kLowMemoryPattern = 0x5A;

enum : UINTN { kBootCpuCount = 9, kMaxCpuCount = 10 };

// A list in 8-byte aligned memory that does not move.
class HobList {
 public:
  HobList() { Terminate(); }
  void* List() { return mMemory.data(); }
  void* Add(UINT16 Type, UINTN Length) {
    auto* const Hob = AtOffset<EFI_HOB_GENERIC_HEADER>(List(), mUsed);
    *Hob = {Type, static_cast<UINT16>(AlignUp(Length, 8)), 0};
    mUsed += Hob->HobLength;
    Terminate();
    return Hob;
  }
  void AddResource(UINT64 Start, UINT64 Length) {
    auto* const Hob = static_cast<EFI_HOB_RESOURCE_DESCRIPTOR*>(
        Add(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(EFI_HOB_RESOURCE_DESCRIPTOR)));
    Hob->ResourceType = EFI_RESOURCE_SYSTEM_MEMORY;
    Hob->PhysicalStart = Start;
    Hob->ResourceLength = Length;
  }
  void AddAllocation(UINT64 Base, UINT64 Length) {
    auto* const Hob = static_cast<EFI_HOB_MEMORY_ALLOCATION*>(
        Add(EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(EFI_HOB_MEMORY_ALLOCATION)));
    Hob->AllocDescriptor.MemoryBaseAddress = Base;
    Hob->AllocDescriptor.MemoryLength = Length;
  }
  void AddGuid(const EFI_GUID& Name, const void* Data, UINTN Size) {
    auto* const Hob = static_cast<EFI_HOB_GUID_TYPE*>(
        Add(EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE) + Size));
    Hob->Name = Name;
    std::memcpy(Hob + 1, Data, Size);
  }

 private:
  void Terminate() {
    *AtOffset<EFI_HOB_GENERIC_HEADER>(List(), mUsed) = {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
  }
  std::vector<UINT64> mMemory = std::vector<UINT64>(16 * 1024);
  UINTN mUsed = 0;
};

HobList mHobs;
std::vector<EFI_PEI_PPI_DESCRIPTOR> mPpis;
std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR*> mNotifies;
std::vector<std::pair<EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE>> mStatusCodes;
std::map<UINTN, UINT64> mSettings;

UINT32 EFIAPI Get32(UINTN Token) { return static_cast<UINT32>(mSettings[Token]); }
UINT64 EFIAPI Get64(UINTN Token) { return mSettings[Token]; }
BOOLEAN EFIAPI GetBool(UINTN Token) { return mSettings[Token] != 0; }
const PCD_PPI kPcd = [] {
  PCD_PPI Pcd{};
  Pcd.Get32 = Get32;
  Pcd.Get64 = Get64;
  Pcd.GetBool = GetBool;
  return Pcd;
}();

struct FakeServices {
  static EFI_STATUS EFIAPI InstallPpi(Services, const EFI_PEI_PPI_DESCRIPTOR* List) {
    do mPpis.push_back(*List);
    while (((List++)->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) == 0);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ReInstallPpi(Services, const EFI_PEI_PPI_DESCRIPTOR* Old,
                                        const EFI_PEI_PPI_DESCRIPTOR* New) {
    for (auto& Entry : mPpis) {
      if (Entry.Ppi == Old->Ppi) Entry = *New;
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI LocatePpi(Services, const EFI_GUID* Guid, UINTN,
                                     const EFI_PEI_PPI_DESCRIPTOR** Descriptor, void** Ppi) {
    const auto Found = std::ranges::find(mPpis, *Guid, [](auto& Entry) { return *Entry.Guid; });
    if (Found == mPpis.end()) return EFI_NOT_FOUND;
    if (Descriptor != nullptr) *Descriptor = &*Found;
    *Ppi = const_cast<void*>(Found->Ppi);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI NotifyPpi(Services, const EFI_PEI_NOTIFY_DESCRIPTOR* List) {
    mNotifies.push_back(List);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetHobList(Services, void** List) {
    *List = mHobs.List();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI CreateHob(Services, UINT16 Type, UINT16 Length, void** Hob) {
    *Hob = mHobs.Add(Type, Length);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI AllocatePages(Services, EFI_MEMORY_TYPE, UINTN Pages,
                                         EFI_PHYSICAL_ADDRESS* Memory) {
    *Memory = ToAddress(std::aligned_alloc(EFI_PAGE_SIZE, Pages * EFI_PAGE_SIZE));
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI AllocatePool(Services, UINTN Size, void** Buffer) {
    *Buffer = std::malloc(Size);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ReportStatusCode(Services, EFI_STATUS_CODE_TYPE Type,
                                            EFI_STATUS_CODE_VALUE Value, UINT32, const EFI_GUID*,
                                            const EFI_STATUS_CODE_DATA*) {
    mStatusCodes.emplace_back(Type, Value);
    return EFI_SUCCESS;
  }
};

constexpr EFI_PEI_SERVICES kServices{.InstallPpi = FakeServices::InstallPpi,
                                     .ReInstallPpi = FakeServices::ReInstallPpi,
                                     .LocatePpi = FakeServices::LocatePpi,
                                     .NotifyPpi = FakeServices::NotifyPpi,
                                     .GetHobList = FakeServices::GetHobList,
                                     .CreateHob = FakeServices::CreateHob,
                                     .AllocatePages = FakeServices::AllocatePages,
                                     .AllocatePool = FakeServices::AllocatePool,
                                     .ReportStatusCode = FakeServices::ReportStatusCode};

// SEC's: 0x10 32-bit code, 0x18 data, 0x38 64-bit code.
constexpr UINT64 kGdt[] = {0, 0, 0x00CF9A000000FFFF, 0x00CF92000000FFFF, 0,
                           0, 0, 0x00AF9A000000FFFF};

SimulatedProcessor Cpu(UINT32 ApicId, UINT32 Bist = 0) { return {.ApicId = ApicId, .Bist = Bist}; }

class ApStartupPeiTest : public testing::Test {
 protected:
  // The first processor boots. BootCpuCount 0 means that the count is unknown.
  void Boot(std::vector<SimulatedProcessor> Processors, std::optional<UINT32> BootCpuCount = {},
            std::optional<UINT32> MaxCpuCount = {}) {
    mSettings[kBootCpuCount] = BootCpuCount.value_or(Processors.size());
    mSettings[kMaxCpuCount] = MaxCpuCount.value_or(Processors.size());
    mPpis.push_back({kLastPpi, &PCD_PPI::kGuid, &kPcd});
    mHobs.AddResource(0, kLowMemorySize);
    std::memset(Machine().AddMemory(0, kLowMemorySize), kLowMemoryPattern, kLowMemorySize);
    gPmTimerPort = kPmTimerPort;
    Machine().Ports.push_back(
        {kPmTimerPort, 4, [this](UINT64, UINTN) { return mPmTimer += 1000; }, nullptr});
    LoadIdtRegister({sizeof mIdt - 9, ToAddress(&mIdt[8])});
    SetPeiServicesInIdt(&mTable);
    LoadGdtRegister({sizeof kGdt - 1, ToAddress(kGdt)});
    Machine().Cr3 = 0x800000;
    Sim.Start(std::move(Processors));

    ASSERT_EQ(ApStartupPeiImageEntry(nullptr, &mTable), EFI_SUCCESS);
    ASSERT_EQ(mNotifies.size(), 1U);
    ASSERT_EQ(*mNotifies[0]->Guid, EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI::kGuid);
    ASSERT_EQ(mNotifies[0]->Notify(&mTable, mNotifies[0], nullptr), EFI_SUCCESS);
    ASSERT_EQ(LocatePpi(Mp), EFI_SUCCESS);
    ASSERT_EQ(LocatePpi(Mp2), EFI_SUCCESS);
  }

  std::vector<UINT64> ApicIds() {
    UINTN Count = 0, Enabled = 0;
    EXPECT_EQ(Mp->GetNumberOfProcessors(&mTable, Mp, &Count, &Enabled), EFI_SUCCESS);
    std::vector<UINT64> Ids;
    for (UINTN Number = 0; Number < Count; ++Number) {
      EFI_PROCESSOR_INFORMATION Info{};
      EXPECT_EQ(Mp->GetProcessorInfo(&mTable, Mp, Number, &Info), EFI_SUCCESS);
      Ids.push_back(Info.ProcessorId);
    }
    return Ids;
  }

  UINT32 StatusOf(UINTN Number) {
    EFI_PROCESSOR_INFORMATION Info{};
    EXPECT_EQ(Mp->GetProcessorInfo(&mTable, Mp, Number, &Info), EFI_SUCCESS);
    return Info.StatusFlag;
  }

  bool LowMemoryIsUntouched() {
    const auto* const Low = AtPhysical<const UINT8>(0);
    return std::all_of(Low, Low + kLowMemorySize,
                       [](UINT8 Byte) { return Byte == kLowMemoryPattern; });
  }

  SimulatedMachine Sim;
  EFI_PEI_MP_SERVICES_PPI* Mp = nullptr;
  PEI_MP_SERVICES2_PPI* Mp2 = nullptr;
  const EFI_PEI_SERVICES* mTable = &kServices;

 private:
  alignas(16) UINT8 mIdt[8 + 32 * 16] = {};
  UINT32 mPmTimer = 0;
};

TEST_F(ApStartupPeiTest, NumbersProcessorsByApicIdWithTheirHealth) {
  Boot({Cpu(0), Cpu(4), Cpu(2, 0x55), Cpu(6)});
  EXPECT_THAT(Machine().DebugLog, HasSubstr("WakeupBufferStart = 9F000, WakeupBufferSize = 1000"));
  EXPECT_THAT(Machine().DebugLog, HasSubstr("MpInitLib: Find 4 processors in system."));
  EXPECT_THAT(ApicIds(), ElementsAre(0, 2, 4, 6));
  constexpr UINT32 kBsp = PROCESSOR_AS_BSP_BIT, kOn = PROCESSOR_ENABLED_BIT;
  constexpr UINT32 kHealthy = PROCESSOR_HEALTH_STATUS_BIT;
  EXPECT_EQ(StatusOf(0), kBsp | kOn | kHealthy);
  EXPECT_EQ(StatusOf(1), kOn);  // APIC ID 2 failed its self-test, and was found second.
  EXPECT_EQ(StatusOf(2), kOn | kHealthy);

  // Later phases read the count and the records at fixed offsets.
  const UINT64 Context =
      *GuidHobData<UINT64>(FindFirstGuidHob("58EB6A19-3699-4C68-A836-DACD8EDCAD4A"_guid));
  EXPECT_EQ(*ToPointer<UINT32>(Context + 8), 4U);
  const UINT64 Records = *ToPointer<UINT64>(Context);
  EXPECT_EQ(*ToPointer<UINT32>(Records + 20 + 8), 0x55U);

  EXPECT_TRUE(LowMemoryIsUntouched());
  for (UINTN Index = 1; Index < 4; ++Index) EXPECT_EQ(Sim[Index].Starts, 2U) << Index;
}

TEST_F(ApStartupPeiTest, ReportsAndPublishesSelfTestResults) {
  Boot({Cpu(0), Cpu(1, 0x55)});
  EXPECT_THAT(Machine().DebugLog, HasSubstr("  APICID - 0x00000001, BIST - 0x00000055"));
  EXPECT_THAT(mStatusCodes, ElementsAre(std::pair{0x80000002U, 0x00011004U}));

  EFI_SEC_PLATFORM_INFORMATION2_PPI* Sec = nullptr;
  ASSERT_EQ(LocatePpi(Sec), EFI_SUCCESS);
  UINT64 Size = 0;
  EXPECT_EQ(Sec->PlatformInformation2(&mTable, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 72U + 2 * 64);
  std::vector<UINT8> Record(Size);
  ASSERT_EQ(
      Sec->PlatformInformation2(
          &mTable, &Size, reinterpret_cast<EFI_SEC_PLATFORM_INFORMATION_RECORD2*>(Record.data())),
      EFI_SUCCESS);
  const auto& Result = *reinterpret_cast<EFI_SEC_PLATFORM_INFORMATION_RECORD2*>(Record.data());
  EXPECT_EQ(Result.NumberOfCpus, 2U);
  EXPECT_EQ(Record[8 + 64], 1);         // CpuLocation of the second entry.
  EXPECT_EQ(Record[8 + 64 + 8], 0x55);  // Its health flags.
}

TEST_F(ApStartupPeiTest, WaitsOutTheTimeLimitWhenTheBootCountIsUnknown) {
  std::vector Processors{Cpu(0), Cpu(1), Cpu(2), Cpu(3)};
  Processors[3].Present = false;
  Boot(std::move(Processors), 0, 4);
  EXPECT_THAT(Machine().DebugLog, HasSubstr("MpInitLib: Find 3 processors in system."));
  EXPECT_TRUE(LowMemoryIsUntouched());
}

TEST_F(ApStartupPeiTest, LargeApicIdsForceX2ApicModeOnEveryProcessor) {
  Boot({Cpu(0), Cpu(0xFF), Cpu(3)});
  EXPECT_THAT(
      Machine().DebugLog,
      HasSubstr("Force x2APIC mode!\r\nApStartupPei: 5-Level Paging = 0\r\nAPIC MODE is 2"));
  EXPECT_THAT(ApicIds(), ElementsAre(0, 3, 0xFF));
  EXPECT_NE(ReadMsr(0x1B) & 1U << 10, 0U);
  for (UINTN Index = 1; Index < 3; ++Index) {
    Sim.RunAs(Index, [] { EXPECT_NE(ReadMsr(0x1B) & 1U << 10, 0U); });
  }
}

TEST_F(ApStartupPeiTest, TheWakeupBufferAvoidsAllocations) {
  mHobs.AddAllocation(0x9F000, 0x1000);
  Boot({Cpu(0), Cpu(1)});
  EXPECT_THAT(Machine().DebugLog, HasSubstr("WakeupBufferStart = 9E000, WakeupBufferSize = 1000"));
}

// --- Requests ---

std::vector<UINTN> mRanOn;
void EFIAPI NoteProcessor(void* Argument) {
  auto* const Mp2 = static_cast<PEI_MP_SERVICES2_PPI*>(Argument);
  UINTN Number = 0;
  EXPECT_EQ(Mp2->WhoAmI(Mp2, &Number), EFI_SUCCESS);
  mRanOn.push_back(Number);
}

UINTN mRefusedOnAp;
void EFIAPI AskForCount(void* Argument) {
  auto* const Mp2 = static_cast<PEI_MP_SERVICES2_PPI*>(Argument);
  UINTN Count = 0, Enabled = 0;
  mRefusedOnAp += Mp2->GetNumberOfProcessors(Mp2, &Count, &Enabled) == EFI_DEVICE_ERROR;
}

void EFIAPI Hang(void*) { throw ProcessorHangs{}; }

TEST_F(ApStartupPeiTest, RequestsRunOnTheProcessorsAsked) {
  Boot({Cpu(0), Cpu(1), Cpu(2), Cpu(3)});
  EXPECT_EQ(Mp->StartupAllAPs(&mTable, Mp, NoteProcessor, false, 0, Mp2), EFI_SUCCESS);
  EXPECT_THAT(mRanOn, ElementsAre(1, 2, 3));
  mRanOn.clear();
  EXPECT_EQ(Mp->StartupAllAPs(&mTable, Mp, NoteProcessor, true, 0, Mp2), EFI_SUCCESS);
  EXPECT_THAT(mRanOn, ElementsAre(1, 2, 3));
  mRanOn.clear();
  EXPECT_EQ(Mp2->StartupAllCPUs(Mp2, NoteProcessor, 0, Mp2), EFI_SUCCESS);
  EXPECT_THAT(mRanOn, ElementsAre(1, 2, 3, 0));
  mRanOn.clear();
  EXPECT_EQ(Mp->StartupThisAP(&mTable, Mp, NoteProcessor, 2, 0, Mp2), EFI_SUCCESS);
  EXPECT_THAT(mRanOn, ElementsAre(2));

  EXPECT_EQ(Mp->StartupAllAPs(&mTable, Mp, AskForCount, false, 0, Mp2), EFI_SUCCESS);
  EXPECT_EQ(mRefusedOnAp, 3U);
  EXPECT_TRUE(LowMemoryIsUntouched());
}

TEST_F(ApStartupPeiTest, ADisabledProcessorIsLeftAsleep) {
  Boot({Cpu(0), Cpu(1), Cpu(2)});
  ASSERT_EQ(Mp->EnableDisableAP(&mTable, Mp, 1, false, nullptr), EFI_SUCCESS);
  const UINTN InitsBefore = Sim[1].Inits;
  EXPECT_EQ(Mp->StartupAllAPs(&mTable, Mp, NoteProcessor, false, 0, Mp2), EFI_SUCCESS);
  EXPECT_THAT(mRanOn, ElementsAre(2));
  EXPECT_EQ(Sim[1].Inits, InitsBefore);
  EXPECT_EQ(StatusOf(1) & PROCESSOR_ENABLED_BIT, 0U);
  EXPECT_EQ(Mp->StartupThisAP(&mTable, Mp, NoteProcessor, 1, 0, Mp2), EFI_INVALID_PARAMETER);
  UINTN Count = 0, Enabled = 0;
  EXPECT_EQ(Mp->GetNumberOfProcessors(&mTable, Mp, &Count, &Enabled), EFI_SUCCESS);
  EXPECT_EQ(Enabled, 2U);

  const UINT32 Unhealthy = 0;
  ASSERT_EQ(Mp->EnableDisableAP(&mTable, Mp, 1, true, const_cast<UINT32*>(&Unhealthy)),
            EFI_SUCCESS);
  EXPECT_EQ(StatusOf(1), PROCESSOR_ENABLED_BIT);
  mRanOn.clear();
  EXPECT_EQ(Mp->StartupThisAP(&mTable, Mp, NoteProcessor, 1, 0, Mp2), EFI_SUCCESS);
  EXPECT_THAT(mRanOn, ElementsAre(1));
}

TEST_F(ApStartupPeiTest, ALateProcessorIsResetToIdle) {
  Boot({Cpu(0), Cpu(1), Cpu(2)});
  EXPECT_EQ(Mp->StartupThisAP(&mTable, Mp, Hang, 1, 1000, nullptr), EFI_TIMEOUT);
  EXPECT_EQ(Mp->StartupAllAPs(&mTable, Mp, Hang, false, 1000, nullptr), EFI_TIMEOUT);
  EXPECT_EQ(Mp->StartupAllAPs(&mTable, Mp, NoteProcessor, false, 0, Mp2), EFI_SUCCESS);
  EXPECT_THAT(mRanOn, ElementsAre(1, 2));
  EXPECT_TRUE(LowMemoryIsUntouched());
}

TEST_F(ApStartupPeiTest, RefusalsTouchNoProcessor) {
  Boot({Cpu(0), Cpu(1)});
  ASSERT_EQ(Mp->EnableDisableAP(&mTable, Mp, 1, false, nullptr), EFI_SUCCESS);
  const UINTN Inits = Sim[1].Inits;
  UINTN Count = 0;
  EFI_PROCESSOR_INFORMATION Info;
  const std::pair<EFI_STATUS, EFI_STATUS> Cases[] = {
      {Mp->GetNumberOfProcessors(&mTable, Mp, nullptr, &Count), EFI_INVALID_PARAMETER},
      {Mp->GetProcessorInfo(&mTable, Mp, 0, nullptr), EFI_INVALID_PARAMETER},
      {Mp->GetProcessorInfo(&mTable, Mp, 2, &Info), EFI_NOT_FOUND},
      {Mp->StartupAllAPs(&mTable, Mp, nullptr, false, 0, nullptr), EFI_INVALID_PARAMETER},
      {Mp->StartupAllAPs(&mTable, Mp, NoteProcessor, false, 0, Mp2), EFI_NOT_STARTED},
      {Mp->StartupThisAP(&mTable, Mp, NoteProcessor, 0, 0, Mp2), EFI_INVALID_PARAMETER},
      {Mp->StartupThisAP(&mTable, Mp, NoteProcessor, 2, 0, Mp2), EFI_NOT_FOUND},
      {Mp->StartupThisAP(&mTable, Mp, nullptr, 1, 0, Mp2), EFI_INVALID_PARAMETER},
      {Mp->EnableDisableAP(&mTable, Mp, 0, false, nullptr), EFI_INVALID_PARAMETER},
      {Mp->EnableDisableAP(&mTable, Mp, 2, false, nullptr), EFI_NOT_FOUND},
      {Mp->WhoAmI(&mTable, Mp, nullptr), EFI_INVALID_PARAMETER},
  };
  for (const auto& [Got, Wanted] : Cases) EXPECT_EQ(Got, Wanted);
  EXPECT_EQ(Sim[1].Inits, Inits);
}

TEST_F(ApStartupPeiTest, ARefusedSwitchLeavesTheInterruptLinesOpen) {
  Boot({Cpu(0), Cpu(1), Cpu(2)});
  ASSERT_EQ(Mp->EnableDisableAP(&mTable, Mp, 2, false, nullptr), EFI_SUCCESS);
  const UINT32 Lint0 = ReadMmio32(0xFEE00350), Lint1 = ReadMmio32(0xFEE00360);
  EXPECT_EQ(Lint0 & 1U << 16, 0U);
  for (const auto& [Number, Wanted] : {std::pair{UINTN{0}, EFI_INVALID_PARAMETER},
                                       {3, EFI_NOT_FOUND},
                                       {2, EFI_INVALID_PARAMETER}}) {
    EXPECT_EQ(Mp->SwitchBSP(&mTable, Mp, Number, true), Wanted);
  }
  EXPECT_EQ(ReadMmio32(0xFEE00350), Lint0);
  EXPECT_EQ(ReadMmio32(0xFEE00360), Lint1);
}

TEST_F(ApStartupPeiTest, OneProcessorStillGetsBothPpis) {
  Boot({Cpu(0)});
  EXPECT_EQ(Mp->StartupAllAPs(&mTable, Mp, NoteProcessor, false, 0, Mp2), EFI_NOT_STARTED);
  EXPECT_EQ(Mp2->StartupAllCPUs(Mp2, NoteProcessor, 0, Mp2), EFI_SUCCESS);
  EXPECT_THAT(mRanOn, ElementsAre(0));
  EFI_PROCESSOR_INFORMATION Info{};
  EXPECT_EQ(Mp->GetProcessorInfo(&mTable, Mp, CPU_V2_EXTENDED_TOPOLOGY, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.StatusFlag, 7U);
  EXPECT_EQ(Sim[0].Inits, 0U);
}

}  // namespace
