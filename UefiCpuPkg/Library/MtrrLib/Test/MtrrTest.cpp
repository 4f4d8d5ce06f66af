// The MTRRs of a scripted processor: their access, and the layouts that the calculation programs,
// read back by the processor's rules of precedence.
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>

#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Library/MtrrLib.h>
#include <Library/PrintLib.h>
#include <Register/Cpuid.h>
#include <Register/Msr.h>

namespace {

using testing::ElementsAre;

// Lower case, so that formatted hexadecimal digits match the machine's log.
std::string AsciiText(const CHAR8* Format, const auto&... Values) {
  CHAR8 Buffer[128];
  AsciiFormat(Buffer, sizeof Buffer, Format, Values...);
  std::string Text = Buffer;
  for (char& Character : Text) Character = static_cast<char>(std::tolower(Character));
  return Text;
}
using testing::HasSubstr;

constexpr UINT64 kDefTypeWb = kMtrrDefTypeEnable | kMtrrDefTypeFixedEnable | CacheWriteBack;
// Parallel to kFixedUnits: the same index gives a register and the size that each of its eight
// bytes describes.
constexpr UINT32 kFixedMsrs[] = {0x250, 0x258, 0x259, 0x268, 0x269, 0x26A,
                                 0x26B, 0x26C, 0x26D, 0x26E, 0x26F};
constexpr UINT32 kFixedUnits[] = {0x10000, 0x4000, 0x4000, 0x1000, 0x1000, 0x1000,
                                  0x1000,  0x1000, 0x1000, 0x1000, 0x1000};

class MtrrTest : public testing::Test {
 protected:
  // Ten variable MTRRs and 36 address bits, which is a space of 64 GiB.
  void SetUp() override { MakeProcessor(10, 36); }

  // Sets only the CPUID leaves, the capabilities and the default type. Variable and fixed MTRRs
  // keep their values, so a test that calls this again must reset them itself.
  void MakeProcessor(UINT32 VariableCount, UINT32 AddressBits) {
    mVariableCount = VariableCount;
    mSpace = Bit(AddressBits);
    Machine().CpuidLeaves[{CPUID_VERSION_INFO, 0}] = {0, 0, 0, kCpuidEdxMtrr};
    Machine().CpuidLeaves[{CPUID_EXTENDED_FUNCTION, 0}] = {CPUID_ADDRESS_SIZES, 0, 0, 0};
    Machine().CpuidLeaves[{CPUID_ADDRESS_SIZES, 0}] = {AddressBits, 0, 0, 0};
    Machine().Msrs[MSR_IA32_MTRRCAP] = kMtrrCapFixed | VariableCount;
    Machine().Msrs[MSR_IA32_MTRR_DEF_TYPE] = kDefTypeWb;
  }

  // The MSR writes since the last call.
  std::vector<std::string> Writes() {
    std::vector<std::string> Found;
    for (const std::string& Line : Machine().Log) {
      if (Line.starts_with("wrmsr")) Found.push_back(Line);
    }
    // Drops the other log lines as well. A call whose result is ignored therefore marks the point
    // from which the next call counts.
    Machine().Log.clear();
    return Found;
  }

