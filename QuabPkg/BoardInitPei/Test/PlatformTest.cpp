// BoardInitPei's platform steps: processor counts, chipset set-up, Xen, SEV and the callbacks.
#include <cstdlib>

#include <Guid/MemoryTypeInformation.h>
#include <Guid/XenInfo.h>
#include <IndustryStandard/Q35Smram.h>
#include <Library/MemoryLib.h>
#include <Ppi/FirmwareVolumeInfo.h>
#include <Ppi/MasterBootMode.h>
#include <Ppi/MpServices.h>
#include <Ppi/ReadOnlyVariable2.h>
#include <Register/Cpuid.h>
#include <Register/Msr.h>
#include <Register/Paging.h>

#include "../../../StandInPkg/DxeIpl/IdentityMap.h"
#include "BoardFixture.h"

namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::Not;

// Warning is looked for as a substring of the debug log, so it need not be the whole message.
struct CpuCase {
  GuestConfig Config;
  UINT32 Boot;
  UINT32 Max;
  const char* Warning;
};

class CpuCountTest : public BoardTest, public testing::WithParamInterface<CpuCase> {};

TEST_P(CpuCountTest, CountsWhatTheHotPlugBlockShows) {
  Boot(GetParam().Config);
  Run();
  EXPECT_EQ(Setting(PcdBootCpuCount), GetParam().Boot);
  EXPECT_EQ(Setting(PcdMaxCpuCount), GetParam().Max);
  EXPECT_THAT(Machine().DebugLog, HasSubstr(GetParam().Warning));
}

// With only the legacy hot-plug block the possible count of 8 is not used, and the maximum falls
// back to the 3 booted processors. When 4 processors are enabled but the host reports 2, the
// higher count wins. Without fw_cfg the boot count is 0, for unknown, and the maximum is 64.
INSTANTIATE_TEST_SUITE_P(
    BoardTest, CpuCountTest,
    testing::Values(
        CpuCase{{.BootCpus = 4, .PossibleCpus = 8}, 4, 8, "BootCpuCount=4 mMaxCpuCount=8\r\n"},
        CpuCase{{.BootCpus = 3, .PossibleCpus = 8, .LegacyHotplug = true},
                3,
                3,
                "modern CPU hotplug interface unavailable"},
        CpuCase{{.BootCpus = 2, .PossibleCpus = 6, .EnabledCpus = 4},
                4,
                6,
                "QEMU v2.7 reset bug: BootCpuCount=2 Present=4"},
        CpuCase{{.FwCfg = false}, 0, 64, "boot CPU count unavailable"}));

TEST_F(BoardTest, DecidesTheBootModeAndClearsTheWakeFlag) {
  Boot();
  Run();
  EXPECT_EQ(Pei.BootMode, BOOT_WITH_FULL_CONFIGURATION);
  // The null outputs are enough here: the PPI only has to be present, which tells later modules
  // that the boot mode is decided.
  EXPECT_EQ(PeiSvcLocatePpi(EFI_PEI_MASTER_BOOT_MODE_PPI::kGuid, 0, nullptr, nullptr), EFI_SUCCESS);
  // The shutdown status has to be cleared, or the next reset could be taken for a wake.
  EXPECT_EQ(Cmos(kCmosShutdownStatus), 0);
}

TEST_F(BoardTest, SetsUpTheQ35Chipset) {
  Boot();
  Run();
  // Bit 0 enables the window, so the register reads as the base 0xB0000000 plus 1. The root
  // complex base below uses its bit 0 in the same way.
  EXPECT_EQ(PciRegister32(kQ35PciExpressBaseLow), 0xB0000001U);
  EXPECT_EQ(PciRegister32(kQ35PciExpressBaseHigh), 0U);
  EXPECT_EQ(PciRegister32(kIch9RootComplexBase), 0xFED1C001U);
  // Bit 0 marks an I/O address and is not part of it: the power management block sits at port
  // 0x600.
  EXPECT_EQ(PciRegister32(kQ35Chipset.PmBaseRegister), 0x601U);
  EXPECT_NE(PciRegister32(kQ35Chipset.AcpiControlRegister) & kQ35Chipset.AcpiEnableBit, 0U);
  EXPECT_EQ(Setting(PcdHostBridgeDeviceId), kQ35DeviceId);
  // The I/O window runs to the end of the port space: 0x6000 + 0xA000 = 0x10000. It can begin
  // lower than the 0xC000 of the PC machine.
  EXPECT_EQ(Setting(PcdPciIoWindowBase), 0x6000U);
  EXPECT_EQ(Setting(PcdPciIoWindowSize), 0xA000U);
  // The 32-bit window starts where the 256 MiB of PCI Express configuration space from 0xB0000000
  // end, and stops at 0xFC000000.
  EXPECT_EQ(Setting(PcdPci32WindowBase), 0xC0000000U);
  EXPECT_EQ(Setting(PcdPci32WindowSize), 0x3C000000U);
}

