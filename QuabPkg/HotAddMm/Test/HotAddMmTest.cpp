// HotAddMm against a scripted QEMU: its CPU hot-plug block, the processors that it adds, and the
// local APIC through which they are started.
#include <map>
#include <vector>

#include <CpuHotPlugData.h>
#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Host/MmTest.h>
#include <Protocol/SmmCpuService.h>
#include <Settings.h>

#include "../CpuHotplug.h"
#include "../Smbase.h"

EFI_STATUS EFIAPI CpuIo2MmInitialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

constexpr UINT16 kHotplugBase = 0x0CD8;
constexpr UINT32 kMsrApicBase = 0x1B;
constexpr UINT32 kMsrX2ApicIcr = 0x830;
constexpr UINT64 kPenPage = 0x9F000;
constexpr UINT32 kSlots = 4;
constexpr UINT32 kDeliveryMode = 7 << 8;
constexpr UINT32 kInit = 5 << 8, kStartup = 6 << 8, kSmi = 2 << 8;

// One possible processor of QEMU's, by selector.
struct Cpu {
  UINT32 ApicId;
  UINT8 Status;  // Enabled, insert, remove.
  bool LosesItsFirstSmi = false;
};

class HotAddMmTest : public MmTest {
 protected:
  void SetUp() override {
    Values[PcdQ35SmramAtDefaultSmbase.Number] = 1;
    Values[PcdCpuHotPlugDataAddress.Number] = ToAddress(&HotPlugData);
    for (UINT32 Slot = 0; Slot < kSlots; ++Slot) SmBases[Slot] = 0x7F00000 + Slot * 0x2000;
    ApicIds = {0, 1, INVALID_APIC_ID, INVALID_APIC_ID};

    Default = Machine().AddMemory(kDefaultSmbaseRegion.Base, kDefaultSmbaseRegion.Size);
    Pen = Machine().AddMemory(kPenPage, EFI_PAGE_SIZE);
    gBS->AllocatePages = AllocatePenPage;
    gBS->FreePages = KeepPenPage;
    Machine().Msrs[kMsrApicBase] = 0xFEE00000 | 0x800 | 0x400;
    Machine().OnWriteMsr = [this](UINT32 Index, UINT64 Value) {
      if (Index == kMsrX2ApicIcr) Deliver(static_cast<UINT32>(Value >> 32), Value & kDeliveryMode);
    };
    Machine().OnPause = [this] { RunStartedProcessor(); };
    AddPorts();
    ASSERT_EQ(CpuIo2MmInitialize(gImageHandle, gST), EFI_SUCCESS);
    HostMm::Install(EFI_SMM_CPU_SERVICE_PROTOCOL::kGuid, &CpuService);
  }