  // The type of an address by the processor's rules; nothing where they leave it undefined.
  std::optional<UINT32> TypeAt(UINT64 Address) {
    const UINT64 DefType = Machine().Msrs[MSR_IA32_MTRR_DEF_TYPE];
    // Below 1 MiB the fixed ranges, when enabled, override the variable ones.
    if (Address < 1_MiB && (DefType & kMtrrDefTypeFixedEnable) != 0) {
      for (UINTN Index = 0; Index < std::size(kFixedMsrs); ++Index) {
        // Register 0 covers 512 KiB, the next two 128 KiB each, the rest 32 KiB each. Index 2
        // gives 0xA0000 and index 4 gives 0xC8000.
        const UINT64 Base = Index == 0  ? 0
                            : Index < 3 ? 0x80000 + (Index - 1) * 0x20000
                                        : 0xC0000 + (Index - 3) * 0x8000;
        // Unsigned arithmetic: an address below Base wraps to a huge value, so one comparison
        // checks both ends.
        if (Address - Base < 8 * kFixedUnits[Index]) {
          // Picks the byte of the unit. For 0xC1000, index 3 has base 0xC0000 and unit 0x1000, so
          // the address is in unit 1 and its type in bits 8 to 15.
          return Machine().Msrs[kFixedMsrs[Index]] >>
                     (8 * ((Address - Base) / kFixedUnits[Index])) &
                 0xFF;
        }
      }
    }
    // A set with one bit for each type found, so several registers of the same type count once.
    UINT32 Types = 0;
    for (UINT32 Index = 0; Index < mVariableCount; ++Index) {
      const UINT64 Base = Machine().Msrs[MSR_IA32_MTRR_PHYSBASE0 + 2 * Index];
      const UINT64 Mask = Machine().Msrs[MSR_IA32_MTRR_PHYSMASK0 + 2 * Index];
      if ((Mask & kMtrrMaskValid) == 0) continue;
      // Leaves the address bits that must match, without the valid bit and the offset within a
      // page.
      const UINT64 AddressMask = Mask & (mSpace - 1) & ~UINT64{0xFFF};
      if ((Address & AddressMask) == (Base & AddressMask)) Types |= 1U << (Base & 0xFF);
    }
    // The default type holds only where no variable range matches.
    if (Types == 0) return DefType & 0xFF;
    // Uncacheable wins over whatever else overlaps, so it is tested before the mixtures.
    if ((Types & Bit(CacheUncacheable)) != 0) return CacheUncacheable;
    if (Types == (Bit(CacheWriteThrough) | Bit(CacheWriteBack))) return CacheWriteThrough;
    if (std::has_single_bit(Types)) return std::countr_zero(Types);
    // Two or more different types without uncacheable, other than write-through with write-back,
    // have no defined result.
    return std::nullopt;
  }

  // Every place where some register's range begins or ends.
  std::vector<UINT64> Borders() {
    std::vector<UINT64> Points{0, mSpace};
    // 4 KiB is the smallest fixed unit, so these steps hit the start of each unit of the fixed
    // registers.
    for (UINT64 Address = 0; Address < 1_MiB; Address += 0x1000) Points.push_back(Address);
    for (UINT32 Index = 0; Index < mVariableCount; ++Index) {
      const UINT64 Base = Machine().Msrs[MSR_IA32_MTRR_PHYSBASE0 + 2 * Index] & ~UINT64{0xFFF};
      const UINT64 Mask = Machine().Msrs[MSR_IA32_MTRR_PHYSMASK0 + 2 * Index];
      if ((Mask & kMtrrMaskValid) == 0) continue;
      // The address bits that the mask ignores, plus one. Mask 0xF80000800 in a 36-bit space
      // leaves 0x7FFFFFFF ignored, so the length is 0x80000000, or 2 GiB.
      const UINT64 Length = (~(Mask & ~UINT64{0xFFF}) & (mSpace - 1)) + 1;
      // A hole in the mask adds a further bit to the sum, which is then no power of two.
      EXPECT_TRUE(std::has_single_bit(Length)) << "a mask that is not contiguous";
      Points.push_back(Base);
      Points.push_back(Base + Length);
    }
    return Points;
  }

  UINT32 mVariableCount = 0;
  UINT64 mSpace = 0;
};

// Memory types by address, as a test expects them: each entry holds from its key to the next.
class ExpectedMap {
 public:
  // The entry at 0 must exist from the start, since TypeAt steps back from the first key above the
  // address.
  explicit ExpectedMap(UINT64 Space) : mSpace(Space) { mTypes[0] = CacheWriteBack; }
  void Set(UINT64 Base, UINT64 Length, UINT32 Type) {
    // Read before the erase, which may remove the entry that governs the address after the range.
    // Setting 1 GiB at 1 GiB in a new map gives write-back at 0, the new type at 1 GiB and
    // write-back again at 2 GiB.
    const UINT32 After = TypeAt(Base + Length);
    mTypes.erase(mTypes.lower_bound(Base), mTypes.lower_bound(Base + Length));
    mTypes[Base] = Type;
    // A range that ends with the address space has nothing after it, so no entry is made at
    // mSpace.
    if (Base + Length < mSpace) mTypes[Base + Length] = After;
  }
  UINT32 TypeAt(UINT64 Address) const { return std::prev(mTypes.upper_bound(Address))->second; }
  // Neighbouring entries may have the same type; that only adds a point to compare.
  std::vector<UINT64> Borders() const {
    std::vector<UINT64> Points;
    for (const auto& [Address, Type] : mTypes) Points.push_back(Address);
    return Points;
  }