TEST_F(BoardTest, DescribesTheFirmwareVolumesAndWindows) {
  // Without an extended size TSEG takes 8 MiB here, so it starts at 0x80000000 - 0x800000 =
  // 0x7F800000 and ordinary memory has to stop there.
  Boot({.LowRam = 2_GiB, .ExtendedTsegMb = 0, .SmramAtDefaultSmbase = false});
  Run();
  const auto Found = Resources();
  // Contains lets the resources come in any order and among others, so this loop does not notice
  // an extra one.
  for (const Resource& Expected :
       {Resource{EFI_RESOURCE_SYSTEM_MEMORY, kRamAttributes, 0x100000, 0x7F800000 - 0x100000},
        Resource{EFI_RESOURCE_MEMORY_RESERVED, kRamAttributes, 0x7F800000, 0x800000},
        Resource{EFI_RESOURCE_MEMORY_MAPPED_IO, kMmioAttributes, 0xA0000, 0x60000},
        Resource{EFI_RESOURCE_MEMORY_MAPPED_IO, kMmioAttributes, 0xC0000000, 0x3C000000},
        Resource{EFI_RESOURCE_MEMORY_MAPPED_IO, kMmioAttributes, 0xFED1C000, 0x4000},
        Resource{EFI_RESOURCE_MEMORY_RESERVED, kMmioAttributes, 0xB0000000, 0x10000000},
        Resource{EFI_RESOURCE_IO, 3, 0x6000, 0xA000}}) {
    EXPECT_THAT(Found, Contains(Expected)) << std::hex << Expected.Base;
  }
  const auto Kept = Allocations();
  // The last number is the memory type: 0 is EfiReservedMemoryType and 4 is EfiBootServicesData.
  for (const Allocation& Expected :
       {Allocation{0x7F800000, 0x800000, 0}, Allocation{0x820000, 0xE0000, 4},
        Allocation{0x900000, 0xC00000, 4}, Allocation{0xB0000000, 0x10000000, 0}}) {
    EXPECT_THAT(Kept, Contains(Expected)) << std::hex << Expected.Base;
  }
  // The default SMBASE range is reserved only when the host offers SMRAM there, which this
  // configuration turns off.
  EXPECT_THAT(Kept, Not(Contains(Allocation{0x30000, 0x20000, 0})));

  // The DXE volume is announced twice: through a PPI for the PEI phase, and through a HOB that
  // carries it into DXE. Both have to name the same base.
  const auto* Volume = Pei.Find<EFI_PEI_FIRMWARE_VOLUME_INFO_PPI>();
  ASSERT_NE(Volume, nullptr);
  EXPECT_EQ(Volume->FvFormat, kFirmwareFileSystem2Guid);
  EXPECT_EQ(Volume->FvInfo, AtPhysical(0x900000));
  EXPECT_EQ(Volume->FvInfoSize, 0xC00000U);
  const auto FvHobs = Pei.HobsOfType(EFI_HOB_TYPE_FV);
  ASSERT_EQ(FvHobs.size(), 1U);
  EXPECT_EQ(reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME*>(FvHobs[0])->BaseAddress, 0x900000U);
}

TEST_F(BoardTest, ADxeVolumeThatWantsCoarserAlignmentIsRefused) {
  Boot();
  // Bits 16 to 20 of the attributes hold the alignment as a power of two: 24 asks for 2^24 =
  // 0x1000000 bytes, and 0x900000 is no multiple of that.
  AtPhysical<EFI_FIRMWARE_VOLUME_HEADER>(0x900000)->Attributes = 24 << 16;
  EXPECT_ASSERTION(Run(), "((BOOLEAN)(0==1))");
  EXPECT_THAT(Machine().DebugLog, HasSubstr("Unaligned FvImage found at 0x900000:0xC00000, the "
                                            "required alignment is 0x1000000"));
  // The check comes before the HOB is built, so DXE is never told of a volume that was refused.
  EXPECT_TRUE(Pei.HobsOfType(EFI_HOB_TYPE_FV).empty());
}

