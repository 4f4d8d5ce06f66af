// The protection that the first MMI after ready-to-lock applies, on page tables in host pages.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <Base/Address.h>
#include <Guid/MemoryAttributesTable.h>
#include <Guid/MmMemoryAttributesTable.h>
#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Host/MmTest.h>
#include <Register/Paging.h>
#include <Uefi/Memory.h>

#include "CpuPrivate.h"
#include "Protection.h"
#include "Rendezvous.h"

namespace {

using testing::HasSubstr;

std::vector<void*> mArena;
void* ArenaPages(UINTN Pages) {
  void* const Memory = std::aligned_alloc(EFI_PAGE_SIZE, Pages * EFI_PAGE_SIZE);
  std::memset(Memory, 0, Pages * EFI_PAGE_SIZE);
  mArena.push_back(Memory);
  return Memory;
}

constexpr SMRR_RANGE kSmrr{0xF000000, 0x1000000};
constexpr EFI_SMRAM_DESCRIPTOR kSmram[] = {{0xF000000, 0xF000000, 0x1000000, EFI_SMRAM_CLOSED}};
constexpr UINT64 kSmBase[] = {0xF0F8000, 0xF0FA000};

class ProtectionTest : public MmTest {
 protected:
  // Two processors whose stacks lie above SMRAM.
  static MM_PAGING Paging(UINT8 AddressBits, bool Has1GiBPages) {
    return {.PhysicalAddressBits = AddressBits,
            .FiveLevel = false,
            .Has1GiBPages = Has1GiBPages,
            .EncryptionMask = 0,
            .Stacks = 0xF200000,
            .StackSize = 0x6000,
            .CpuCount = 2,
            .Allocate = ArenaPages};
  }

  ProtectionTest() {
    mProtection = {.Tables = {.Root = BuildMmPageTables(Paging(48, true)),
                              .FiveLevel = false,
                              .EncryptionMask = 0,
                              .XdSupported = true,
                              .PhysicalAddressBits = 48,
                              .Allocate = ArenaPages},
                   .Smrr = kSmrr,
                   .Smram = kSmram,
                   .Tiles = TILE_GEOMETRY::ForTemplate(0x291),
                   .SmBase = kSmBase,
                   .Slots = 2,
                   .GdtBase = 0xF300000,
                   .GdtSize = 2 * 184,
                   .IdtBase = 0xF301000,
                   .IdtSize = 512};
    Machine().Cr0 |= CR0_WP;
    Memory.Map = {{EfiBootServicesData, 0x100000, 0, 16, EFI_MEMORY_WB},
                  {EfiConventionalMemory, 0x110000, 0, 16, EFI_MEMORY_WB},
                  {EfiRuntimeServicesData, 0x200000, 0, 1, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME}};
    std::swap(Memory.Map[0], Memory.Map[1]);  // The capture sorts them.
  }
  ~ProtectionTest() override {
    for (void* Page : mArena) std::free(Page);
    mArena.clear();
  }

  UINT64 AttributesOf(UINT64 Address) {
    UINT64 Attributes = 0;
    EXPECT_EQ(GetPageAttributes(mProtection.Tables, Address, EFI_PAGE_SIZE, &Attributes),
              EFI_SUCCESS)
        << std::hex << Address;
    return Attributes;
  }

  static UINTN Cr3Writes() {
    return static_cast<UINTN>(std::ranges::count_if(
        Machine().Log, [](const std::string& Line) { return Line.starts_with("cr3 "); }));
  }

