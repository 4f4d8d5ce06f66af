// How BoardInitPei sizes memory and the address space, and where it puts permanent PEI memory.
#include <Register/Msr.h>

#include "BoardFixture.h"

namespace {

using testing::Contains;
using testing::HasSubstr;

// Boots guests of various sizes and checks the width in the CPU HOB, the 64-bit PCI aperture, the
// RAM HOBs, the cache types and the place of PEI memory. Each test describes the guest to Boot,
// may then replace the E820 table, add fw_cfg files or change an MSR, and calls Run once. The last
// tests give the code input it must refuse and look for the text of the assertion.
constexpr UINT64 k4GiB = 4_GiB;

UINT8 CpuHobWidth(const FakePeiServices& Pei) {
  const auto Cpus = Pei.HobsOfType(EFI_HOB_TYPE_CPU);
  EXPECT_EQ(Cpus.size(), 1U);
  // With no HOB at all, at() throws where operator[] would read past the end.
  return reinterpret_cast<const EFI_HOB_CPU*>(Cpus.at(0))->SizeOfMemorySpace;
}

TEST_F(BoardTest, PutsPeiMemoryAtTheTopOfLowRamBelowTseg) {
  Boot({.BootCpus = 4, .PossibleCpus = 8});
  Run();
  // The range ends at 0x1F000000, which is 512 MiB less 16 MiB of TSEG. Its length, 0x4042000, is
  // the cap of 65800 KB in the log line below.
  EXPECT_EQ(Pei.PeiMemory, (std::pair<UINT64, UINT64>{0x1AFBE000, 0x4042000}));
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("PublishPeiMemory: mPhysMemAddressWidth=36 PeiMemoryCap=65800 KB\r\n"));
  // The aperture is aligned to its own size, so 32 GiB of it starts at 32 GiB and ends at 64 GiB,
  // which takes exactly 36 bits.
  EXPECT_EQ(Setting(PcdPci64Base), 32_GiB);
  EXPECT_EQ(Setting(PcdPci64Size), 32_GiB);
  EXPECT_EQ(Setting(PcdQ35TsegMbytes), 16);
  EXPECT_TRUE(Setting(PcdQ35SmramAtDefaultSmbase));
  EXPECT_EQ(CpuHobWidth(Pei), 36);
}

TEST_F(BoardTest, WithoutAnExtendedTsegTheConfiguredSizeCounts) {
  Boot({.LowRam = 64_MiB, .ExtendedTsegMb = 0, .SmramAtDefaultSmbase = false});
  Run();
  // 8 MiB of TSEG below 64 MiB; the rest above the DXE volume fits under the cap.
  EXPECT_EQ(Pei.PeiMemory, (std::pair<UINT64, UINT64>{0x1500000, 56_MiB - 0x1500000}));
  EXPECT_FALSE(WasSet(PcdQ35TsegMbytes));
  // Without SMRAM at the default SMBASE the low memory is a single HOB, not split in three.
  EXPECT_THAT(Resources(),
              Contains(Resource{EFI_RESOURCE_SYSTEM_MEMORY, kRamAttributes, 0, 0xA0000}));
}

// RamEnd is exclusive and at least 4 GiB; at exactly 4 GiB the second table entry has length zero.
struct WidthCase {
  UINT64 RamEnd;
  const char* ApertureMb;  // nullptr: the configured 32 GiB.
  std::optional<UINT64> HotPlugEnd;
  UINT8 Width;
  UINT64 Pci64Base;  // 0: no aperture.
};

class AddressWidthTest : public BoardTest, public testing::WithParamInterface<WidthCase> {};

