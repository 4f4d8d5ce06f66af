// ApStartupPei on simulated processors, through its PPIs and HOBs: the count and numbering of the
// processors, the requests they run, microcode, and the self-test report.
#include <cstdlib>
#include <cstring>

#include <Guid/MicrocodePatchHob.h>
#include <Host/FakeHardware.h>
#include <Host/FakeSettings.h>
#include <Host/HobBuffer.h>
#include <Host/HostTest.h>
#include <Library/HobLib.h>
#include <Library/IoLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/MemoryDiscovered.h>
#include <Ppi/MpServices.h>
#include <Ppi/MpServices2.h>
#include <Ppi/Pcd.h>
#include <Ppi/SecPlatformInformation.h>
#include <Ppi/VectorHandoffInfo.h>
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

enum : UINTN { kGhcbBase = 3, kBootCpuCount = 9, kMaxCpuCount = 10, kSevEsActive = 11 };

HobBuffer mHobs;

void AddSystemMemory(UINT64 Start, UINT64 Length) {
  auto* const Hob = static_cast<EFI_HOB_RESOURCE_DESCRIPTOR*>(
      mHobs.Add(EFI_HOB_RESOURCE_DESCRIPTOR::kType, sizeof(EFI_HOB_RESOURCE_DESCRIPTOR)));
  *Hob = {Hob->Header, {}, EFI_RESOURCE_SYSTEM_MEMORY, 0, Start, Length};
}

void AddAllocation(UINT64 Base, UINT64 Length) {
  auto* const Hob = static_cast<EFI_HOB_MEMORY_ALLOCATION*>(
      mHobs.Add(EFI_HOB_MEMORY_ALLOCATION::kType, sizeof(EFI_HOB_MEMORY_ALLOCATION)));
  *Hob = {Hob->Header, {{}, Base, Length, EfiReservedMemoryType, {}}};
}
std::vector<EFI_PEI_PPI_DESCRIPTOR> mPpis;
std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR*> mNotifies;
std::vector<std::pair<EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE>> mStatusCodes;
// Like the PPIs, the settings last from one test to the next.
FakeSettings mSettings;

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

// SEC's: 0x10 32-bit code, 0x18 data, 0x28 16-bit code, 0x30 16-bit data, 0x38 64-bit code.
constexpr UINT64 kGdt[] = {0,
                           0,
                           0x00CF9A000000FFFF,
                           0x00CF92000000FFFF,
                           0,
                           0x008F9A000000FFFF,
                           0x008F92000000FFFF,
                           0x00AF9A000000FFFF};

SimulatedProcessor Cpu(UINT32 ApicId, UINT32 Bist = 0) { return {.ApicId = ApicId, .Bist = Bist}; }