 private:
  UINT64 mSpace;
  std::map<UINT64, UINT32> mTypes;
};

TEST_F(MtrrTest, WithoutMtrrsNothingIsReadOrWritten) {
  // Each case lacks one thing: the CPUID feature bit, the variable MTRRs, or the fixed ones.
  for (const auto& [Edx, Capabilities] :
       {std::pair{0U, kMtrrCapFixed | 8}, {kCpuidEdxMtrr, kMtrrCapFixed}, {kCpuidEdxMtrr, 8ULL}}) {
    Machine().CpuidLeaves[{CPUID_VERSION_INFO, 0}].Edx = Edx;
    Machine().Msrs[MSR_IA32_MTRRCAP] = Capabilities;
    EXPECT_FALSE(IsMtrrPresent());
    MTRR_FULL_SETTINGS Settings;
    // A recognisable filling, so that any byte written by ReadMtrrSettings shows in the
    // comparison.
    std::memset(&Settings, 0x5A, sizeof Settings);
    const MTRR_FULL_SETTINGS Before = Settings;
    ReadMtrrSettings(&Settings);
    EXPECT_EQ(std::memcmp(&Settings, &Before, sizeof Settings), 0);
    WriteMtrrSettings(&Settings);
    EXPECT_THAT(Writes(), ElementsAre());
    EXPECT_EQ(SetMemoryAttributesInMtrrs(nullptr, 1_GiB, 1_GiB, CacheUncacheable), EFI_UNSUPPORTED);
  }
}

TEST_F(MtrrTest, MoreThan32VariableMtrrsIsAnAssertion) {
  Machine().Msrs[MSR_IA32_MTRRCAP] = kMtrrCapFixed | 33;
  EXPECT_ASSERTION(CountVariableMtrrs(), "MtrrCap.Bits.VCNT <=");
}

TEST_F(MtrrTest, AddressMasksDefaultTo36Bits) {
  // The highest extended leaf is now below the one for address sizes, so the library has to fall
  // back on its default width.
  Machine().CpuidLeaves[{CPUID_EXTENDED_FUNCTION, 0}] = {0x80000004, 0, 0, 0};
  const PhysicalAddressMasks Masks = GetPhysicalAddressMasks();
  EXPECT_EQ(Masks.ValidBits, 0xFFFFFFFFFU);
  EXPECT_EQ(Masks.ValidAddress, 0xFFFFFF000U);
}

// Caches off and flushed, MTRRs off, the registers, and all back as it was.
TEST_F(MtrrTest, WritingFollowsTheProcessorsProtocolForChanges) {
  // NW is set at the start to show that it gets cleared: the log has c0000001 with caches off,
  // then 80000001 with them on, both without NW.
  Machine().Cr0 = CR0_PE | CR0_PG | CR0_NW;
  Machine().Cr4 = CR4_PAE | CR4_PGE;
  Machine().Cr3 = 0x800000;
  Machine().Flags = RFLAGS_IF;
  MTRR_FULL_SETTINGS Settings{};
  Settings.Fixed[0] = 0x0606060606060606;
  Settings.Variables.Mtrr[0] = {0x80000000, 0xF80000800};
  Settings.MtrrDefType = CacheWriteBack | kMtrrDefTypeFixedEnable;  // MTRRs stay disabled
  Machine().Log.clear();
  WriteMtrrSettings(&Settings);
  // The first write to 2ff is the old default type with only the enable bit removed. The last one
  // is the value from Settings, which happens to be equal.
  std::vector<std::string> Expected = {"cli",
                                       "cr0 c0000001",
                                       "wbinvd",
                                       "cr4 20",
                                       "cr3 800000",
                                       "wrmsr 2ff 406",
                                       "wrmsr 250 606060606060606"};
  for (const UINT32 Msr : std::span{kFixedMsrs}.subspan(1)) {
    Expected.push_back(AsciiText("wrmsr %x 0", Msr));
  }
  Expected.push_back("wrmsr 200 80000000");
  Expected.push_back("wrmsr 201 f80000800");
  // Unused pairs are written too, up to register 0x213 for ten MTRRs, so that none keeps an old
  // range.
  for (UINT32 Msr = 0x202; Msr < 0x200 + 2 * mVariableCount; ++Msr) {
    Expected.push_back(AsciiText("wrmsr %x 0", Msr));
  }
  for (const char* Step :
       {"wrmsr 2ff 406", "cr3 800000", "wbinvd", "cr0 80000001", "cr4 a0", "sti"})
    Expected.push_back(Step);
  // Comparing the whole log checks the order as well as the absence of extra steps.
  EXPECT_EQ(Machine().Log, Expected);
  EXPECT_EQ(Machine().Flags, RFLAGS_IF);
  EXPECT_EQ(Machine().Cr4, CR4_PAE | CR4_PGE);
}

TEST_F(MtrrTest, FixedRangesBelowOneMegabyte) {
  // The range ends where register 0x259 begins, so that one must remain 0.
  ASSERT_EQ(SetMemoryAttributesInMtrrs(nullptr, 0, 0xA0000, CacheWriteBack), EFI_SUCCESS);
  EXPECT_EQ(Machine().Msrs[0x250], 0x0606060606060606U);
  EXPECT_EQ(Machine().Msrs[0x258], 0x0606060606060606U);
  EXPECT_EQ(Machine().Msrs[0x259], 0U);
  Machine().Msrs[0x268] = 0x0505050505050505;
  ASSERT_EQ(SetMemoryAttributesInMtrrs(nullptr, 0xC0000, 0x1000, CacheWriteThrough), EFI_SUCCESS);
  // Only the lowest byte changes, from 5 to 4, because 0xC0000 is the first unit of this register.
  EXPECT_EQ(Machine().Msrs[0x268], 0x0505050505050504U);
  // Register 0x258 has units of 16 KiB, so a single page within one cannot have its own type.
  EXPECT_EQ(SetMemoryAttributesInMtrrs(nullptr, 0x81000, 0x1000, CacheWriteBack), EFI_UNSUPPORTED);
}

TEST_F(MtrrTest, RefusesWhatItCannotOrNeedNotDo) {
  Writes();
  EXPECT_EQ(SetMemoryAttributesInMtrrs(nullptr, 4_GiB, 0, CacheUncacheable), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetMemoryAttributesInMtrrs(nullptr, 4_GiB, 4_GiB, CacheWriteProtected),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetMemoryAttributesInMtrrs(nullptr, 4_GiB, 4_GiB, MTRR_MEMORY_CACHE_TYPE{2}),
            EFI_INVALID_PARAMETER);
  // The base is not aligned to a page.
  EXPECT_EQ(SetMemoryAttributesInMtrrs(nullptr, 0x1800, 4_GiB, CacheUncacheable), EFI_UNSUPPORTED);
  // Ends at 68 GiB, beyond the 64 GiB of the address space.
  EXPECT_EQ(SetMemoryAttributesInMtrrs(nullptr, 60_GiB, 8_GiB, CacheUncacheable), EFI_UNSUPPORTED);
  // What holds already is no change.
  EXPECT_EQ(SetMemoryAttributesInMtrrs(nullptr, 4_GiB, 4_GiB, CacheWriteBack), EFI_SUCCESS);
  EXPECT_THAT(Writes(), ElementsAre());
  // The end of the address space is no address, but a range may end there.
  EXPECT_EQ(SetMemoryAttributesInMtrrs(nullptr, 32_GiB, 32_GiB, CacheUncacheable), EFI_SUCCESS);
  EXPECT_EQ(SetMemoryAttributesInMtrrs(nullptr, 1_MiB, 64_GiB - 1_MiB, CacheWriteBack),
            EFI_SUCCESS);
  EXPECT_EQ(SetMemoryAttributesInMtrrs(nullptr, 1_MiB, 64_GiB, CacheWriteBack), EFI_UNSUPPORTED);
  // Base plus length wraps around to just below 4 GiB, so a test of the sum alone would let this
  // request pass.
  EXPECT_EQ(SetMemoryAttributesInMtrrs(nullptr, 4_GiB, ~UINT64{0xFFF}, CacheWriteBack),
            EFI_UNSUPPORTED);
}

TEST_F(MtrrTest, TwoVariableMtrrsStayFreeForTheOperatingSystem) {
  // Of eight MTRRs, two are held back, which leaves six.
  MakeProcessor(8, 36);
  // Six separate ranges need six MTRRs; a seventh does not fit.
  for (UINT64 Index = 0; Index < 6; ++Index) {
    // The ranges lie at 1, 3, 5, 7, 9 and 11 GiB. The write-back gaps keep them from merging, so
    // each takes an MTRR of its own.
    ASSERT_EQ(SetMemoryAttributesInMtrrs(nullptr, (2 * Index + 1) * 1_GiB, 1_GiB, CacheUncacheable),
              EFI_SUCCESS);
  }
  Writes();
  EXPECT_EQ(SetMemoryAttributesInMtrrs(nullptr, 13_GiB, 1_GiB, CacheUncacheable),
            EFI_OUT_OF_RESOURCES);
  EXPECT_THAT(Writes(), ElementsAre());
  // The mask of the seventh pair, which would have been the next to be used.
  EXPECT_EQ(Machine().Msrs[MSR_IA32_MTRR_PHYSMASK0 + 12], 0U);
}

TEST_F(MtrrTest, MtrrsThatStayValidKeepTheirSlots) {
  ASSERT_EQ(SetMemoryAttributesInMtrrs(nullptr, 8_GiB, 8_GiB, CacheUncacheable), EFI_SUCCESS);
  const UINT64 Base = Machine().Msrs[MSR_IA32_MTRR_PHYSBASE0];
  Writes();
  // This block lies below the first one, yet must not push it out of slot 0.
  ASSERT_EQ(SetMemoryAttributesInMtrrs(nullptr, 2_GiB, 2_GiB, CacheUncacheable), EFI_SUCCESS);
  EXPECT_EQ(Machine().Msrs[MSR_IA32_MTRR_PHYSBASE0], Base);
  // The value alone would not reveal a needless rewrite of the same base, so the log is searched
  // as well.
  for (const std::string& Write : Writes())
    EXPECT_THAT(Write, testing::Not(HasSubstr("wrmsr 200 ")));
}

// Random requests, each read back by the processor's rules: the map changes exactly where asked.
TEST_F(MtrrTest, RandomRequestsGiveExactlyTheRequestedMap) {
  constexpr UINT32 kTypes[] = {CacheUncacheable, CacheWriteCombining, CacheWriteThrough,
                               CacheWriteBack};
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 Random{1138};
  UINTN Successes = 0;
  for (int Round = 0; Round < 100; ++Round) {
    MakeProcessor(8 + Round % 3, 36);
    // Base and mask make two registers for each MTRR. They are erased because MakeProcessor leaves
    // the previous round's values in place.
    for (UINT32 Index = 0; Index < 2 * kMaxVariableMtrrs; ++Index) {
      Machine().Msrs.erase(MSR_IA32_MTRR_PHYSBASE0 + Index);
    }
    // The fixed ranges must start as write-back, like the expected map.
    for (const UINT32 Msr : kFixedMsrs) Machine().Msrs[Msr] = 0x0606060606060606;
    ExpectedMap Expected{mSpace};
    for (int Request = 0; Request < 12; ++Request) {
      const UINTN Shift = 12 + Random() % 24;  // Blocks of 4 KiB to 32 GiB
      const UINT64 Base = (Random() % (mSpace >> Shift)) << Shift;
      // Cuts the range at the end of the address space: with blocks of 32 GiB and a base of 32
      // GiB, up to 128 GiB shrink to 32 GiB.
      const UINT64 Length = std::min<UINT64>((1 + Random() % 4) << Shift, mSpace - Base);
      const UINT32 Type = kTypes[Random() % std::size(kTypes)];
      const auto Before = Machine().Msrs;
      const EFI_STATUS Status =
          SetMemoryAttributesInMtrrs(nullptr, Base, Length, MTRR_MEMORY_CACHE_TYPE{Type});
      // A refusal for lack of MTRRs may happen anywhere, but an unsupported request only where it
      // starts below 1 MiB and may not fit the fixed units. Refused requests must change no
      // register and are not entered in the expected map.
      if (Status == EFI_OUT_OF_RESOURCES || (Status == EFI_UNSUPPORTED && Base < 1_MiB)) {
        EXPECT_EQ(Machine().Msrs, Before);
        continue;
      }
      ASSERT_EQ(Status, EFI_SUCCESS) << std::hex << Base << " " << Length << " " << Type;
      ++Successes;
      Expected.Set(Base, Length, Type);
      // Both maps can change type only at these points, so comparing them there covers the whole
      // address space.
      std::vector<UINT64> Points = Borders();
      for (const UINT64 Point : Expected.Borders()) Points.push_back(Point);
      for (const UINT64 Point : Points) {
        // The borders include the end of the space, which is not an address.
        if (Point >= mSpace) continue;
        // An undefined mixture gives an empty optional, which equals no type and so fails here
        // too.
        ASSERT_EQ(TypeAt(Point), Expected.TypeAt(Point))
            << std::hex << "at " << Point << " after [" << Base << ", " << Base + Length << ") "
            << Type;
      }
    }
  }
  // Most requests fit.
  EXPECT_GT(Successes, 200U);
}

}  // namespace
