// The build without SMRAM: the PC machine, S3 and the emulated variable store.
#include <algorithm>

#include <Guid/MemoryTypeInformation.h>
#include <Library/MtrrLib.h>

#include "BoardFixture.h"

namespace {

using testing::Contains;
using testing::Not;

// Each row pairs a size of low RAM with the address where the uncached window below 4 GiB has to
// begin.
struct Uc32Case {
  UINT64 LowRam;
  UINT64 Uc32Base;
};

class Uc32Test : public BoardTest, public testing::WithParamInterface<Uc32Case> {};

// A variable MTRR covers a power of two, so the window is the largest such size that fits between
// low RAM and 4 GiB. With 3 GiB + 1 MiB, RAM ends at 0xC0100000 and 1023 MiB remain; 512 MiB fits,
// which puts the base at 0xE0000000.
TEST_P(Uc32Test, TheUncachedWindowOfThePcIsAPowerOfTwo) {
  Boot({.HostBridge = kI440FxDeviceId, .LowRam = GetParam().LowRam});
  Run();
  EXPECT_EQ(Setting(PcdPci32WindowBase), GetParam().Uc32Base);
  EXPECT_EQ(CacheType(GetParam().Uc32Base), CacheUncacheable);
  // The byte below the base has to stay write-back even in the last case, where it lies above the
  // end of RAM.
  EXPECT_EQ(CacheType(GetParam().Uc32Base - 1), CacheWriteBack);
  EXPECT_EQ(Setting(PcdPciIoWindowBase), 0xC000U);
  EXPECT_EQ(Setting(PcdHostBridgeDeviceId), kI440FxDeviceId);
}

INSTANTIATE_TEST_SUITE_P(BoardTest, Uc32Test,
                         testing::Values(Uc32Case{2_GiB, 0x80000000},
                                         Uc32Case{3_GiB + 512_MiB, 0xE0000000},
                                         Uc32Case{3_GiB + 1_MiB, 0xE0000000}));

TEST_F(BoardTest, PutsPeiMemoryAboveTheDxeVolumeAndReservesTheVariableStore) {
  Boot({.HostBridge = kI440FxDeviceId, .LowRam = 64_MiB});
  Run();
  // The DXE volume ends at 0x900000 + 0xC00000 = 0x1500000, and PEI memory takes the 43 MiB from
  // there to the end of RAM.
  EXPECT_EQ(Pei.PeiMemory, (std::pair<UINT64, UINT64>{0x1500000, 64_MiB - 0x1500000}));
  const UINT64 Store = Setting(PcdReservedVariableStoreAddress);
  const auto Kept = Allocations();
  EXPECT_THAT(Kept, Contains(Allocation{Store, 0x20000, EfiRuntimeServicesData}));
  EXPECT_THAT(Kept, Contains(Allocation{0x806000, 0x1000, EfiBootServicesData}));
  EXPECT_THAT(Kept, Contains(Allocation{0x900000, 0xC00000, EfiBootServicesData}));
  // The first and the last eight bytes stand for the whole page at 0x806000 being cleared.
  EXPECT_EQ(*AtPhysical<UINT64>(0x806000), 0U);
  EXPECT_EQ(*AtPhysical<UINT64>(0x806FF8), 0U);
  // Without SMRAM the table comes from the defaults at once.
  EXPECT_NE(FindFirstGuidHob(kMemoryTypeInformationGuid), nullptr);
}

TEST_F(BoardTest, KeepsTheS3AreasInNvsWhenTheHostOffersS3) {
  Boot({.LowRam = 64_MiB, .PossibleCpus = 4, .S3Offered = true});
  Run();
  EXPECT_TRUE(Setting(PcdS3Enabled));
  const auto Kept = Allocations();
  // An operating system has to preserve ACPI NVS across S3, so what a wake uses again may not be
  // boot services data, as the page at 0x806000 is without S3.
  for (const Allocation& Expected : {Allocation{64_MiB - 0xA0000, 0xA0000, EfiACPIMemoryNVS},
                                     Allocation{0x810000, 0x10000, EfiACPIMemoryNVS},
                                     Allocation{0x807000, 0x1000, EfiACPIMemoryNVS},
                                     Allocation{0x800000, 0x6000, EfiACPIMemoryNVS},
                                     Allocation{0x806000, 0x1000, EfiACPIMemoryNVS},
                                     Allocation{0x820000, 0xE0000, EfiACPIMemoryNVS},
                                     Allocation{0x900000, 0xC00000, EfiBootServicesData}}) {
    EXPECT_THAT(Kept, Contains(Expected)) << std::hex << Expected.Base;
  }
  // A wake's decoder works in the PEI volume's kept place, so nothing above the DXE volume is kept.
  EXPECT_TRUE(std::none_of(Kept.begin(), Kept.end(), [](const Allocation& Range) {
    // Both ranges are half-open: the DXE volume ends exactly at 0x1500000 and so does not count as
    // an overlap.
    return Range.Base < 0x1710000 && 0x1500000 < Range.Base + Range.Length;
  }));
  EXPECT_EQ(Pei.PeiMemory, (std::pair<UINT64, UINT64>{0x1500000, 64_MiB - 0xA0000 - 0x1500000}));
}

TEST_F(BoardTest, AWakeRunsInTheS3AreaAndPublishesOnlyLowMemory) {
  Boot({.LowRam = 512_MiB, .PossibleCpus = 4, .S3Offered = true, .Waking = true});
  Run();
  EXPECT_EQ(Pei.BootMode, BOOT_ON_S3_RESUME);
  EXPECT_EQ(Cmos(kCmosShutdownStatus), 0);
  // The area is the top 0xA0000 bytes of the 512 MiB, the place that a normal boot keeps as NVS.
  EXPECT_EQ(Pei.PeiMemory, (std::pair<UINT64, UINT64>{0x20000000 - 0xA0000, 0xA0000}));
  EXPECT_FALSE(WasSet(PcdPci64Base));
  EXPECT_FALSE(WasSet(PcdPci64Size));
  // The whole list is compared, so a resource reported above 0xA0000 would fail the test.
  EXPECT_EQ(Resources(),
            (std::vector<Resource>{{EFI_RESOURCE_SYSTEM_MEMORY, kRamAttributes, 0, 0xA0000}}));
  EXPECT_TRUE(Allocations().empty());
  EXPECT_TRUE(Pei.HobsOfType(EFI_HOB_TYPE_FV).empty());
  EXPECT_EQ(CacheType(0xB0000000), CacheUncacheable);
  EXPECT_EQ(*AtPhysical<UINT64>(0x806000), 0xAAAAAAAAAAAAAAAAU);  // The lock boxes stay.
}

}  // namespace