TEST_F(BoardTest, TakesTheNxKnobOnlyWhenItIsABoolean) {
  Boot();
  // The capital letter and the line feed are deliberate: neither may keep the text from being read
  // as a boolean.
  FwCfg->AddFile("opt/quab/PcdSetNxForStack", "Yes\n");
  Run();
  EXPECT_TRUE(Setting(PcdSetNxForStack));
}

TEST_F(BoardTest, LeavesTheNxSettingForOtherText) {
  Boot();
  FwCfg->AddFile("opt/quab/PcdSetNxForStack", "on");
  Run();
  // WasSet tells a setting that was left alone from one that was written with its default value.
  EXPECT_FALSE(WasSet(PcdSetNxForStack));
}

// Xen's signature at the second leaf base, and its information page at 0x1000.
TEST_F(BoardTest, TakesXensMemoryMapAndRecordsItsVersion) {
  Boot();
  constexpr UINT32 kLeaf = 0x40000100;
  auto& Cpu = Machine().CpuidLeaves;
  // The registers are EAX, EBX, ECX and EDX. The twelve letters of "XenVMMXenVMM" are spread over
  // the last three, four to each.
  Cpu[{kLeaf, 0}] = {0, MakeSignature("XenV"), MakeSignature("MMXe"), MakeSignature("nVMM")};
  // The major version is in the upper half and the minor one in the lower, which gives 4.17.
  Cpu[{kLeaf + 1, 0}].Eax = 4 << 16 | 17;
  // Xen asks for two hypercall pages here and names the MSR that takes their addresses.
  Cpu[{kLeaf + 2, 0}] = {2, 0x40000000, 0, 0};
  std::vector<UINT64> MsrWrites;
  // Writes to other MSRs are left out, so the list compared below holds the hypercall pages alone.
  Machine().OnWriteMsr = [&](UINT32 Index, UINT64 Value) {
    if (Index == 0x40000000) MsrWrites.push_back(Value);
  };
  static E820_ENTRY Table[] = {
      {0, 0xA0000, kE820Ram}, {0x100000, 255_MiB, kE820Ram}, {0xFC000000, 16_MiB, 2}};
  UINT8* const Page = Machine().AddMemory(0x1000, 0x1000);
  // The text has ten letters; the eleventh byte is its terminating zero.
  CopyMem(Page, "XenHVMQUAB", 11);
  // The page gives the table's address at 0x1C and its number of entries right after those eight
  // bytes, at 0x24. 0x1C is no multiple of eight, hence the unaligned write.
  WriteUnaligned(Page + 0x1C, ToAddress(Table));
  WriteUnaligned(Page + 0x24, UINT32{3});
  Run();

  EXPECT_THAT(Machine().DebugLog, HasSubstr("Detected Xen version 4.17"));
  const auto* Info = GuidHobData<XEN_INFO_HOB_DATA>(FindFirstGuidHob(kXenInfoGuid));
  ASSERT_NE(Info, nullptr);
  // The low bits of each value carry the page's index: the first page is written as its plain
  // address, the second as its address, 4096 higher, plus 1.
  EXPECT_EQ(MsrWrites, (std::vector<UINT64>{Info->HyperPages, Info->HyperPages + 4096 + 1}));
  const auto Found = Resources();
  EXPECT_THAT(Found,
              Contains(Resource{EFI_RESOURCE_SYSTEM_MEMORY, kRamAttributes, 0x100000, 255_MiB}));
  EXPECT_THAT(
      Found, Contains(Resource{EFI_RESOURCE_MEMORY_RESERVED, kMmioAttributes, 0xFC000000, 16_MiB}));
  EXPECT_TRUE(Setting(PcdPciBusEnumerationDisabled));
  EXPECT_EQ(Setting(PcdPciIoWindowBase), 0xC000U);
  // Under Xen the PCI bus is not enumerated again, and no 32-bit window is published for it.
  EXPECT_FALSE(WasSet(PcdPci32WindowBase));
}

