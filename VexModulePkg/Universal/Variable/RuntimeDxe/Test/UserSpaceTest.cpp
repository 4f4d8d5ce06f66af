// A separate limit for user variables, those without a property. The platform configures none, so
// these tests set one in the module's state after the start, as a platform that did would have.
#include <Guid/GlobalVariable.h>
#include <Guid/VariableErrorFlag.h>

#include "../Variable.h"
#include "NvStoreFixture.h"

namespace {

using testing::Optional;

UINTN RecordSize(const std::u16string& Name, UINTN DataSize) {
  return AlignUp(
      sizeof(AUTH_VARIABLE_RECORD_HEADER) + (Name.size() + 1) * sizeof(CHAR16) + DataSize,
      kVariableRecordAlignment);
}

class UserSpaceTest : public NvStoreTest {
 protected:
  // Starts, sets a user limit, and counts the user variables at the end of DXE.
  UINTN StartWithUserLimit(UINTN Limit) {
    EXPECT_EQ(Boot(), EFI_SUCCESS);
    Global().CommonMaxUserVariableSpace = Limit;
    SignalEndOfDxe();
    return Global().CommonUserVariableTotalSize;
  }
  std::optional<std::vector<UINT8>> ErrorFlag() {
    return Get(VAR_ERROR_FLAG_NAME, kVarErrorFlagGuid);
  }
};

TEST_F(UserSpaceTest, TheLimitBindsUserVariablesFromTheEndOfDxe) {
  const UINTN Unlimited = kStoreSize - sizeof(VARIABLE_STORE_HEADER);
  const UINTN Before = StartWithUserLimit(Unlimited / 2);
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  // Both copies of a replaced variable count, the dead one too.
  ASSERT_EQ(Set(u"Early", kNvBsRt, Bytes(100, 1)), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Early", kNvBsRt, Bytes(120, 2)), EFI_SUCCESS);
  const UINTN Counted = StartWithUserLimit(Unlimited / 2);
  EXPECT_EQ(Counted - Before, RecordSize(u"Early", 100) + RecordSize(u"Early", 120));

  // Room for one more record of 200 bytes.
  const UINTN Fits = RecordSize(u"Fits", 200);
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  Global().CommonMaxUserVariableSpace = Counted + Fits;
  SignalEndOfDxe();
  ASSERT_EQ(Global().CommonUserVariableTotalSize, Counted);
  ASSERT_EQ(Set(u"Fits", kNvBsRt, Bytes(200, 3)), EFI_SUCCESS);
  EXPECT_EQ(Global().CommonUserVariableTotalSize, Counted + Fits);
  EXPECT_THAT(ErrorFlag(), Optional(std::vector<UINT8>{VAR_ERROR_FLAG_NO_ERROR}));

  // Not even a compaction, which would drop the dead copy of Early, makes room for this one; the
  // error flag records why, in place.
  const UINTN Writes = Flash.Operations();
  EXPECT_EQ(Set(u"Over", kNvBsRt, Bytes(200, 4)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Flash.Operations(), Writes + 1);
  EXPECT_EQ(Get(u"Over"), std::nullopt);
  EXPECT_THAT(ErrorFlag(), Optional(std::vector<UINT8>{VAR_ERROR_FLAG_USER_SPACE}));
  EXPECT_THAT(Machine().DebugLog, testing::HasSubstr("RecordVarErrorFlag (0xFE) Over:"));
  // A variable with a property is no user variable, and volatile ones have no such limit.
  const std::vector<UINT8> Timeout = {5, 0};
  EXPECT_EQ(Variables->SetVariable(u"Timeout", &kGlobalVariableGuid, kNvBsRt, Timeout.size(),
                                   Timeout.data()),
            EFI_SUCCESS);
  EXPECT_EQ(Set(u"Scratch", kBs, Bytes(200, 5)), EFI_SUCCESS);
  EXPECT_EQ(Global().CommonUserVariableTotalSize, Counted + Fits);

  // A compaction counts anew. It comes only with a full store, which a smaller common space
  // stands in for.
  ASSERT_EQ(Delete(u"Fits"), EFI_SUCCESS);
  Global().CommonVariableSpace = Global().CommonVariableTotalSize;
  ASSERT_EQ(Set(u"Over", kNvBsRt, Bytes(200, 4)), EFI_SUCCESS);
  EXPECT_EQ(Global().CommonUserVariableTotalSize,
            Counted - RecordSize(u"Early", 100) + RecordSize(u"Over", 200));
}

// The error flag's first write finds the store full and compacts it, which counts the user
// variables already; they are counted once all the same.
TEST_F(UserSpaceTest, ACompactionAtTheEndOfDxeCountsOnce) {
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Early", kNvBsRt, Bytes(100, 1)), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Early", kNvBsRt, Bytes(120, 2)), EFI_SUCCESS);
  const UINTN Limit = (kStoreSize - sizeof(VARIABLE_STORE_HEADER)) / 2;
  Global().CommonMaxUserVariableSpace = Limit;
  const UINTN Space = Global().CommonVariableSpace;
  Global().CommonVariableSpace = Global().CommonVariableTotalSize;
  SignalEndOfDxe();
  EXPECT_THAT(Machine().DebugLog, testing::HasSubstr("Ftw: Write() success"));
  EXPECT_THAT(ErrorFlag(), Optional(std::vector<UINT8>{VAR_ERROR_FLAG_NO_ERROR}));
  const UINTN Counted = Global().CommonUserVariableTotalSize;
  Global().CommonVariableSpace = Space;

  // The same store, counted at a start that writes nothing.
  EXPECT_EQ(StartWithUserLimit(Limit), Counted);
  EXPECT_GE(Counted, RecordSize(u"Early", 120));
}

}  // namespace
