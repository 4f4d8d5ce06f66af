// The power fails after each program and each erase of a creation, a replacement, a deletion and
// a reclaim, and again while the next start recovers. Whatever the cut, the next start reads the
// variable's old value or its new one, the others unchanged, and the store takes writes.
#include "PowerCutFixture.h"

namespace {

enum class StoreChange { Create, Replace, Delete, Reclaim };

const std::vector<UINT8> kNewValue = Bytes(0x1000, 0x55);

class NvPowerCutTest : public PowerCutFixture, public testing::WithParamInterface<StoreChange> {
 protected:
  // The store before the change: a few variables, and for a reclaim, too little room for the new
  // value unless the old copies go.
  void SetUp() override {
    ASSERT_EQ(Boot(), EFI_SUCCESS);
    ASSERT_EQ(Set(u"Other", kNvBsRt, Bytes(30, 7)), EFI_SUCCESS);
    if (GetParam() != StoreChange::Create)
      ASSERT_EQ(Set(u"Target", kNvBsRt, Bytes(200, 1)), EFI_SUCCESS);
    if (GetParam() == StoreChange::Reclaim) {
      for (UINT8 Round = 0; VariableSpaceLeft() > 0x1100; ++Round)
        ASSERT_EQ(Set(u"Filler", kNvBsRt, Bytes(0x1000, Round)), EFI_SUCCESS);
      ASSERT_EQ(Set(u"Target", kNvBsRt, Bytes(200, 2)), EFI_SUCCESS);
    }
    Prepare(Names[static_cast<int>(GetParam())], {u"Target", kTestGuid}, [this] {
      return GetParam() == StoreChange::Delete ? Delete(u"Target")
                                               : Set(u"Target", kNvBsRt, kNewValue);
    });
  }

  UINTN VariableSpaceLeft() {
    const VariableStore Store{
        reinterpret_cast<const VARIABLE_STORE_HEADER*>(&Flash.Cells()[kStoreOffset]), kStoreSize};
    return kStoreSize - Store.LastVariableOffset();
  }

 public:
  static constexpr const char* Names[] = {"Create", "Replace", "Delete", "Reclaim"};
};

TEST_P(NvPowerCutTest, EveryCutLeavesTheOldValueOrTheNew) {
  const UINTN Recoveries = CutEverywhere();
  // A reclaim cut after its copy was staged is finished by the next start, and cut again there.
  if (GetParam() == StoreChange::Reclaim) EXPECT_GT(Recoveries, 0U);
  // Only the reclaim goes through the fault-tolerant write.
  Measure();
  EXPECT_EQ(Machine().DebugLog.find("Ftw: Write() success") != std::string::npos,
            GetParam() == StoreChange::Reclaim);
}

INSTANTIATE_TEST_SUITE_P(Changes, NvPowerCutTest,
                         testing::Values(StoreChange::Create, StoreChange::Replace,
                                         StoreChange::Delete, StoreChange::Reclaim),
                         [](const auto& Info) {
                           return std::string(NvPowerCutTest::Names[static_cast<int>(Info.param)]);
                         });

// A reclaim that had erased the store's first block when the power failed: its staged copy brings
// the store back at the next start, with every variable.
class ReclaimEraseCutTest : public NvPowerCutTest {
 protected:
  // The erases that a change makes when cut after Cut operations.
  UINTN ErasesBy(UINTN Cut) {
    std::ranges::copy(Baseline, Flash.Cells().begin());
    EXPECT_EQ(Boot(), EFI_SUCCESS);
    const UINTN Before = Flash.Erases();
    Flash.CutPowerAfter(Cut);
    EXPECT_THROW(this->Change(), PowerCut);
    return Flash.Erases() - Before;
  }
  // The fewest operations that include the Count-th erase.
  UINTN CutAfterErase(UINTN Count, UINTN Operations) {
    UINTN Low = 0;
    UINTN High = Operations - 1;
    while (Low < High) {
      const UINTN Middle = (Low + High) / 2;
      if (ErasesBy(Middle) >= Count) {
        High = Middle;
      } else {
        Low = Middle + 1;
      }
    }
    return Low;
  }
};

TEST_P(ReclaimEraseCutTest, StoreErasedWhileStagedIsRestored) {
  const UINTN FirstErase = Flash.Erases();
  const UINTN Operations = Measure();
  const UINTN Erases = Flash.Erases() - FirstErase;
  bool Found = false;
  for (UINTN Count = 1; Count <= Erases && !Found; ++Count) {
    ErasesBy(CutAfterErase(Count, Operations));
    Found = IsErasedFlash(Flash.Block(0)) && FtwFindStagedWrite(Journal()).has_value();
  }
  ASSERT_TRUE(Found) << "no cut left the store's first block erased";
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_THAT(Machine().DebugLog, testing::HasSubstr("Ftw: Restart last write - Success"));
  EXPECT_EQ(Get(u"Target"), kNewValue);
  EXPECT_THAT(Get(u"Other"), testing::Optional(Bytes(30, 7)));
  EXPECT_EQ(Get(u"Filler"), Others.at({u"Filler", kTestGuid}));
}

INSTANTIATE_TEST_SUITE_P(Reclaim, ReclaimEraseCutTest, testing::Values(StoreChange::Reclaim));

}  // namespace
