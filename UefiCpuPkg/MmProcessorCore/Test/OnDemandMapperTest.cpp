// Mappings made on demand, in an arena of host pages whose addresses stand in for physical ones,
// with a pool of free table pages that runs out, so that tables are reclaimed.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <Base/Address.h>
#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Register/Paging.h>
#include <Uefi/Memory.h>

#include "CpuPrivate.h"
#include "OnDemandMapper.h"
#include "Protection.h"
#include "SmiIdt.h"

namespace {

constexpr UINT64 k512GiB = UINT64{1} << 39;
constexpr UINT64 kTableBits = 0x67;

class OnDemandMapperTest : public testing::Test {
 protected:
  // The root maps the low 4 GiB through a table that is never reclaimed, as the driver's does.
  OnDemandMapperTest() {
    mTables.Root = ToAddress(NewPage());
    mLow = NewPage();
    for (UINTN Index = 0; Index < 4; ++Index) {
      mLow[Index] = ToAddress(NewPage()) | kTableBits | kPageNoReclaim;
    }
    Root()[0] = ToAddress(mLow) | kTableBits | UINT64{3} << kSubEntryCountShift;
  }

  ~OnDemandMapperTest() override {
    for (void* Page : mArena) std::free(Page);
  }

  UINT64* NewPage() {
    void* const Page = std::aligned_alloc(EFI_PAGE_SIZE, EFI_PAGE_SIZE);
    std::memset(Page, 0, EFI_PAGE_SIZE);
    mArena.push_back(Page);
    return static_cast<UINT64*>(Page);
  }

  void AddFreePages(UINTN Count) {
    while (Count-- > 0) mFree.PushBack(*reinterpret_cast<FREE_TABLE_PAGE*>(NewPage()));
  }

  UINT64* Root() { return static_cast<UINT64*>(mArena.front()); }
  // The entry of that level on the path of Address, which must exist down to it.
  UINT64& Entry(UINT64 Address, UINTN Level) {
    UINT64* Table = Root();
    for (UINTN Current = 4; Current > Level; --Current) {
      Table = ToPointer<UINT64>(Table[PageIndexAtLevel(Address, Current)] & kPageAddressMask);
    }
    return Table[PageIndexAtLevel(Address, Level)];
  }
  bool IsMapped(UINT64 Address) {
    UINTN Level = 0;
    return LookupPageEntry(mTables, Address, Level) != nullptr;
  }

  std::vector<void*> mArena;
  UINT64* mLow = nullptr;
  FREE_TABLE_PAGES mFree;
  PAGE_TABLE_VIEW mTables{.Root = 0,
                          .FiveLevel = false,
                          .EncryptionMask = 0,
                          .XdSupported = true,
                          .PhysicalAddressBits = 46,
                          .Allocate = nullptr};
};

UINT64 Counter(UINT64 Entry) { return (Entry & kAccessCounterMask) >> kAccessCounterShift; }
UINT64 SubEntries(UINT64 Entry) { return (Entry & kSubEntryCountMask) >> kSubEntryCountShift; }

TEST_F(OnDemandMapperTest, AMissingPageIsMappedThroughTablesFromThePool) {
  AddFreePages(2);
  const UINT64 Address = k512GiB + 0x40201234;
  MapOnDemand(mTables, mFree, Address, true);
  EXPECT_TRUE(mFree.IsEmpty());
  EXPECT_EQ(Entry(Address, 2), (k512GiB + 0x40200000) | kTableBits | kPageLarge | kPageNoExecute);
  for (const UINTN Level : {4U, 3U}) {
    EXPECT_NE(Entry(Address, Level) & kPageAccessed, 0U) << Level;
    EXPECT_EQ(Counter(Entry(Address, Level)), 7U) << Level;
  }

  // The next 2 MiB page shares the tables, and the directory's entry counts the second page.
  MapOnDemand(mTables, mFree, Address + 2_MiB, false);
  EXPECT_EQ(Entry(Address + 2_MiB, 2), (k512GiB + 0x40400000) | kTableBits | kPageLarge);
  EXPECT_EQ(SubEntries(Entry(Address, 3)), 1U);
  EXPECT_EQ(SubEntries(Entry(Address, 4)), 0U);

  EXPECT_ASSERTION(MapOnDemand(mTables, mFree, Address, false), "not present");
}

TEST_F(OnDemandMapperTest, TheTablesUsedLeastRecentlyGoBackWithAParentLeftEmpty) {
  AddFreePages(3);
  const UINT64 Old = k512GiB, Recent = k512GiB + 1_GiB, New = 2 * k512GiB;
  MapOnDemand(mTables, mFree, Old, false);
  MapOnDemand(mTables, mFree, Recent, false);
  ASSERT_TRUE(mFree.IsEmpty());
  // The processor has used the second directory since, and not the first for a while.
  UINT64& OldEntry = Entry(Old, 3);
  OldEntry = (OldEntry & ~(kPageAccessed | kAccessCounterMask)) | UINT64{2} << kAccessCounterShift;

  // The new path needs two tables. The first reclaim gives back the old directory; the second,
  // which cannot take the new, empty table on the path, the recent one, and then its parent,
  // which held nothing else.
  MapOnDemand(mTables, mFree, New, false);
  EXPECT_TRUE(IsMapped(New));
  EXPECT_FALSE(IsMapped(Old));
  EXPECT_FALSE(IsMapped(Recent));
  EXPECT_EQ(Root()[1], 0U);
  EXPECT_EQ(mFree.Count(), 1U);
  EXPECT_EQ(Root()[0] & kPageAddressMask, ToAddress(mLow)) << "the low 4 GiB are never reclaimed";
  EXPECT_NE(mLow[3], 0U);
}

TEST_F(OnDemandMapperTest, WithNothingToReclaimTheMapperStops) {
  EXPECT_ASSERTION(MapOnDemand(mTables, mFree, k512GiB, false), "MinAcc != (UINT64)-1");
}

TEST_F(OnDemandMapperTest, AReadOutsideSmramIsMappedByThePageFaultHandlerAndTriedAgain) {
  AddFreePages(2);
  MapOnDemand(mTables, mFree, k512GiB, false);
  mProtection.Tables = mTables;
  mCpuHotPlugData.SmrrBase = 0xF000000;
  mCpuHotPlugData.SmrrSize = 0x1000000;

  // The handler's own pool is empty: the table mapped first goes back for the new path.
  Machine().Cr2 = 2 * k512GiB + 0x1234;
  EFI_SYSTEM_CONTEXT_X64 Context{};
  MmPageFaultHandler(14, &Context);
  EXPECT_TRUE(IsMapped(2 * k512GiB));
  EXPECT_FALSE(IsMapped(k512GiB));
}

}  // namespace
