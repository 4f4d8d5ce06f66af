// The power fails after each program and each erase of a rewrite of the variable store, as a
// reclaim makes it. Whenever it fails, the next start leaves the old store or the new, whole, with
// a valid journal and a service that works.
#include "FtwFixture.h"

namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;

constexpr UINTN kStoreBytes = kStoreBlocks * FakePflash::kBlockSize;
constexpr UINTN kStoreHeadersSize = 0x48 + 28;
constexpr UINTN kJournalEntry = sizeof(FTW_WRITE_HEADER) + sizeof(FTW_WRITE_RECORD);
constexpr EFI_GUID kCaller = "6C1F0A11-0000-4000-8000-0000000000FD"_guid;
constexpr UINT8 kPrivateData[100] = {7, 6, 5};

// A store with a few records' worth of bytes in each block behind the volume header.
std::vector<UINT8> StoreImage(std::span<const UINT8> Header, UINT8 Seed) {
  std::vector<UINT8> Image(kStoreBytes, 0xFF);
  std::ranges::copy(Header, Image.begin());
  for (UINTN Block = 0; Block < kStoreBlocks; ++Block) {
    for (UINTN Index = 0; Index < 24; ++Index)
      Image[Block * FakePflash::kBlockSize + 0x100 + Index] = static_cast<UINT8>(Seed ^ Index);
  }
  return Image;
}

bool Holds(std::span<const UINT8> Bytes, const std::vector<UINT8>& Expected) {
  return std::ranges::equal(Bytes, Expected);
}

class PowerCutTest : public FtwTest, public testing::WithParamInterface<bool> {
 protected:
  // The flash before the update: a formatted store, a journal that is empty or nearly full. The
  // headers are the volume's and the store's that the first start wrote.
  void SetUp() override {
    Boot();
    const auto Header = Store().first(kStoreHeadersSize);
    Old = StoreImage(std::vector<UINT8>(Header.begin(), Header.end()), 0x11);
    New = StoreImage(std::vector<UINT8>(Header.begin(), Header.end()), 0x66);
    std::ranges::copy(Old, Store().begin());
    if (GetParam()) FillJournal();
    Baseline.assign(Flash.Cells().begin(), Flash.Cells().end());
  }

  // Complete series, until a series with private data no longer fits and its allocation compacts
  // the journal first.
  void FillJournal() {
    for (UINTN Offset = 32; Offset + 2 * kJournalEntry <= Journal().size();
         Offset += kJournalEntry) {
      FTW_WRITE_HEADER Header{};
      FTW_WRITE_RECORD Record{};
      std::fill_n(reinterpret_cast<UINT8*>(&Header), sizeof Header, 0xFF);
      std::fill_n(reinterpret_cast<UINT8*>(&Record), sizeof Record, 0xFF);
      Header.State.Bits = 0xF8;
      Header.NumberOfWrites = 1;
      Header.PrivateDataSize = 0;
      Record.State.Bits = 0xF9;
      std::copy_n(reinterpret_cast<UINT8*>(&Header), sizeof Header, &Journal()[Offset]);
      std::copy_n(reinterpret_cast<UINT8*>(&Record), sizeof Record,
                  &Journal()[Offset + sizeof Header]);
    }
  }

  void Restore() {
    std::ranges::copy(Baseline, Flash.Cells().begin());
    Boot();
  }

  EFI_STATUS Update() {
    if (!GetParam()) return Write(0, 0, New);
    RETURN_IF_ERROR(Ftw->Allocate(Ftw, &kCaller, sizeof kPrivateData, 1));
    return Write(0, 0, New, kPrivateData);
  }

  std::vector<UINT8> Old;
  std::vector<UINT8> New;
  std::vector<UINT8> Baseline;
};

TEST_P(PowerCutTest, EveryCutLeavesTheOldStoreOrTheNew) {
  Restore();
  Machine().DebugLog.clear();
  const UINTN Start = Flash.Operations();
  ASSERT_EQ(Update(), EFI_SUCCESS);
  ASSERT_TRUE(Holds(Store(), New));
  // With a full journal, the cuts fall into its compaction too.
  EXPECT_EQ(Machine().DebugLog.find("Ftw: start to reclaim work space") != std::string::npos,
            GetParam());
  const UINTN Operations = Flash.Operations() - Start;

  UINTN Restarts = 0;
  for (UINTN Cut = 0; Cut < Operations; ++Cut) {
    SCOPED_TRACE(Cut);
    Restore();
    Flash.CutPowerAfter(Cut);
    EXPECT_THROW(Update(), PowerCut);
    Machine().DebugLog.clear();
    Boot();

    const bool IsNew = Holds(Store(), New);
    ASSERT_TRUE(IsNew || Holds(Store(), Old)) << "the store is neither old nor new";
    ASSERT_THAT(Journal().first(32), ElementsAreArray(kExpectedHeaderBytes));
    ASSERT_EQ(FtwFindStagedWrite(Journal()), std::nullopt);
    if (Machine().DebugLog.find("Ftw: Restart last write - Success") != std::string::npos) {
      ++Restarts;
      EXPECT_TRUE(IsNew);
      EXPECT_TRUE(IsErasedFlash(Spare()));
    }
    // The service takes the next update, and the journal stays sound for the one after.
    ASSERT_EQ(Update(), EFI_SUCCESS);
    ASSERT_TRUE(Holds(Store(), New));
  }
  EXPECT_GT(Restarts, 0U);
}

// A reclaim that had erased the store when the power failed: the staged copy brings it back.
TEST_P(PowerCutTest, StoreErasedWhileStagedIsRestored) {
  Restore();
  const UINTN Start = Flash.Operations();
  ASSERT_EQ(Update(), EFI_SUCCESS);
  const UINTN Operations = Flash.Operations() - Start;
  for (UINTN Cut = 0; Cut < Operations; ++Cut) {
    Restore();
    Flash.CutPowerAfter(Cut);
    EXPECT_THROW(Update(), PowerCut);
    if (Flash.Block(0)[0] == 0xFF && FtwFindStagedWrite(Journal())) break;
  }
  ASSERT_EQ(Flash.Block(0)[0], 0xFF) << "no cut left the store erased";
  Machine().DebugLog.clear();
  Boot();
  EXPECT_THAT(Machine().DebugLog, HasSubstr("Ftw: Restart last write - Success"));
  EXPECT_THAT(Machine().DebugLog, testing::Not(HasSubstr("It will be reinitialized")));
  EXPECT_TRUE(Holds(Store(), New));
  // A full journal was compacted before the update, so the update's series comes first in both.
  EXPECT_EQ(HeaderState(32), 0xF8);
  EXPECT_EQ(HeaderState(32 + sizeof(FTW_WRITE_HEADER)), 0xF9);
  EXPECT_TRUE(IsErasedFlash(Spare()));
}

INSTANTIATE_TEST_SUITE_P(Journal, PowerCutTest, testing::Bool(),
                         [](const auto& Info) { return Info.param ? "NearlyFull" : "Empty"; });

}  // namespace
