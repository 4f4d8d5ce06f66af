// The encryption bit in page tables that lie in a fake physical arena.
#include <vector>

#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Library/AllocationLib.h>
#include <Library/MemEncryptSevLib.h>
#include <Register/Cpuid.h>

#include "PageTablePool.h"
#include "VirtualMemory.h"

namespace {

using testing::HasSubstr;

constexpr UINT64 kMask = Bit(51);
constexpr UINT64 kRoot = 0x100000, kPdpt = 0x101000, kPd = 0x102000;
constexpr UINT64 kLeaf = kPagePresent | kPageWritable | kPageLarge;

// Where the next block of 1024 pages for the pool comes from, and what was given back.
UINT64 mNextPages = 0x20001000;
std::vector<std::pair<UINT64, UINTN>> mReleased;

UINT64& Entry(UINT64 Table, UINTN Index) { return AtPhysical<UINT64>(Table)[Index]; }

class MemEncryptSevTest : public testing::Test {
 protected:
  // The first GiB in 2 MiB pages, the second in one 1 GiB page, all encrypted. The arena holds
  // the tables and the pool's pages.
  void SetUp() override {
    Machine().CpuidLeaves[{CPUID_EXTENDED_FUNCTION, 0}] = {CPUID_AMD_MEMORY_ENCRYPTION, 0, 0, 0};
    Machine().CpuidLeaves[{CPUID_AMD_MEMORY_ENCRYPTION, 0}] = {0x2, 51, 0, 0};
    Machine().AddMemory(kRoot, 3 * EFI_PAGE_SIZE);
    Machine().AddMemory(0x20000000, 4_MiB);
    Machine().AddMemory(0x40000000, 4_MiB);
    Entry(kRoot, 0) = kPdpt | kMask | kPagePresent | kPageWritable;
    Entry(kPdpt, 0) = kPd | kMask | kPagePresent | kPageWritable;
    Entry(kPdpt, 1) = 0x40000000 | kMask | kLeaf;
    for (UINTN Index = 0; Index < kPageTableEntries; ++Index) {
      Entry(kPd, Index) = Index * 2_MiB | kMask | kLeaf;
    }
    Machine().Cr3 = kRoot;
  }

  // The entry that maps Address, and the size of its page.
  std::pair<UINT64, UINT64> Lookup(UINT64 Address) {
    UINT64 Table = kRoot;
    for (UINTN Level = 4;; --Level) {
      const UINT64 Value = Entry(Table, PageIndexAtLevel(Address, Level));
      if (Level == 1 || (Value & kPageLarge) != 0) return {Value, PageSizeAtLevel(Level)};
      Table = Value & kPageTableAddressField & ~kMask;
    }
  }
  bool IsEncrypted(UINT64 Address) { return (Lookup(Address).first & kMask) != 0; }
  UINT64 PagesTaken() const { return Pool().Offset / EFI_PAGE_SIZE - 1; }
  const PAGE_TABLE_POOL& Pool() const {
    return *AtPhysical<PAGE_TABLE_POOL>(CurrentPageTablePool());
  }
};

TEST_F(MemEncryptSevTest, OnePageInA2MiBMappingSplitsItOnce) {
  ASSERT_EQ(SetMemoryEncDec(0, 0x201000, EFI_PAGE_SIZE, SevMode::Decrypt, false), EFI_SUCCESS);
  EXPECT_EQ(Lookup(0x201000).second, EFI_PAGE_SIZE);
  EXPECT_FALSE(IsEncrypted(0x201000));
  EXPECT_TRUE(IsEncrypted(0x200000));
  EXPECT_TRUE(IsEncrypted(0x202000));
  EXPECT_EQ(PagesTaken(), 1U);

  ASSERT_EQ(SetMemoryEncDec(kRoot, 0x202000, EFI_PAGE_SIZE, SevMode::Decrypt, false), EFI_SUCCESS);
  EXPECT_FALSE(IsEncrypted(0x202000));
  EXPECT_EQ(PagesTaken(), 1U);
  ASSERT_EQ(SetMemoryEncDec(0, 0x201000, EFI_PAGE_SIZE, SevMode::Encrypt, false), EFI_SUCCESS);
  EXPECT_TRUE(IsEncrypted(0x201000));
  EXPECT_EQ(Machine().Log.back(), "cr3 100000");
}

TEST_F(MemEncryptSevTest, AWhole2MiBPageChangesOnlyItsEntry) {
  ASSERT_EQ(SetMemoryEncDec(0, 0x400000, 2_MiB, SevMode::Decrypt, false), EFI_SUCCESS);
  EXPECT_EQ(Lookup(0x400000), std::pair(0x400000 | kLeaf, 2_MiB));
  EXPECT_TRUE(IsEncrypted(0x600000));
  EXPECT_EQ(CurrentPageTablePool(), 0U);
}

TEST_F(MemEncryptSevTest, A1GiBPageSplitsIntoLargePages) {
  ASSERT_EQ(SetMemoryEncDec(0, 0x40001000, EFI_PAGE_SIZE, SevMode::Decrypt, false), EFI_SUCCESS);
  EXPECT_FALSE(IsEncrypted(0x40001000));
  EXPECT_EQ(Lookup(0x40200000), std::pair(0x40200000 | kMask | kLeaf, 2_MiB));
  EXPECT_EQ(PagesTaken(), 2U);
}

TEST_F(MemEncryptSevTest, WithoutAnEncryptionBitNothingIsTouched) {
  Machine().CpuidLeaves[{CPUID_AMD_MEMORY_ENCRYPTION, 0}] = {0x2, 0, 0, 0};
  EXPECT_EQ(SetMemoryEncDec(0, 0x201000, EFI_PAGE_SIZE, SevMode::Decrypt, true), EFI_ACCESS_DENIED);
  EXPECT_TRUE(Machine().Log.empty());
  EXPECT_EQ(Lookup(0x201000).second, 2_MiB);
}

TEST_F(MemEncryptSevTest, AnUnmappedAddressIsReportedAndWriteProtectionComesBack) {
  Machine().Cr0 |= CR0_WP;
  EXPECT_EQ(SetMemoryEncDec(0, 0x8000000000, EFI_PAGE_SIZE, SevMode::Decrypt, false),
            EFI_NO_MAPPING);
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr(":SetMemoryEncDec: bad PML4 for Physical=0x8000000000"));
  EXPECT_NE(Machine().Cr0 & CR0_WP, 0U);
}