class ApStartupPeiTest : public testing::Test {
 protected:
  // The first processor boots. BootCpuCount 0 means that the count is unknown.
  void Boot(std::vector<SimulatedProcessor> Processors, std::optional<UINT32> BootCpuCount = {},
            std::optional<UINT32> MaxCpuCount = {}, EFI_STATUS Expected = EFI_SUCCESS) {
    mSettings.Values[kBootCpuCount] = BootCpuCount.value_or(Processors.size());
    mSettings.Values[kMaxCpuCount] = MaxCpuCount.value_or(Processors.size());
    mPpis.push_back({kLastPpi, &PCD_PPI::kGuid, &mSettings.Ppi()});
    AddSystemMemory(0, kLowMemorySize);
    std::memset(Machine().AddMemory(0, kLowMemorySize), kLowMemoryPattern, kLowMemorySize);
    gPmTimerPort = kPmTimerPort;
    Machine().Ports.push_back(
        {kPmTimerPort, 4, [this](UINT64, UINTN) { return mPmTimer += 1000; }, nullptr});
    LoadIdtRegister({sizeof mIdt - 9, ToAddress(&mIdt[8])});
    SetPeiServicesInIdt(&mTable);
    LoadGdtRegister({sizeof kGdt - 1, ToAddress(kGdt)});
    Machine().Cr3 = 0x800000;
    Sim.Start(std::move(Processors), mAmd);

    ASSERT_EQ(ApStartupPeiImageEntry(nullptr, &mTable), EFI_SUCCESS);
    ASSERT_EQ(mNotifies.size(), 1U);
    ASSERT_EQ(*mNotifies[0]->Guid, EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI::kGuid);
    ASSERT_EQ(mNotifies[0]->Notify(&mTable, mNotifies[0], nullptr), Expected);
    if (EFI_ERROR(Expected)) return;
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
  bool mAmd = false;  // SEV-ES is AMD's: one start-up IPI.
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
  AddAllocation(0x9F000, 0x1000);
  Boot({Cpu(0), Cpu(1)});
  EXPECT_THAT(Machine().DebugLog, HasSubstr("WakeupBufferStart = 9E000, WakeupBufferSize = 1000"));
}

TEST_F(ApStartupPeiTest, WithoutExceptionHandlersNoProcessorStarts) {
  // SEC's hand-off names an attribute that does not exist.
  static constexpr EFI_VECTOR_HANDOFF_INFO kInfo[] = {{0, 3, {}}, {0, 0x80000000, {}}};
  static constexpr EFI_PEI_VECTOR_HANDOFF_INFO_PPI kHandoff{kInfo};
  mPpis.push_back({kLastPpi, &EFI_PEI_VECTOR_HANDOFF_INFO_PPI::kGuid, &kHandoff});
  Boot({Cpu(0), Cpu(1)}, {}, {}, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Sim[1].Inits, 0U);
  EXPECT_EQ(LocatePpi(Mp), EFI_NOT_FOUND);
}

TEST_F(ApStartupPeiTest, UnderSevEsTheResetVectorJumpsToTheBuffer) {
  mSettings.Values[kSevEsActive] = 1;
  mSettings.Values[kGhcbBase] = 0x810000;
  mAmd = true;
  Machine().AddMemory(0x810000, 3 * 0x2000);
  auto* const JumpPage = Machine().AddMemory(0x80B000, 0x1000);
  Boot({Cpu(0), Cpu(1), Cpu(2)});
  // A far jump through CS:0xB008, to 0x9F00:0000.
  EXPECT_EQ(std::vector(JumpPage, JumpPage + 12),
            (std::vector<UINT8>{0x2E, 0xFF, 0x2E, 0x08, 0xB0, 0, 0, 0, 0, 0, 0x00, 0x9F}));
  for (UINTN Index = 1; Index < 3; ++Index) {
    Sim.RunAs(Index, [Index] { EXPECT_EQ(ReadMsr(0xC0010130), 0x810000 + Index * 0x2000); });
  }
  // The start-up code stays where the held processors will come back to.
  EXPECT_EQ(*AtPhysical<UINT32>(0x9F000), 0x8CC58966U);
}

// --- Microcode ---

struct UpdateSpec {
  UINT32 Signature;
  UINT32 Revision;
  UINT32 Flags;
  std::vector<std::pair<UINT32, UINT32>> Extended = {};  // Signature and flags.
  UINT32 DataSize = 64;
  std::optional<UINT32> TotalSize = {};
  bool Corrupt = false;
};

UINT32 Sum(const std::vector<UINT8>& Bytes, UINTN Offset, UINTN Size) {
  UINT32 Total = 0;
  for (UINTN At = Offset; At < Offset + Size; At += 4) {
    UINT32 Word;
    std::memcpy(&Word, &Bytes[At], 4);
    Total += Word;
  }
  return Total;
}

void Put(std::vector<UINT8>& Bytes, UINTN Offset, UINT32 Value) {
  std::memcpy(&Bytes[Offset], &Value, 4);
}

// Header, data and extended table, with the checksums of a valid update.
std::vector<UINT8> MakeUpdate(const UpdateSpec& Spec) {
  const UINTN Main = 48 + Spec.DataSize;
  const UINTN Table = Spec.Extended.empty() ? 0 : 20 + 12 * Spec.Extended.size();
  std::vector<UINT8> Bytes(Main + Table, 0);
  std::memset(&Bytes[48], 0x11, Spec.DataSize);
  for (const auto [Offset, Value] : {std::pair{0, 1U},
                                     {4, Spec.Revision},
                                     {12, Spec.Signature},
                                     {24, Spec.Flags},
                                     {28, Spec.DataSize},
                                     {32, Spec.TotalSize.value_or(Main + Table)}}) {
    Put(Bytes, Offset, Value);
  }
  if (!Spec.Extended.empty()) {
    // An entry's checksum stands in for the header's signature, flags and checksum.
    const UINT32 Rest = Sum(Bytes, 0, Main) - Spec.Signature - Spec.Flags;
    Put(Bytes, Main, static_cast<UINT32>(Spec.Extended.size()));
    for (UINTN Index = 0; Index < Spec.Extended.size(); ++Index) {
      const auto [Signature, Flags] = Spec.Extended[Index];
      const UINTN Entry = Main + 20 + 12 * Index;
      Put(Bytes, Entry, Signature);
      Put(Bytes, Entry + 4, Flags);
      Put(Bytes, Entry + 8, -(Signature + Flags + Rest));
    }
    Put(Bytes, Main + 4, -Sum(Bytes, Main, Table));
  }
  Put(Bytes, 16, -Sum(Bytes, 0, Bytes.size()));
  if (Spec.Corrupt) Bytes[48] ^= 1;
  return Bytes;
}

TEST_F(ApStartupPeiTest, EachProcessorLoadsItsNewestValidUpdate) {
  constexpr UINT32 kMine = 0x906A3, kOther = 0x806EC, kFlag = 1U << 1;
  std::vector<UINT8> Region(1024, 0xEE);  // No update: skipped by 1 KiB.
  std::vector<UINTN> Offsets;
  for (const UpdateSpec& Spec : {
           UpdateSpec{kOther, 5, kFlag},
           UpdateSpec{.Signature = kMine, .Revision = 9, .Flags = kFlag, .Corrupt = true},
           UpdateSpec{kMine, 8, 1U << 3},
           // A total of 0 would not move the scan on.
           UpdateSpec{
               .Signature = kMine, .Revision = 9, .Flags = kFlag, .DataSize = 16, .TotalSize = 0},
           UpdateSpec{0x12345, 6, 0, {{kMine, kFlag}, {kOther, 1U << 5}}},
           UpdateSpec{kMine, 4, kFlag},
       }) {
    Offsets.push_back(Region.size());
    const std::vector<UINT8> Update = MakeUpdate(Spec);
    Region.insert(Region.end(), Update.begin(), Update.end());
    // The scan goes on 1 KiB after an update it has to skip.
    if (Spec.TotalSize) Region.resize(Offsets.back() + 1024, 0);
  }
  const UINT64 Base = ToAddress(Region.data());
  const UINT64 HobData[2] = {Base, Region.size()};
  mHobs.AddGuid(kMicrocodePatchHobGuid, HobData, sizeof HobData);
  Sim.MicrocodeRevisions = {{Base + Offsets[4], 6}, {Base + Offsets[0], 2}};

  std::vector Processors{Cpu(0), Cpu(1), Cpu(2), Cpu(3)};
  Processors[0].Signature = Processors[1].Signature = kMine;
  Processors[1].MicrocodeRevision = 7;  // Newer than any update: nothing to load.
  Processors[2].Signature = kOther;
  Processors[3].Signature = 0x55555;
  Boot(std::move(Processors));

  EXPECT_EQ(Sim[0].MicrocodeRevision, 6U);
  EXPECT_EQ(Sim[1].MicrocodeRevision, 7U);
  EXPECT_EQ(Sim[2].MicrocodeRevision, 2U);
  EXPECT_THAT(Machine().DebugLog, HasSubstr("loaded microcode signature [0x00000005]"));
  EXPECT_THAT(Machine().DebugLog, HasSubstr("MicrocodeBase = 0x"));

  // The last HOB, which this boot built, has each processor's choice.
  EFI_HOB_GUID_TYPE* Hob = FindFirstGuidHob(kMicrocodePatchHobGuid);
  Hob = FindNextGuidHob(kMicrocodePatchHobGuid, GetHobAfter(Hob));
  ASSERT_NE(Hob, nullptr);
  const auto& Patches = *GuidHobData<MICROCODE_PATCH_HOB>(Hob);
  ASSERT_EQ(Patches.ProcessorCount, 4U);
  EXPECT_THAT(
      std::vector(Patches.ProcessorSpecificPatchOffset, Patches.ProcessorSpecificPatchOffset + 4),
      ElementsAre(Offsets[4], Offsets[4], Offsets[0], kMicrocodePatchNone));
}

// --- Volumes moved out of flash ---

// The leaf entry that maps Address, and its level, from CR3 with 4 levels.
std::pair<UINT64, UINTN> Translate(UINT64 Address) {
  UINT64 Table = ReadCr3();
  for (UINTN Level = 4;; --Level) {
    const UINT64 Entry =
        ToPointer<UINT64>(Table & 0x000FFFFFFFFFF000)[Address >> (3 + 9 * Level) & 511];
    if (Level == 1 || (Entry & 0x81) != 0x01) return {Entry, Level};
    Table = Entry;
  }
}

TEST_F(ApStartupPeiTest, TheFlashCopyOfAMovedVolumeFaults) {
  constexpr UINT64 kOriginal = 0xFFC00000;
  Machine().Msrs[0xC0000080] = 0x500;  // Long mode.
  Machine().CpuidLeaves[{0x80000000, 0}].Eax = 0x80000008;
  Machine().CpuidLeaves[{0x80000001, 0}].Edx = 1U << 26;  // 1 GiB pages.
  Machine().CpuidLeaves[{0x80000008, 0}].Eax = 36;
  const UINT32 Moved[] = {kOriginal, 0x1000000, 0x1000000, 0x3000};
  mHobs.AddGuid("C1AB12F7-74AA-408D-A2F4-C6CEFD179871"_guid, Moved, sizeof Moved);
  Boot({Cpu(0)});

  // One entry at the top maps all 36 bits, with 1 GiB pages.
  const auto* const Root = ToPointer<UINT64>(ReadCr3());
  EXPECT_EQ(Root[1], 0U);
  EXPECT_EQ(Translate(0x40000000), (std::pair{UINT64{0x40000000 | 0x83}, UINTN{3}}));
  for (UINT64 Page = kOriginal; Page < kOriginal + 0x3000; Page += 0x1000) {
    EXPECT_EQ(Translate(Page), (std::pair{Page | 0x2, UINTN{1}})) << std::hex << Page;
  }
  EXPECT_EQ(Translate(kOriginal + 0x3000), (std::pair{(kOriginal + 0x3000) | 0x3, UINTN{1}}));
  EXPECT_EQ(Translate(kOriginal - 0x1000).first & 1, 1U);

  for (const auto& [Base, Length, Status] :
       {std::tuple{kOriginal, UINT64{0}, EFI_INVALID_PARAMETER},
        {kOriginal + 1, 0x1000, EFI_INVALID_PARAMETER},
        {0xFFFFF000, 0x2000, EFI_UNSUPPORTED}}) {
    EXPECT_EQ(ConvertMemoryPageAttributes(Base, Length), Status);
  }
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

TEST_F(ApStartupPeiTest, UnderSevEsHeldProcessorsComeBackThroughRealModeOnAStartupIpi) {
  mSettings.Values[kSevEsActive] = 1;
  mSettings.Values[kGhcbBase] = 0x810000;
  mAmd = true;
  Machine().AddMemory(0x810000, 3 * 0x2000);
  Machine().AddMemory(0x80B000, 0x1000);
  // Sparse APIC IDs: the reset stacks are there for three processors only.
  Boot({Cpu(0), Cpu(4), Cpu(8)});
  std::vector<UINTN> Before;
  for (UINTN Index = 1; Index < 3; ++Index) {
    EXPECT_TRUE(Sim[Index].Held) << Index;
    Before.push_back(Sim[Index].Returns.size());
  }

  EXPECT_EQ(Mp->StartupAllAPs(&mTable, Mp, NoteProcessor, false, 0, Mp2), EFI_SUCCESS);
  EXPECT_THAT(mRanOn, ElementsAre(1, 2));
  // 128 bytes of stack for each possible processor end the buffer, after the start-up code and
  // the 170-byte exchange record: 0x9F000 + 0x3C0 + 3 x 128.
  constexpr UINT64 kResetStackTop = 0x9F000 + 0x3C0 + 3 * 128;
  for (UINTN Index = 1; Index < 3; ++Index) {
    const auto& Returns = Sim[Index].Returns;
    ASSERT_EQ(Returns.size(), Before[Index - 1] + 1) << Index;
    for (const auto [Code32, Code16, Stack] : Returns) {
      EXPECT_EQ(Code32, 0x10);
      EXPECT_EQ(Code16, 0x28);
      EXPECT_EQ(Stack, kResetStackTop - Index * 128) << Index;
    }
    EXPECT_TRUE(Sim[Index].Held) << "held again after the request";
    EXPECT_EQ(Sim[Index].Holds, Returns.size() + 1);
  }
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

TEST_F(ApStartupPeiTest, TheBootProcessorRoleMovesToAnother) {
  Boot({Cpu(0), Cpu(1), Cpu(2)});
  ASSERT_EQ(Mp->SwitchBSP(&mTable, Mp, 2, false), EFI_SUCCESS);
  EXPECT_EQ(Sim.Running(), 2U);
  UINTN Number = 0;
  EXPECT_EQ(Mp->WhoAmI(&mTable, Mp, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 2U);
  EXPECT_EQ(StatusOf(2), 7U);
  EXPECT_EQ(StatusOf(0), PROCESSOR_HEALTH_STATUS_BIT);  // Disabled, as asked.
  EXPECT_NE(ReadMsr(0x1B) & 1U << 8, 0U);
  Sim.RunAs(0, [] { EXPECT_EQ(ReadMsr(0x1B) & 1U << 8, 0U); });
  EXPECT_EQ(ReadMmio32(0xFEE00350) & 1U << 16, 0U);  // The new one takes the 8259.

  ASSERT_EQ(Mp->EnableDisableAP(&mTable, Mp, 0, true, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Mp->StartupAllAPs(&mTable, Mp, NoteProcessor, false, 0, Mp2), EFI_SUCCESS);
  EXPECT_THAT(mRanOn, ElementsAre(0, 1));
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
