// The DXE foundation's first page tables, checked by walking them as the processor would.
#include <cstdlib>
#include <memory>

#include <Base/Address.h>
#include <Host/HostTest.h>
#include <Register/Paging.h>

#include "../IdentityMap.h"

namespace {

constexpr UINT64 kEncryptionBit = Bit(47);

struct Translation {
  UINT64 Physical;
  UINT64 PageSize;
  UINT64 LeafFlags;
};

// The processor's walk: an entry's address leaves out the encryption bit.
std::optional<Translation> Translate(UINT64 Root, UINT64 Address, UINT64 EncryptionMask) {
  UINT64 Table = Root;
  for (UINTN Level = 4;; --Level) {
    const UINT64 Entry = ToPointer<UINT64>(Table)[PageIndexAtLevel(Address, Level)];
    if ((Entry & kPagePresent) == 0) return std::nullopt;
    const UINT64 Frame = Entry & kPageAddressMask & ~EncryptionMask;
    if (Level == 1 || (Entry & kPageLarge) != 0) {
      const UINT64 Size = PageSizeAtLevel(Level);
      return Translation{AlignDown(Frame, Size) + Address % Size, Size, Entry};
    }
    Table = Frame;
  }
}

struct Tables {
  explicit Tables(const IDENTITY_MAP_LAYOUT& Layout)
      : Pages(IdentityMapPages(Layout)),
        Memory(static_cast<UINT8*>(std::aligned_alloc(EFI_PAGE_SIZE, PagesToSize(Pages))),
               std::free),
        Root(BuildIdentityMap(Layout, Memory.get())) {}

  UINTN Pages;
  std::unique_ptr<UINT8, decltype(&std::free)> Memory;
  UINT64 Root;
};

TEST(IdentityMapTest, MapsTheWholeWidthToItselfWithTwoMegabytePages) {
  const Tables Map{{.AddressWidth = 36, .Use1GiBPages = false, .EncryptionMask = 0}};
  EXPECT_EQ(Map.Pages, 66U);  // What BoardInitPei's memory cap allows for.
  for (const UINT64 Address : {UINT64{0}, UINT64{0x820123}, UINT64{0x1AFBE000}, Bit(36) - 1}) {
    const auto Found = Translate(Map.Root, Address, 0);
    ASSERT_TRUE(Found) << std::hex << Address;
    EXPECT_EQ(Found->Physical, Address);
    EXPECT_EQ(Found->PageSize, 2_MiB);
    EXPECT_EQ(Found->LeafFlags & (kPageWritable | kPageNoExecute), kPageWritable);
  }
  EXPECT_FALSE(Translate(Map.Root, Bit(36), 0));
}

TEST(IdentityMapTest, GivesTheStackNoExecuteAndEveryEntryTheEncryptionBit) {
  constexpr UINT64 kStack = 0x3FFF0000;  // Across a gigabyte boundary, not 2 MiB aligned.
  constexpr UINT64 kStackEnd = kStack + 0x20000;
  const Tables Map{{.AddressWidth = 40,
                    .Use1GiBPages = true,
                    .EncryptionMask = kEncryptionBit,
                    .NoExecute = {{kStack, kStackEnd}}}};
  const struct {
    UINT64 Address;
    UINT64 PageSize;
    bool NoExecute;
  } kCases[] = {
      {kStack - 1, 4_KiB, false},   {kStack, 4_KiB, true},      {0x40000000, 4_KiB, true},
      {kStackEnd - 1, 4_KiB, true}, {kStackEnd, 4_KiB, false},  {0x3FC00000 - 1, 2_MiB, false},
      {0x40200000, 2_MiB, false},   {0x80000000, 1_GiB, false}, {Bit(40) - 1, 1_GiB, false},
  };
  for (const auto& Case : kCases) {
    const auto Found = Translate(Map.Root, Case.Address, kEncryptionBit);
    ASSERT_TRUE(Found) << std::hex << Case.Address;
    EXPECT_EQ(Found->Physical, Case.Address);
    EXPECT_EQ(Found->PageSize, Case.PageSize) << std::hex << Case.Address;
    EXPECT_EQ((Found->LeafFlags & kPageNoExecute) != 0, Case.NoExecute) << std::hex << Case.Address;
    EXPECT_NE(Found->LeafFlags & kEncryptionBit, 0U);
  }
  EXPECT_NE(ToPointer<UINT64>(Map.Root)[0] & kEncryptionBit, 0U);
}

TEST(IdentityMapTest, CoversFortyEightBitsWithGigabytePages) {
  const Tables Map{{.AddressWidth = 48, .Use1GiBPages = true, .EncryptionMask = 0}};
  EXPECT_EQ(Map.Pages, 513U);
  const auto Found = Translate(Map.Root, Bit(48) - 4_KiB, 0);
  ASSERT_TRUE(Found);
  EXPECT_EQ(Found->Physical, Bit(48) - 4_KiB);
}

}  // namespace