  // The page of the table that holds the entry mapping Address.
  UINT64 TablePageOf(UINT64 Address) {
    UINTN Level = 0;
    return AlignDown(ToAddress(LookupPageEntry(mProtection.Tables, Address, Level)), EFI_PAGE_SIZE);
  }
};

TEST_F(ProtectionTest, TheFirstMmiAfterReadyToLockProtectsMemory) {
  CaptureUefiMemoryMaps();
  mSmmReadyToLock = true;
  ProtectAfterReadyToLock();
  EXPECT_FALSE(mSmmReadyToLock);
  EXPECT_TRUE(mNxForNewMappings);

  EXPECT_EQ(AttributesOf(0x100000), EFI_MEMORY_RP | EFI_MEMORY_XP);
  EXPECT_EQ(AttributesOf(0x11F000), EFI_MEMORY_RP | EFI_MEMORY_XP) << "merged with its neighbour";
  EXPECT_EQ(AttributesOf(0x200000), EFI_MEMORY_XP);
  EXPECT_EQ(AttributesOf(0xF100000), 0U) << "SMRAM stays executable";
  EXPECT_EQ(AttributesOf(0xEFFF000), EFI_MEMORY_XP) << "the page below SMRAM, split to 4 KiB";
  EXPECT_EQ(AttributesOf(mProtection.Tables.Root), EFI_MEMORY_RO | EFI_MEMORY_XP);
  EXPECT_EQ(AttributesOf(TablePageOf(0xF100000)), EFI_MEMORY_RO | EFI_MEMORY_XP);

  EXPECT_TRUE(IsForbiddenAccess(0x108000));
  EXPECT_FALSE(IsForbiddenAccess(0x200000));
  EXPECT_THAT(Machine().DebugLog, HasSubstr("MemoryAttributesTable - NULL"));
  EXPECT_THAT(Machine().DebugLog, HasSubstr("UefiMemory protection: 0x100000 - 0x120000 Success"));
  EXPECT_EQ(Machine().Cr0 & CR0_WP, CR0_WP);
}

// With 2 MiB pages the paging pass meets every page of the address space: each one outside SMRAM
// takes XD, and the pages that border SMRR in the low 32 bits of their address are split, also
// above 4 GiB.
TEST_F(ProtectionTest, ThePagingPassMarksEveryPageOutsideSmram) {
  mProtection.Tables.Root = BuildMmPageTables(Paging(36, false));
  mProtection.Tables.PhysicalAddressBits = 36;
  CaptureUefiMemoryMaps();
  mSmmReadyToLock = true;
  ProtectAfterReadyToLock();

  UINTN Pages = 0, Wrong = 0;
  ForEachPageEntry(mProtection.Tables, [&](UINTN Level, UINT64& Entry) {
    if (Level > 2 || (Level == 2 && (Entry & kPageLarge) == 0)) return;
    const UINT64 Frame = Entry & kPageAddressMask;
    const bool InSmram = Frame - kSmram[0].CpuStart < kSmram[0].PhysicalSize;
    ++Pages;
    if (((Entry & kPageNoExecute) != 0) == InSmram) ++Wrong;
  });
  EXPECT_GT(Pages, UINTN{32768});
  EXPECT_EQ(Wrong, 0U);
  const auto LevelOf = [&](UINT64 Address) {
    UINTN Level = 0;
    LookupPageEntry(mProtection.Tables, Address, Level);
    return Level;
  };
  EXPECT_EQ(LevelOf(0xEFFF000), 1U) << "below SMRR";
  EXPECT_EQ(LevelOf(0x10EFFF000), 1U) << "the same low 32 bits";
  EXPECT_EQ(LevelOf(0x10EDFF000), 2U);
  EXPECT_EQ(AttributesOf(0x10F100000), EFI_MEMORY_XP) << "SMRAM lies below 4 GiB only";
  EXPECT_EQ(AttributesOf(0xFFFE00000), EFI_MEMORY_XP);
}

// Each CR3 write drops the whole TLB: the pass reloads it after its paging pass and once at its
// end, however many changes it makes, and at once only after a change that gives a right back.
struct FlushCase {
  const char* Name;
  UINT64 SmBase[2];
  UINTN Cr3Writes;
};

class ProtectionPassTest : public ProtectionTest, public testing::WithParamInterface<FlushCase> {};

TEST_P(ProtectionPassTest, FlushesOnceAtItsEnd) {
  const FlushCase& Case = GetParam();
  mProtection.SmBase = Case.SmBase;
  static EFI_MEMORY_ATTRIBUTES_TABLE Images{.Version = EFI_MEMORY_ATTRIBUTES_TABLE_VERSION,
                                            .NumberOfEntries = 0,
                                            .DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR),
                                            .Reserved = 0};
  ASSERT_EQ(gMmst->MmInstallConfigurationTable(gMmst, &kMmMemoryAttributesTableGuid, &Images,
                                               sizeof Images),
            EFI_SUCCESS);
  CaptureUefiMemoryMaps();
  mSmmReadyToLock = true;
  Machine().Log.clear();
  ProtectAfterReadyToLock();
  EXPECT_EQ(Cr3Writes(), Case.Cr3Writes);
  EXPECT_EQ(AttributesOf(Case.SmBase[1] + kSmiEntryOffset), EFI_MEMORY_RO);
  EXPECT_EQ(AttributesOf(0x100000), EFI_MEMORY_RP | EFI_MEMORY_XP);
  EXPECT_EQ(AttributesOf(mProtection.Tables.Root), EFI_MEMORY_RO | EFI_MEMORY_XP);
}

INSTANTIATE_TEST_SUITE_P(Flushes, ProtectionPassTest,
                         testing::Values(FlushCase{"OnlyTakingRights", {kSmBase[0], kSmBase[1]}, 2},
                                         // Entry code outside SMRAM lost XP in the paging pass and
                                         // regains it, slot by slot.
                                         FlushCase{"GivingRightsBack", {0x1000000, 0x1002000}, 4}),
                         [](const auto& Info) { return std::string{Info.param.Name}; });

TEST_F(ProtectionTest, ChangesAfterTheLockLowerWriteProtectionAndProtectNewTables) {
  mSmmReadyToLock = true;
  ProtectAfterReadyToLock();
  Machine().Log.clear();

  const UINT64 Page = 8_GiB + 5 * EFI_PAGE_SIZE;
  ASSERT_EQ(SetPageAttributes(Page, EFI_PAGE_SIZE, EFI_MEMORY_RP), EFI_SUCCESS);
  EXPECT_EQ(AttributesOf(Page), EFI_MEMORY_RP | EFI_MEMORY_XP);
  EXPECT_EQ(AttributesOf(TablePageOf(Page)), EFI_MEMORY_RO | EFI_MEMORY_XP)
      << "the table made for the split is read-only too";
  ASSERT_FALSE(Machine().Log.empty());
  EXPECT_EQ(Machine().Log.front(), "cr0 80000001") << "write protection off for the edit";
  EXPECT_EQ(Machine().Cr0 & CR0_WP, CR0_WP) << "and on again";
}

}  // namespace
