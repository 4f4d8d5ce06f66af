// The MM page tables, built in an arena of host pages whose addresses stand in for physical ones.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <Base/Address.h>
#include <Host/HostTest.h>
#include <Register/Paging.h>
#include <Uefi/Memory.h>

#include "PageTables.h"

namespace {

std::vector<void*> mArena;
UINTN mPagesLeft = SIZE_MAX;

void* ArenaPages(UINTN Pages) {
  if (Pages > mPagesLeft) return nullptr;
  mPagesLeft -= Pages;
  void* const Memory = std::aligned_alloc(EFI_PAGE_SIZE, Pages * EFI_PAGE_SIZE);
  std::memset(Memory, 0, Pages * EFI_PAGE_SIZE);
  mArena.push_back(Memory);
  return Memory;
}

// Three stacks of 0x6000 bytes, the second page of each the guard.
constexpr UINT64 kStacks = 0x7FF0000;

MM_PAGING Paging(UINT8 Bits, bool Has1GiB) {
  return {.PhysicalAddressBits = Bits,
          .FiveLevel = false,
          .Has1GiBPages = Has1GiB,
          .EncryptionMask = 0,
          .Stacks = kStacks,
          .StackSize = 0x6000,
          .CpuCount = 3,
          .Allocate = ArenaPages};
}

PAGE_TABLE_VIEW View(UINT64 Root, bool XdSupported = true) {
  return {.Root = Root,
          .FiveLevel = false,
          .EncryptionMask = 0,
          .XdSupported = XdSupported,
          .PhysicalAddressBits = 40,
          .Allocate = ArenaPages};
}

struct Mapping {
  UINT64 Frame;
  UINTN Level;
  bool Present;
};

Mapping MappingOf(const PAGE_TABLE_VIEW& Tables, UINT64 Address) {
  UINTN Level = 0;
  const UINT64* const Entry = LookupPageEntry(Tables, Address, Level);
  if (Entry == nullptr) return {0, 0, false};
  return {*Entry & kPageAddressMask & ~(PageSizeAtLevel(Level) - 1), Level,
          (*Entry & kPagePresent) != 0};
}

class PageTablesTest : public testing::Test {
 protected:
  ~PageTablesTest() override {
    for (void* Page : mArena) std::free(Page);
    mArena.clear();
  }
};

TEST_F(PageTablesTest, TheMapIsCompleteWithAGuardUnderEachStack) {
  for (const bool Has1GiB : {true, false}) {
    const auto Tables = View(BuildMmPageTables(Paging(40, Has1GiB)));
    ASSERT_NE(Tables.Root, 0U);
    for (UINTN Cpu = 0; Cpu < 3; ++Cpu) {
      const UINT64 Guard = kStacks + Cpu * 0x6000 + EFI_PAGE_SIZE;
      EXPECT_FALSE(MappingOf(Tables, Guard).Present) << Cpu;
      EXPECT_EQ(MappingOf(Tables, Guard).Level, 1U);
      EXPECT_TRUE(MappingOf(Tables, Guard - EFI_PAGE_SIZE).Present) << Cpu;
      EXPECT_TRUE(MappingOf(Tables, Guard + EFI_PAGE_SIZE).Present) << Cpu;
    }
    struct Probe {
      UINT64 Address;
      UINTN Level;
    };
    const Probe Probes[] = {{0x1234000, 2},
                            {4_GiB + 3_MiB, Has1GiB ? 3U : 2U},
                            {512_GiB + 5_GiB + 7_MiB, Has1GiB ? 3U : 2U},
                            {1024_GiB - 2_MiB, Has1GiB ? 3U : 2U}};
    for (const Probe& Each : Probes) {
      const Mapping Found = MappingOf(Tables, Each.Address);
      EXPECT_TRUE(Found.Present) << std::hex << Each.Address;
      EXPECT_EQ(Found.Level, Each.Level) << std::hex << Each.Address;
      EXPECT_EQ(Found.Frame, AlignDown(Each.Address, PageSizeAtLevel(Each.Level)))
          << std::hex << Each.Address;
    }
    EXPECT_EQ(MappingOf(Tables, 1024_GiB).Level, 0U) << "40 bits end at 1 TiB";
  }
}

TEST_F(PageTablesTest, ARunOutOfPagesGivesNoTables) {
  mPagesLeft = 20;
  EXPECT_EQ(BuildMmPageTables(Paging(40, false)), 0U);
}

TEST_F(PageTablesTest, OnePageInsideA1GibPageSplitsTwiceAndChangesAlone) {
  const auto Tables = View(BuildMmPageTables(Paging(40, true)));
  const UINT64 Page = 8_GiB + 5_MiB + 3 * EFI_PAGE_SIZE;
  bool Split = false, Modified = false;
  ASSERT_EQ(
      ConvertPageAttributes(Tables, Page, EFI_PAGE_SIZE, EFI_MEMORY_RO, true, &Split, Modified),
      EFI_SUCCESS);
  EXPECT_TRUE(Split);
  EXPECT_TRUE(Modified);
  EXPECT_EQ(MappingOf(Tables, 8_GiB).Level, 2U);
  EXPECT_EQ(MappingOf(Tables, Page).Level, 1U);
  EXPECT_EQ(MappingOf(Tables, Page).Frame, Page);

  UINT64 Attributes = 0;
  ASSERT_EQ(GetPageAttributes(Tables, Page, EFI_PAGE_SIZE, &Attributes), EFI_SUCCESS);
  EXPECT_EQ(Attributes, EFI_MEMORY_RO);
  ASSERT_EQ(GetPageAttributes(Tables, Page + EFI_PAGE_SIZE, EFI_PAGE_SIZE, &Attributes),
            EFI_SUCCESS);
  EXPECT_EQ(Attributes, 0U) << "the neighbour kept its attributes";
  EXPECT_EQ(GetPageAttributes(Tables, Page, 2 * EFI_PAGE_SIZE, &Attributes), EFI_NO_MAPPING);
  EXPECT_EQ(GetPageAttributes(Tables, Page, 0x800, &Attributes), EFI_INVALID_PARAMETER);

  // Clearing it again makes it writable; the split stays.
  ASSERT_EQ(
      ConvertPageAttributes(Tables, Page, EFI_PAGE_SIZE, EFI_MEMORY_RO, false, &Split, Modified),
      EFI_SUCCESS);
  EXPECT_FALSE(Split);
  EXPECT_EQ(GetPageAttributes(Tables, Page, 2 * EFI_PAGE_SIZE, &Attributes), EFI_SUCCESS);
}

TEST_F(PageTablesTest, ConversionRefusals) {
  const auto Tables = View(BuildMmPageTables(Paging(40, true)));
  bool Modified = true;
  EXPECT_EQ(ConvertPageAttributes(View(Tables.Root, false), 4_GiB, 1_GiB, EFI_MEMORY_XP, true,
                                  nullptr, Modified),
            EFI_SUCCESS);
  EXPECT_FALSE(Modified) << "no XD, so execute protection changes nothing";
  EXPECT_EQ(ConvertPageAttributes(Tables, 0, 0, EFI_MEMORY_RP, true, nullptr, Modified),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(ConvertPageAttributes(Tables, 1024_GiB - EFI_PAGE_SIZE, 2 * EFI_PAGE_SIZE,
                                  EFI_MEMORY_RP, true, nullptr, Modified),
            EFI_UNSUPPORTED);
  mPagesLeft = 0;
  EXPECT_EQ(ConvertPageAttributes(Tables, 6_GiB + EFI_PAGE_SIZE, EFI_PAGE_SIZE, EFI_MEMORY_RP, true,
                                  nullptr, Modified),
            EFI_UNSUPPORTED);
  EXPECT_ASSERTION(
      ConvertPageAttributes(Tables, 0x800, EFI_PAGE_SIZE, EFI_MEMORY_RP, true, nullptr, Modified),
      "(BaseAddress & (0x00001000 - 1)) == 0");
}

}  // namespace