TEST_F(MemEncryptSevTest, CacheLinesOfTheRangeAreFlushed) {
  Machine().CpuidLeaves[{CPUID_VERSION_INFO, 0}] = {0, 8 << 8, 0, kCpuidEdxClflush};
  ASSERT_EQ(SetMemoryEncDec(0, 0x400000, 2_MiB, SevMode::Decrypt, true), EFI_SUCCESS);
  EXPECT_EQ(std::ranges::count_if(
                Machine().Log, [](const std::string& Line) { return Line.starts_with("clflush"); }),
            2_MiB / 64);
}

TEST_F(MemEncryptSevTest, ThePoolIsWriteProtectedWithTheTables) {
  Machine().Cr0 |= CR0_WP;
  ASSERT_EQ(SetMemoryEncDec(0, 0x201000, EFI_PAGE_SIZE, SevMode::Decrypt, false), EFI_SUCCESS);
  EXPECT_EQ(CurrentPageTablePool(), 0x20200000U);
  EXPECT_EQ(Lookup(0x20200000).first & kPageWritable, 0U);
  EXPECT_NE(Lookup(0x20400000).first & kPageWritable, 0U);
  EXPECT_NE(Machine().Cr0 & CR0_WP, 0U);
  // The block was cut from a larger one, whose ends went back.
  EXPECT_THAT(mReleased,
              testing::ElementsAre(std::pair(0x20001000ULL, 511U), std::pair(0x20400000ULL, 1U)));
}

TEST_F(MemEncryptSevTest, AProtectedPoolIn1GiBPageSplitsItIntoLargePages) {
  mNextPages = 0x40200000;  // Aligned already: nothing before it is given back.
  Machine().Cr0 |= CR0_WP;
  ASSERT_EQ(SetMemoryEncDec(0, 0x201000, EFI_PAGE_SIZE, SevMode::Decrypt, false), EFI_SUCCESS);
  EXPECT_EQ(Lookup(0x40200000), std::pair(0x40200000 | kMask | kPagePresent | kPageLarge, 2_MiB));
  EXPECT_EQ(Lookup(0x40400000), std::pair(0x40400000 | kMask | kLeaf, 2_MiB));
  EXPECT_THAT(mReleased, testing::ElementsAre(std::pair(0x40400000ULL, 512U)));
}

TEST_F(MemEncryptSevTest, FullBlocksAreRingedTogether) {
  const UINT64 First = AllocatePageTableMemory(1);
  EXPECT_EQ(First, 0x20201000U);
  EXPECT_EQ(Pool().NextPool, 0x20200000U);
  for (int Page = 1; Page < 511; ++Page) AllocatePageTableMemory(1);
  mNextPages = 0x40001000;
  EXPECT_EQ(AllocatePageTableMemory(1), 0x40201000U);
  EXPECT_EQ(Pool().NextPool, 0x20200000U);
  EXPECT_EQ(AtPhysical<PAGE_TABLE_POOL>(0x20200000)->NextPool, 0x40200000U);
}

}  // namespace

void* AllocPagesOfType(EFI_MEMORY_TYPE Type, UINTN Pages) {
  EXPECT_EQ(Type, EfiBootServicesData);
  EXPECT_EQ(Pages, 1024U);
  return ToPointer(mNextPages);
}

void ReleasePages(void* Buffer, UINTN Pages) {
  EXPECT_NE(Pages, 0U);
  mReleased.emplace_back(ToAddress(Buffer), Pages);
}