TEST_P(AddressWidthTest, CoversRamHotPlugAreaAndAperture) {
  const WidthCase& Case = GetParam();
  Boot();
  SetE820({{0, 512_MiB, kE820Ram}, {k4GiB, Case.RamEnd - k4GiB, kE820Ram}});
  // The files have to be added before Run, which is when the code reads them.
  if (Case.ApertureMb != nullptr) FwCfg->AddFile("opt/quab/X-PciMmio64Mb", Case.ApertureMb);
  if (Case.HotPlugEnd) FwCfg->AddFileOf("etc/reserved-memory-end", *Case.HotPlugEnd);
  Run();
  EXPECT_EQ(CpuHobWidth(Pei), Case.Width);
  EXPECT_EQ(Setting(PcdPci64Base), Case.Pci64Base);
  if (Case.Pci64Base == 0) {
    EXPECT_EQ(Setting(PcdPci64Size), 0U);
    EXPECT_THAT(Machine().DebugLog, HasSubstr("disabling 64-bit PCI host aperture"));
  }
}

// The first two cases sit on either side of a boundary: RAM ending at 64 GiB fits 36 bits, and one
// page more needs 37. The 3 GiB aperture ends at 9 GiB, which 34 bits would cover, so 36 is also
// the floor. In the last two the hot-plug area ends at 9 GiB, above RAM, and the aperture is
// aligned upwards from there.
INSTANTIATE_TEST_SUITE_P(BoardTest, AddressWidthTest,
                         testing::Values(WidthCase{Bit(36), "0", std::nullopt, 36, 0},
                                         WidthCase{Bit(36) + 4_KiB, "0", std::nullopt, 37, 0},
                                         WidthCase{Bit(40), nullptr, std::nullopt, 41, Bit(40)},
                                         WidthCase{k4GiB + 1_GiB, "1024", std::nullopt, 36, 5_GiB},
                                         // 3 GiB is aligned to its leading power of two, 2 GiB.
                                         WidthCase{k4GiB + 1_GiB, "3072\n", std::nullopt, 36,
                                                   6_GiB},
                                         WidthCase{k4GiB, nullptr, 9_GiB, 36, 32_GiB},
                                         WidthCase{k4GiB, "65536", 9_GiB, 37, 64_GiB}));

struct KnobCase {
  const char* Text;
  UINT64 Pci64Size;
  bool Warned;
};

class ApertureKnobTest : public BoardTest, public testing::WithParamInterface<KnobCase> {};

TEST_P(ApertureKnobTest, OnlyAWellFormedSizeReplacesTheDefault) {
  Boot();
  FwCfg->AddFile("opt/quab/X-PciMmio64Mb", GetParam().Text);
  Run();
  EXPECT_EQ(Setting(PcdPci64Size), GetParam().Pci64Size);
  EXPECT_EQ(Machine().DebugLog.find("ignoring malformed 64-bit PCI host aperture size") !=
                std::string::npos,
            GetParam().Warned);
}

// 16777216 MiB is 16 TiB, so the third text is one too large. The last is 2^64, one more than 64
// bits hold: it leaves the default in place like the malformed ones, but without the warning.
INSTANTIATE_TEST_SUITE_P(BoardTest, ApertureKnobTest,
                         testing::Values(KnobCase{"2048", 2_GiB, false},
                                         KnobCase{"12abc", 32_GiB, true},
                                         KnobCase{"16777217", 32_GiB, true},  // Above 16 TiB.
                                         KnobCase{"12345678901234567890123", 32_GiB, true},
                                         KnobCase{"18446744073709551616", 32_GiB, false}));

TEST_F(BoardTest, AMalformedE820TableLeavesHighRamToTheCmos) {
  Boot({.HighRam = 1_GiB});
  // An entry takes 20 bytes, so 41 are two entries and a stray byte, and the whole table is
  // rejected.
  SetE820Bytes(std::vector<UINT8>(41));
  Run();
  EXPECT_THAT(Resources(),
              Contains(Resource{EFI_RESOURCE_SYSTEM_MEMORY, kRamAttributes, k4GiB, 1_GiB}));
  // High RAM ends at 5 GiB, and the next multiple of the aperture's 32 GiB is 32 GiB.
  EXPECT_EQ(Setting(PcdPci64Base), 32_GiB);
}

