// The power fails after each program and each erase of a replacement and of a reclaim. Whatever
// the cut, the next start reads the variable's old value or its new one, and the others unchanged.
#include "NvStoreFixture.h"

namespace {

using testing::Optional;

class NvPowerCutTest : public NvStoreTest, public testing::WithParamInterface<bool> {
 protected:
  // The store before the update: a few variables, and with a reclaim, too little room for the
  // new value unless the old copies go.
  void SetUp() override {
    ASSERT_EQ(Boot(), EFI_SUCCESS);
    ASSERT_EQ(Set(u"Other", kNvBsRt, Bytes(30, 7)), EFI_SUCCESS);
    ASSERT_EQ(Set(u"Target", kNvBsRt, Bytes(200, 1)), EFI_SUCCESS);
    if (GetParam()) {
      for (UINT8 Round = 0; VariableSpaceLeft() > 0x1100; ++Round)
        ASSERT_EQ(Set(u"Filler", kNvBsRt, Bytes(0x1000, Round)), EFI_SUCCESS);
      ASSERT_EQ(Set(u"Target", kNvBsRt, Bytes(200, 2)), EFI_SUCCESS);
    }
    OldValue = *Get(u"Target");
    Filler = Get(u"Filler");
    Baseline.assign(Flash.Cells().begin(), Flash.Cells().end());
  }

  UINTN VariableSpaceLeft() {
    const VariableStore Store{
        reinterpret_cast<const VARIABLE_STORE_HEADER*>(&Flash.Cells()[kStoreOffset]), kStoreSize};
    return kStoreSize - Store.LastVariableOffset();
  }

  void Restore() {
    std::ranges::copy(Baseline, Flash.Cells().begin());
    ASSERT_EQ(Boot(), EFI_SUCCESS);
  }

  EFI_STATUS Update() { return Set(u"Target", kNvBsRt, NewValue); }

  void ExpectOthersIntact() {
    EXPECT_THAT(Get(u"Other"), Optional(Bytes(30, 7)));
    EXPECT_EQ(Get(u"Filler"), Filler);
  }

  const std::vector<UINT8> NewValue = Bytes(0x1000, 0x55);
  std::vector<UINT8> OldValue;
  std::optional<std::vector<UINT8>> Filler;
  std::vector<UINT8> Baseline;
};

TEST_P(NvPowerCutTest, EveryCutLeavesTheOldValueOrTheNew) {
  Restore();
  const UINTN Start = Flash.Operations();
  ASSERT_EQ(Update(), EFI_SUCCESS);
  EXPECT_EQ(Machine().DebugLog.find("Ftw: Write() success") != std::string::npos, GetParam());
  const UINTN Operations = Flash.Operations() - Start;
  ASSERT_GT(Operations, 0U);

  // A reclaim programs the whole store byte by byte: its cuts are sampled, densely at both ends
  // where the journal, the erases and the states are written.
  std::vector<UINTN> Cuts;
  constexpr UINTN kDense = 96;
  const UINTN Stride = Operations <= 3 * kDense ? 1 : (Operations - 2 * kDense) / 97 + 1;
  for (UINTN Cut = 0; Cut < Operations;
       Cut += (Cut < kDense || Cut + kDense >= Operations) ? 1 : Stride) {
    Cuts.push_back(Cut);
  }
  UINTN SawNew = 0;
  for (const UINTN Cut : Cuts) {
    SCOPED_TRACE(Cut);
    Restore();
    Flash.CutPowerAfter(Cut);
    EXPECT_THROW(Update(), PowerCut);
    ASSERT_EQ(Boot(), EFI_SUCCESS);
    const auto Value = Get(u"Target");
    ASSERT_TRUE(Value == OldValue || Value == NewValue) << "neither the old value nor the new";
    SawNew += Value == NewValue;
    ExpectOthersIntact();
    // The store takes the next write, and keeps it.
    ASSERT_EQ(Update(), EFI_SUCCESS);
    ASSERT_EQ(Boot(), EFI_SUCCESS);
    ASSERT_EQ(Get(u"Target"), NewValue);
    ExpectOthersIntact();
  }
  EXPECT_GT(SawNew, 0U);
}

INSTANTIATE_TEST_SUITE_P(ReplaceAndReclaim, NvPowerCutTest, testing::Bool());

// A reclaim that had erased the store's first block when the power failed: its staged copy brings
// the store back at the next start, with every variable.
class ReclaimEraseCutTest : public NvPowerCutTest {
 protected:
  // The erases that an update makes when cut after Cut operations.
  UINTN ErasesBy(UINTN Cut) {
    Restore();
    const UINTN Before = Flash.Erases();
    Flash.CutPowerAfter(Cut);
    EXPECT_THROW(Update(), PowerCut);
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
  Restore();
  const UINTN Start = Flash.Operations();
  const UINTN FirstErase = Flash.Erases();
  ASSERT_EQ(Update(), EFI_SUCCESS);
  const UINTN Operations = Flash.Operations() - Start;
  const UINTN Erases = Flash.Erases() - FirstErase;
  bool Found = false;
  for (UINTN Count = 1; Count <= Erases && !Found; ++Count) {
    ErasesBy(CutAfterErase(Count, Operations));
    Found = IsErasedFlash(Flash.Block(0)) && FtwFindStagedWrite(Journal()).has_value();
  }
  ASSERT_TRUE(Found) << "no cut left the store's first block erased";
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_THAT(Machine().DebugLog, testing::HasSubstr("Ftw: Restart last write - Success"));
  EXPECT_EQ(Get(u"Target"), NewValue);
  ExpectOthersIntact();
}

INSTANTIATE_TEST_SUITE_P(Reclaim, ReclaimEraseCutTest, testing::Values(true));

}  // namespace