  static EFI_STATUS EFIAPI AllocatePenPage(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                           UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory) {
    EXPECT_EQ(Type, AllocateMaxAddress);
    EXPECT_EQ(MemoryType, EfiReservedMemoryType);
    EXPECT_EQ(Pages, 1U);
    EXPECT_EQ(*Memory, 0xFFFFFU);
    *Memory = kPenPage;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI KeepPenPage(EFI_PHYSICAL_ADDRESS, UINTN) { return EFI_SUCCESS; }

  static EFI_STATUS EFIAPI AddProcessor(const EFI_SMM_CPU_SERVICE_PROTOCOL*, UINT64 ApicId,
                                        UINTN* Number) {
    mAdded.push_back(ApicId);
    *Number = mAdded.size() + 1;
    return EFI_SUCCESS;
  }

  void AddPorts() {
    Machine().Ports.push_back({kHotplugBase, 12,
                               [this](UINT64 Port, UINTN) -> UINT64 {
                                 ++HotplugAccesses;
                                 if (Port == kHotplugBase) return Data2;
                                 if (Port == kHotplugBase + 4) return Cpus[Selector].Status;
                                 return CommandData;
                               },
                               [this](UINT64 Port, UINTN, UINT64 Value) {
                                 ++HotplugAccesses;
                                 if (Port == kHotplugBase) Selector = static_cast<UINT32>(Value);
                                 if (Port == kHotplugBase + 5) Command(static_cast<UINT8>(Value));
                               }});
    Machine().Ports.push_back({0xB2, 1, [this](UINT64, UINTN) -> UINT64 { return Apm; }, {}});
    // The PM timer, which moves on by a millisecond each time it is read. Without its library's
    // constructor, which host tests do not run, it lies at port 0.
    Machine().Ports.push_back(
        {0, 4, [this](UINT64, UINTN) -> UINT64 { return Ticks += 3580; }, {}});
  }

  void Command(UINT8 Value) {
    if (Value == 3) {
      CommandData = Cpus[Selector].ApicId;
      return;
    }
    for (UINT32 Offset = 0; Offset < Cpus.size(); ++Offset) {
      const UINT32 Index = (Selector + Offset) % static_cast<UINT32>(Cpus.size());
      if ((Cpus[Index].Status & 6) != 0) {
        Selector = Index;
        break;
      }
    }
    CommandData = Selector;
  }

  void Deliver(UINT32 ApicId, UINT64 Mode) {
    Ipis.emplace_back(ApicId, static_cast<UINT32>(Mode));
    if (Mode == kStartup) Started = ApicId;
    if (Mode == kSmi && Started == ApicId) InSmi = true;
  }

  FIRST_SMI_HANDLER_CONTEXT& Context() {
    return *reinterpret_cast<FIRST_SMI_HANDLER_CONTEXT*>(Default);
  }

  // The started processor, in its first SMI and then in the pen, as far as the gate lets it.
  void RunStartedProcessor() {
    if (!Started) return;
    const Cpu* const Target = FindCpu(*Started);
    if (!InSmi && Target->LosesItsFirstSmi) {
      Pen[kPenReadyOffset] = 1;
      return;
    }
    if (Context().ApicIdGate != *Started) return;
    Context().ApicIdGate = kClosedApicIdGate;
    Relocated[*Started] = Context().NewSmbase;
    Context().AboutToLeaveSmm = 1;
    Pen[kPenReadyOffset] = 1;
    Started.reset();
    InSmi = false;
  }

  const Cpu* FindCpu(UINT32 ApicId) {
    for (const Cpu& Each : Cpus) {
      if (Each.ApicId == ApicId) return &Each;
    }
    return nullptr;
  }

  EFI_STATUS RaiseMmi(UINT8 Value = 4) {
    Apm = Value;
    UINTN Size = 0;
    return Communicate(nullptr, nullptr, Size);
  }

  std::vector<UINT64> ApicIds = std::vector<UINT64>(kSlots);
  std::vector<UINT64> SmBases = std::vector<UINT64>(kSlots);
  CPU_HOT_PLUG_DATA HotPlugData{CPU_HOT_PLUG_DATA_REVISION_1, kSlots, nullptr, nullptr, 0, 0, 0};
  EFI_SMM_CPU_SERVICE_PROTOCOL CpuService{.AddProcessor = AddProcessor};
  static inline std::vector<UINT64> mAdded;

  std::vector<Cpu> Cpus = {{0, 1}, {1, 1}, {2, 0}, {3, 0}, {4, 0}, {5, 0}};
  UINT32 Selector = 0;
  UINT32 CommandData = 0;
  UINT32 Data2 = 0;
  UINT8 Apm = 0;
  UINT32 Ticks = 0;
  UINTN HotplugAccesses = 0;
  std::vector<std::pair<UINT32, UINT32>> Ipis;
  std::optional<UINT32> Started;
  bool InSmi = false;
  std::map<UINT32, UINT32> Relocated;
  UINT8* Default = nullptr;
  UINT8* Pen = nullptr;

 public:
  void Start() {
    HotPlugData.ApicId = ApicIds.data();
    HotPlugData.SmBase = SmBases.data();
    ASSERT_EQ(CpuHotplugEntry(gImageHandle, gST), EFI_SUCCESS);
  }
};

TEST_F(HotAddMmTest, EntryPutsTheFirstSmiHandlerBehindAClosedGate) {
  Start();
  EXPECT_TRUE(std::equal(mFirstSmiHandler, mFirstSmiHandler + mFirstSmiHandlerSize,
                         Default + (kDefaultSmiEntry - kDefaultSmbaseRegion.Base)));
  EXPECT_EQ(Context().ApicIdGate, kClosedApicIdGate);
  EXPECT_EQ(HandlerCount(nullptr), 1U);
  EXPECT_THAT(Machine().DebugLog, HasSubstr("SmbaseAllocatePostSmmPen: Post-SMM Pen at 0x9F000"));
  EXPECT_LE(mPostSmmPenSize, kPenReadyOffset);
}

TEST_F(HotAddMmTest, NothingToPlugMeansNoHandler) {
  struct Case {
    const char* Name;
    UINT64 SmramAtDefaultSmbase;
    UINT32 Slots;
  };
  for (const Case& Each :
       {Case{"no SMRAM at the default SMBASE", 0, kSlots}, Case{"one slot", 1, 1}}) {
    SCOPED_TRACE(Each.Name);
    Values[PcdQ35SmramAtDefaultSmbase.Number] = Each.SmramAtDefaultSmbase;
    HotPlugData.ArrayLength = Each.Slots;
    EXPECT_EQ(CpuHotplugEntry(gImageHandle, gST), EFI_UNSUPPORTED);
    EXPECT_EQ(HandlerCount(nullptr), 0U);
  }
}

TEST_F(HotAddMmTest, LegacyInterfaceIsFatal) {
  Data2 = 1;
  HotPlugData.ApicId = ApicIds.data();
  HotPlugData.SmBase = SmBases.data();
  EXPECT_ASSERTION(CpuHotplugEntry(gImageHandle, gST), "EFI_ERROR");
  EXPECT_THAT(Machine().DebugLog, HasSubstr("modern CPU hotplug interface: Not Found"));
  EXPECT_EQ(HandlerCount(nullptr), 0U);
}

TEST_F(HotAddMmTest, OtherMmisAreLeftAlone) {
  Start();
  HotplugAccesses = 0;
  EXPECT_EQ(RaiseMmi(0), EFI_WARN_INTERRUPT_SOURCE_QUIESCED);
  EXPECT_EQ(HotplugAccesses, 0U);
}

TEST_F(HotAddMmTest, InsertedProcessorsTakeTheFreeSlotsInSelectorOrder) {
  Start();
  Cpus[2] = {0x12, 3};
  Cpus[5] = {0x15, 3};
  EXPECT_EQ(RaiseMmi(), EFI_SUCCESS);
  EXPECT_THAT(ApicIds, ElementsAre(0, 1, 0x12, 0x15));
  EXPECT_THAT(mAdded, ElementsAre(0x12, 0x15));
  EXPECT_EQ(Relocated[0x12], SmBases[2]);
  EXPECT_EQ(Relocated[0x15], SmBases[3]);
  EXPECT_THAT(Ipis, ElementsAre(std::pair{0x12U, kInit}, std::pair{0x12U, kStartup},
                                std::pair{0x12U, kStartup}, std::pair{0x15U, kInit},
                                std::pair{0x15U, kStartup}, std::pair{0x15U, kStartup}));
  EXPECT_EQ(Context().ApicIdGate, kClosedApicIdGate);
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("CpuHotplugMmi: hot-added APIC ID 0x00000012, SMBASE 0x7F04000, "
                        "EFI_SMM_CPU_SERVICE_PROTOCOL assigned number 2"));