// Walks the four levels of page tables under Root and returns the entry that maps Address, whether
// its page is 4 KiB or larger. It does not test the present bit, so Address has to be mapped.
UINT64 LeafEntry(UINT64 Root, UINT64 Address) {
  UINT64 Table = Root;
  for (UINTN Level = 4;; --Level) {
    const UINT64 Entry = ToPointer<UINT64>(Table)[PageIndexAtLevel(Address, Level)];
    if (Level == 1 || (Entry & kPageLarge) != 0) return Entry;
    // Bit 47 is the encryption bit of SevTest's tables. It lies within the address field and has
    // to go before the entry can serve as a pointer.
    Table = Entry & kPageAddressMask & ~Bit(47);
  }
}

// A BoardTest whose processor reports memory encryption and runs on real page tables, so that a
// test can see which pages have lost their encryption bit.
class SevTest : public BoardTest {
 protected:
  void BootWithSev(bool SevEs) {
    Boot({.BootCpus = 2, .PossibleCpus = 4, .SmramAtDefaultSmbase = false});
    auto& Cpu = Machine().CpuidLeaves;
    // The highest extended leaf has to reach the encryption leaf, or a reader that checks the
    // limit would not look at it.
    Cpu[{CPUID_EXTENDED_FUNCTION, 0}].Eax = CPUID_AMD_MEMORY_ENCRYPTION;
    // Bit 1 of EAX announces SEV, and the low bits of EBX give 47 as the position of the
    // encryption bit. The tables below must use the same bit.
    Cpu[{CPUID_AMD_MEMORY_ENCRYPTION, 0}] = {Bit(1), 47, 0, 0};
    // Bit 0 of the status MSR says that SEV is active and bit 1 adds SEV-ES, so 3 means both and 1
    // means SEV alone.
    Machine().Msrs[0xC0010131] = SevEs ? 3 : 1;
    const IDENTITY_MAP_LAYOUT Layout{
        .AddressWidth = 47, .Use1GiBPages = true, .EncryptionMask = Bit(47)};
    // Page tables have to start on a page boundary. The fixture owns this memory until its
    // destructor, since Cr3 points into it while the test runs.
    mTables = std::aligned_alloc(EFI_PAGE_SIZE, PagesToSize(IdentityMapPages(Layout)));
    Machine().Cr3 = BuildIdentityMap(Layout, mTables);
    // The limit in GDTR is the offset of the last byte, 63 for these eight entries.
    Machine().Gdtr = {sizeof mGdt - 1, ToAddress(mGdt)};
  }
  ~SevTest() override { std::free(mTables); }

  UINT64 mGdt[8] = {0, 0, 0x00CF9B000000FFFF};
  void* mTables = nullptr;
};

TEST_F(SevTest, SharesOnePageOfEachPairWithTheHypervisor) {
  BootWithSev(true);
  Run();
  EXPECT_EQ(Setting(PcdEncryptionMask), Bit(47));
  EXPECT_EQ(Setting(PcdImageVerificationPolicy), 4U);
  EXPECT_TRUE(Setting(PcdSevEsActive));
  const UINT64 Base = Setting(PcdGhcbPagesBase);
  // Every possible processor gets a pair of pages, not just the two that boot: 4 * 2 * 4 KiB =
  // 0x8000.
  EXPECT_EQ(Setting(PcdGhcbPagesSize), 0x8000U);
  EXPECT_EQ(Machine().Msrs[MSR_SEV_ES_GHCB], Base);
  EXPECT_THAT(Allocations(), Contains(Allocation{Base, 0x8000, EfiReservedMemoryType}));
  for (UINTN Page = 0; Page < 8; ++Page) {
    const bool Encrypted = (LeafEntry(Machine().Cr3, Base + Page * 4_KiB) & Bit(47)) != 0;
    // The even page of each pair is shared, with the bit clear; the odd one stays encrypted.
    EXPECT_EQ(Encrypted, Page % 2 == 1) << Page;
  }
  EXPECT_THAT(Allocations(), Contains(Allocation{0x3F000, 0x1000, EfiBootServicesData}));
  const UINT64 GdtBase = Machine().Gdtr.Base;
  // The GDT has to be moved into new memory with its contents unchanged, so the address differs
  // while the bytes agree.
  EXPECT_NE(GdtBase, ToAddress(mGdt));
  EXPECT_EQ(CompareMem(ToPointer(GdtBase), mGdt, sizeof mGdt), 0);
  // Reads of fw_cfg cannot share memory with the hypervisor this early.
  EXPECT_THAT(Machine().DebugLog, HasSubstr("SEV: QemuFwCfg fallback to IO Port interface."));
}

