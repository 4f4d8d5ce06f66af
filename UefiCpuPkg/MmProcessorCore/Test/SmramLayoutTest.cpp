// The SMRR range and the tiles.
#include <Host/HostTest.h>

#include "SmramLayout.h"

namespace {

EFI_SMRAM_DESCRIPTOR Free(UINT64 Base, UINT64 Size, UINT64 State = EFI_SMRAM_CLOSED) {
  return {Base, Base, Size, State | EFI_CACHEABLE};
}

struct SmrrCase {
  const char* Name;
  std::vector<EFI_SMRAM_DESCRIPTOR> Ranges;
  std::optional<std::pair<UINT32, UINT32>> Expected;
};

TEST(SmramLayoutTest, ChoosesAndGrowsTheSmrrRange) {
  const SmrrCase Cases[] = {
      {"the two descriptors of TSEG",
       {Free(0xF000000, 0x1000, EFI_SMRAM_CLOSED | EFI_ALLOCATED), Free(0xF001000, 0xFFF000)},
       {{0xF000000, 0x1000000}}},
      {"the later of two equal ranges",
       {Free(0x10000000, 0x100000), Free(0x20000000, 0x100000)},
       {{0x20000000, 0x100000}}},
      {"exactly 0x3F000 bytes", {Free(0x200000, 0x3F000)}, {{0x200000, 0x3F000}}},
      {"a page less", {Free(0x200000, 0x3E000)}, std::nullopt},
      {"below 1 MiB is never chosen, but merged",
       {Free(0x30000, 0xD0000), Free(0x100000, 0x100000)},
       {{0x30000, 0x1D0000}}},
      {"neighbours on both sides over several passes",
       {Free(0x500000, 0x100000, EFI_ALLOCATED), Free(0x400000, 0x100000, EFI_ALLOCATED),
        Free(0x600000, 0x200000), Free(0x900000, 0x100000, EFI_NEEDS_TESTING),
        Free(0x800000, 0x100000, EFI_ALLOCATED)},
       {{0x400000, 0x600000}}},
      {"ending above 4 GiB", {Free(0xFFF00000, 0x200000)}, std::nullopt},
  };
  for (const SmrrCase& Case : Cases) {
    const auto Smrr = ChooseSmrrRange(Case.Ranges);
    ASSERT_EQ(Smrr.has_value(), Case.Expected.has_value()) << Case.Name;
    if (!Smrr) continue;
    EXPECT_EQ(Smrr->Base, Case.Expected->first) << Case.Name;
    EXPECT_EQ(Smrr->Size, Case.Expected->second) << Case.Name;
  }
}

TEST(SmramLayoutTest, TilesInterleaveTwoPagesApart) {
  const auto Tiles = TILE_GEOMETRY::ForTemplate(0x291);
  EXPECT_EQ(Tiles.CodeSize, 0x1000U);
  EXPECT_EQ(Tiles.TileSize, 0x2000U);
  EXPECT_EQ(Tiles.BufferPages(4), 14U);
  EXPECT_EQ(Tiles.Smbase(0xF100000, 0), 0xF0F8000U);
  EXPECT_EQ(Tiles.Smbase(0xF100000, 3), 0xF0FE000U);
  EXPECT_EQ(TILE_GEOMETRY::ForTemplate(0x1001).TileSize, 0x4000U);
}

}  // namespace