// QEMU's CMOS cannot say more than the table; an entry that begins below 4 GiB is not the
// table's to describe.
TEST_F(BoardTest, HighRamComesFromTheE820TableAlone) {
  Boot({.HighRam = 8_GiB});
  SetE820({{0, 512_MiB, kE820Ram},
           {k4GiB - 1_MiB, 1_GiB + 1_MiB, kE820Ram},
           {6_GiB + 100, 1_GiB, kE820Ram},
           {8_GiB, 1_GiB, 2}});
  Run();
  const auto Found = Resources();
  // Partial pages are trimmed at both ends: the start, 6 GiB + 100, moves up to the next page and
  // the end, 7 GiB + 100, down to 7 GiB. That leaves 1 GiB less one page.
  EXPECT_THAT(Found, Contains(Resource{EFI_RESOURCE_SYSTEM_MEMORY, kRamAttributes, 6_GiB + 4_KiB,
                                       1_GiB - 4_KiB}));
  // Neither the 8 GiB in CMOS nor the part above 4 GiB of the entry that begins below it may show
  // up as RAM.
  for (const Resource& Ram : Found) {
    if (Ram.Type == EFI_RESOURCE_SYSTEM_MEMORY)
      EXPECT_TRUE(Ram.Base != k4GiB) << std::hex << Ram.Base;
  }
}

TEST_F(BoardTest, ProgramsWriteBackWithUncachedHoles) {
  Boot();
  Run();
  // The addresses lie on both sides of each change of type, so a hole that is off by one unit
  // fails.
  const struct {
    UINT64 Address;
    UINT8 Type;
  } kCases[] = {{0, CacheWriteBack},
                {0x9FFFF, CacheWriteBack},
                {0xA0000, CacheUncacheable},
                {0xFFFFF, CacheUncacheable},
                {0x100000, CacheWriteBack},
                {0xAFFFFFFF, CacheWriteBack},
                {0xB0000000, CacheUncacheable},
                {0xFFFFFFFF, CacheUncacheable},
                {k4GiB, CacheWriteBack}};
  for (const auto& Case : kCases)
    EXPECT_EQ(CacheType(Case.Address), Case.Type) << std::hex << Case.Address;
}

TEST_F(BoardTest, MtrrsThatAreOnAlreadyAreAnAssertion) {
  Boot();
  // Boot leaves this register alone, and the code expects it as after a reset.
  Machine().Msrs[MSR_IA32_MTRR_DEF_TYPE] = kMtrrDefTypeEnable;
  EXPECT_ASSERTION(Run(), "kMtrrDefTypeEnable");
}

TEST_F(BoardTest, AnAddressSpaceBeyondFourLevelsIsAnAssertion) {
  Boot();
  // RAM ends at 2^49 + 4 GiB, which needs 50 bits. Low RAM still comes from CMOS, so the table can
  // do without it.
  SetE820({{k4GiB, Bit(49), kE820Ram}});
  EXPECT_ASSERTION(Run(), "mPhysMemAddressWidth <= 48");
}

TEST_F(BoardTest, AHotPlugEndBelowRamIsAnAssertion) {
  Boot({.HighRam = 4_GiB});
  // RAM reaches 8 GiB here, so an area that ends at 5 GiB contradicts the table.
  FwCfg->AddFileOf("etc/reserved-memory-end", UINT64{5_GiB});
  EXPECT_ASSERTION(Run(), "HotPlugMemoryEnd >= FirstNonAddress");
}

// No S3 area exists to wake in, so there is nothing to install.
TEST_F(BoardTest, AWakeWithoutS3IsRefused) {
  Boot({.SmramAtDefaultSmbase = false, .Waking = true});
  EXPECT_ASSERTION(Run(), "MemorySize > 0");
}

TEST_F(BoardTest, LowRamBelowTheDxeVolumeIsRefused) {
  // Less 8 MiB of TSEG, low RAM ends at 0x810000, below even the start of the DXE volume at
  // 0x900000, so no room is left above the volume.
  Boot({.LowRam = 16_MiB + 64_KiB, .ExtendedTsegMb = 0});
  EXPECT_ASSERTION(Run(), "MemorySize > 0");
}

}  // namespace