  // The events stay pending, so the next MMI reports the same processors: they are not started
  // again.
  Ipis.clear();
  EXPECT_EQ(RaiseMmi(), EFI_SUCCESS);
  EXPECT_TRUE(Ipis.empty());
  EXPECT_THAT(mAdded, ElementsAre(0x12, 0x15));
}

TEST_F(HotAddMmTest, ProcessorThatLostItsFirstSmiGetsOneOfItsOwn) {
  Start();
  Cpus[2] = {0x12, 3, true};
  EXPECT_EQ(RaiseMmi(), EFI_SUCCESS);
  EXPECT_EQ(Ipis.back(), (std::pair{0x12U, kSmi}));
  EXPECT_EQ(Relocated[0x12], SmBases[2]);
  EXPECT_THAT(mAdded, ElementsAre(0x12));
}

TEST_F(HotAddMmTest, EventsThatCannotBeHandledAreFatal) {
  struct Case {
    const char* Name;
    UINT8 Status;
    const char* Message;
  };
  for (const Case& Each : {Case{"remove", 4, "hot-unplug is not supported yet"},
                           Case{"insert and remove", 7, "inconsistent CPU status"},
                           Case{"insert while disabled", 2, "inconsistent CPU status"}}) {
    SCOPED_TRACE(Each.Name);
    Reboot();
    ASSERT_EQ(CpuIo2MmInitialize(gImageHandle, gST), EFI_SUCCESS);
    HostMm::Install(EFI_SMM_CPU_SERVICE_PROTOCOL::kGuid, &CpuService);
    Machine().DebugLog.clear();
    Start();
    Cpus[2] = {0x12, 3};
    Cpus[4] = {0x14, Each.Status};
    EXPECT_ASSERTION(RaiseMmi(), "EFI_ERROR");
    EXPECT_THAT(Machine().DebugLog, HasSubstr(Each.Message));
    EXPECT_THAT(mAdded, testing::IsEmpty());
  }
}

TEST_F(HotAddMmTest, FullSlotsAreFatalAndLeaveTheSlotsAsTheyWere) {
  ApicIds = {0, 1, 2, INVALID_APIC_ID};
  Start();
  Cpus[2] = {0x12, 3};
  Cpus[3] = {0x13, 3};
  EXPECT_ASSERTION(RaiseMmi(), "EFI_ERROR");
  EXPECT_THAT(Machine().DebugLog, HasSubstr("no room for APIC ID 0x00000013"));
  EXPECT_THAT(ApicIds, ElementsAre(0, 1, 2, 0x12));
}

}  // namespace