TEST_F(SevTest, WithoutSevEsOnlyTheMaskIsPublished) {
  BootWithSev(false);
  Run();
  EXPECT_EQ(Setting(PcdEncryptionMask), Bit(47));
  for (const auto Token :
       {PcdGhcbPagesBase.Number, PcdGhcbPagesSize.Number, PcdSevEsActive.Number}) {
    // The settings must not be written at all; comparing values would miss a write of the default.
    EXPECT_FALSE(WasSet(Token)) << Token;
  }
}

// The MP services PPI as ApStartupPei installs it, on a machine with or without other processors.
struct FakeMpServices : EFI_PEI_MP_SERVICES_PPI {
  // This points to the PPI that the caller located. The cast back to the fake is valid because the
  // descriptor publishes the fake itself. Procedure runs at once, on the caller's processor, and
  // only for a success.
  static EFI_STATUS EFIAPI StartupAll(const EFI_PEI_SERVICES**, EFI_PEI_MP_SERVICES_PPI* This,
                                      EFI_AP_PROCEDURE Procedure, BOOLEAN, UINTN, void* Argument) {
    auto* const Self = static_cast<FakeMpServices*>(This);
    if (Self->Status == EFI_SUCCESS) Procedure(Argument);
    return Self->Status;
  }
  explicit FakeMpServices(EFI_STATUS Result) : EFI_PEI_MP_SERVICES_PPI{}, Status(Result) {
    StartupAllAPs = StartupAll;
  }
  EFI_STATUS Status;
  // The descriptor points at its own object, so a fake must not be copied and has to outlive its
  // use as an installed PPI.
  EFI_PEI_PPI_DESCRIPTOR Descriptor{kLastPpi, &EFI_PEI_MP_SERVICES_PPI::kGuid, this};
};

class CallbackTest : public BoardTest, public testing::WithParamInterface<EFI_STATUS> {};

TEST_P(CallbackTest, FlushesEveryProcessorAndWritesFeatureControl) {
  Boot();
  FwCfg->AddFileOf("etc/msr_feature_control", UINT64{0x5});
  Run();
  // Flushes from Run itself must not count below.
  Machine().Log.clear();
  FakeMpServices MpServices{GetParam()};
  // Installing the PPI is enough to run the callbacks; the checks below need no separate dispatch.
  Pei.Install(MpServices.Descriptor);
  // The fake runs an AP's share on this processor, so a success does everything twice.
  const auto Count = std::ranges::count(Machine().Log, "wbinvd");
  // EFI_NOT_STARTED means that there are no other processors, so the boot processor still does its
  // own share: 1. With another error the callback gives up before that share: 0.
  EXPECT_EQ(Count, GetParam() == EFI_SUCCESS ? 2 : GetParam() == EFI_NOT_STARTED ? 1 : 0);
  EXPECT_EQ(Machine().Msrs.contains(MSR_IA32_FEATURE_CONTROL), GetParam() != EFI_DEVICE_ERROR);
  if (GetParam() == EFI_DEVICE_ERROR) {
    EXPECT_THAT(Machine().DebugLog,
                HasSubstr("ClearCacheOnMpServicesAvailable: StartupAllAps(): "));
  }
}

INSTANTIATE_TEST_SUITE_P(BoardTest, CallbackTest,
                         testing::Values(EFI_SUCCESS, EFI_NOT_STARTED, EFI_DEVICE_ERROR));

TEST_F(BoardTest, FeatureControlNeedsEightBytes) {
  Boot();
  // Four bytes instead of eight: the file is there, but its size is wrong, so the MSR must not be
  // written.
  FwCfg->AddFileOf("etc/msr_feature_control", UINT32{0x5});
  Run();
  FakeMpServices MpServices{EFI_NOT_STARTED};
  Pei.Install(MpServices.Descriptor);
  EXPECT_FALSE(Machine().Msrs.contains(MSR_IA32_FEATURE_CONTROL));
}

// The variable that the boot manager wrote on the last boot.
std::vector<EFI_MEMORY_TYPE_INFORMATION> mStoredTypes;

// Stands in for the variable service: an empty mStoredTypes means that the variable does not
// exist, and other names or vendors are not found.
EFI_STATUS EFIAPI GetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI*, const CHAR16* Name,
                              const EFI_GUID* Vendor, UINT32*, UINTN* Size, void* Data) {
  if (mStoredTypes.empty() || std::u16string_view{Name} != u"MemoryTypeInformation" ||
      *Vendor != kMemoryTypeInformationGuid) {
    return EFI_NOT_FOUND;
  }
  // An entry takes 8 bytes, so two entries would be 16; taking off 4 leaves a size that is no
  // multiple of 8.
  const UINTN Needed = mStoredTypes.size() * sizeof(EFI_MEMORY_TYPE_INFORMATION) -
                       (mStoredTypes.size() == 2 ? 4 : 0);  // Two entries stand for 12 bytes.
  // The needed size is stored in any case and the caller's old size is compared with it, so a
  // first call with size 0 learns how much to allocate.
  if (std::exchange(*Size, Needed) < Needed) return EFI_BUFFER_TOO_SMALL;
  CopyMem(Data, mStoredTypes.data(), Needed);
  return EFI_SUCCESS;
}

class MemoryTypeTest : public BoardTest {
 protected:
  // Boots, then lets the variable service appear, and returns the table that the notification
  // builds. Set mStoredTypes before calling it.
  std::vector<EFI_MEMORY_TYPE_INFORMATION> Refresh() {
    Boot();
    Run();
    EXPECT_TRUE(Pei.HasNotification(EFI_PEI_READ_ONLY_VARIABLE2_PPI::kGuid));
    // In this build the table has to wait for the variable, so no HOB may exist before the PPI is
    // installed.
    EXPECT_EQ(FindFirstGuidHob(kMemoryTypeInformationGuid), nullptr);
    // Both objects are static, so their addresses stay valid after Refresh returns.
    static constexpr EFI_PEI_READ_ONLY_VARIABLE2_PPI kVariables{GetVariable, nullptr};
    static constexpr EFI_PEI_PPI_DESCRIPTOR kDescriptor{
        kLastPpi, &EFI_PEI_READ_ONLY_VARIABLE2_PPI::kGuid, &kVariables};
    Pei.Install(kDescriptor);
    // This notification is queued for the dispatcher, so the installation alone does not build the
    // table.
    Pei.RunDispatchNotifications();
    auto* const Hob = FindFirstGuidHob(kMemoryTypeInformationGuid);
    EXPECT_NE(Hob, nullptr);
    // Six entries of 8 bytes, the closing one included.
    EXPECT_EQ(GuidHobDataSize(Hob), 48U);
    const auto* Types = GuidHobData<EFI_MEMORY_TYPE_INFORMATION>(Hob);
    return {Types, Types + 6};
  }
};

using Types = std::vector<std::pair<UINT32, UINT32>>;
// Turns the entries into pairs, which can be compared with ==.
Types AsPairs(const std::vector<EFI_MEMORY_TYPE_INFORMATION>& Table) {
  Types Pairs;
  for (const auto& Entry : Table) Pairs.emplace_back(Entry.Type, Entry.NumberOfPages);
  return Pairs;
}

TEST_F(MemoryTypeTest, StoredCountsOnlyRaiseTheDefaults) {
  // Type 10 rises from 0x80 to 0x200. The 0x50 for type 6 is below its default of 0x100 and
  // changes nothing, and type 11 is not in the table, so it is not added.
  mStoredTypes = {{10, 0x200}, {6, 0x50}, {11, 0x10}};
  EXPECT_EQ(AsPairs(Refresh()),
            (Types{{10, 0x200}, {9, 0x10}, {0, 0x80}, {5, 0x100}, {6, 0x100}, {15, 0}}));
}

TEST_F(MemoryTypeTest, AVariableOfPartEntriesIsIgnored) {
  mStoredTypes = {{10, 0x200}, {9, 0x50}};
  // The first entry is complete, yet its 0x200 is not used either: a wrong size rejects the whole
  // variable.
  EXPECT_EQ(AsPairs(Refresh()),
            (Types{{10, 0x80}, {9, 0x10}, {0, 0x80}, {5, 0x100}, {6, 0x100}, {15, 0}}));
  EXPECT_THAT(Machine().DebugLog, HasSubstr("invalid UEFI variable size 12"));
}

TEST_F(MemoryTypeTest, AMissingVariableLeavesTheDefaults) {
  // The vector is global and keeps its contents between tests, so each test has to set it.
  mStoredTypes = {};
  EXPECT_EQ(AsPairs(Refresh())[0], (std::pair<UINT32, UINT32>{10, 0x80}));
  EXPECT_THAT(Machine().DebugLog, HasSubstr("RefreshMemTypeInfo: GetVariable(): "));
}

}  // namespace
