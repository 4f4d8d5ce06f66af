// The wake path of the plain build, over lock boxes in a fake table, a fake executor and FACS.
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include <sanitizer/asan_interface.h>

#include <Guid/LockBox.h>
#include <Host/FakeHardware.h>
#include <Host/FakePeiServices.h>
#include <Host/HostTest.h>
#include <IndustryStandard/Acpi.h>
#include <Library/PlatformLayoutLib.h>
#include <Library/SwitchStackLib.h>
#include <Ppi/EndOfPei.h>

#include "../WakePathPei.h"

extern std::function<void(UINT32 WakingVector, void* StackTop)> gOnWakingVector32;

namespace {

using testing::HasSubstr;

// Where the firmware would run on for ever, or leave for the operating system.
struct WakeEnded {
  std::string How;
};

// What the executor and the transfers saw.
struct Seen {
  ACPI_S3_CONTEXT* Context = nullptr;
  PEI_S3_RESUME_STATE State{};
  UINT64 ExecutorStack = 0;
  std::string End;
  std::optional<UINT64> Vector;
  UINT64 WakingStack = 0;
};

Seen mSeen;
UINT64 mScriptStatus;
JUMP_BUFFER mBackToTest;

void EFIAPI TransferTo16BitVector(UINT64 Vector, UINT64 Zero) {
  EXPECT_EQ(Zero, 0U);
  mSeen.Vector = Vector;
  throw WakeEnded{"16-bit"};
}

// Runs the boot script, which does nothing, and comes back as an executor does. The rest of the
// path runs on this stack, so what ends it is caught here, and the test resumes.
void EFIAPI Executor(void* Context, void* State) {
  mSeen.ExecutorStack = ToAddress(__builtin_frame_address(0));
  mSeen.Context = static_cast<ACPI_S3_CONTEXT*>(Context);
  auto* const ResumeState = static_cast<PEI_S3_RESUME_STATE*>(State);
  mSeen.State = *ResumeState;
  ResumeState->ScriptStatus = mScriptStatus;
  ResumeState->TransferRoutine = ToAddress(&TransferTo16BitVector);
  try {
    reinterpret_cast<decltype(&S3ResumeBootOs)>(ResumeState->ReturnEntry)(mSeen.Context,
                                                                          ResumeState);
  } catch (const WakeEnded& Ended) {
    mSeen.End = Ended.How;
  } catch (const AssertionStop& Stop) {
    mSeen.End = Stop.what();
  }
  ResumeFromJumpBuffer(&mBackToTest, 1);
}

class WakePathPeiTest : public testing::Test {
 protected:
  void SetUp() override {
    StartFakePei();
    mSeen = {};
    mScriptStatus = 0;
    Machine().OnPause = [] { throw WakeEnded{"spin"}; };
    gOnWakingVector32 = [](UINT32 Vector, void* StackTop) {
      mSeen.Vector = Vector;
      mSeen.WakingStack = ToAddress(StackTop);
      throw WakeEnded{"32-bit"};
    };
    mTable = reinterpret_cast<MEMORY_LOCK_BOX_TABLE*>(Machine().AddMemory(
        PlatformLayout().LockBoxTable.Base, PlatformLayout().LockBoxTable.Size));

    mFacs.Signature = kAcpiFacsSignature;
    mContextCopy = {.AcpiFacsTable = ToAddress(&mFacs),
                    .BootScriptStackBase = ToAddress(mExecutorStack.get()),
                    .BootScriptStackSize = kExecutorStackSize};
    mExecutorCopy.BootScriptExecutorEntrypoint = ToAddress(&Executor);
    mContextAddress = ToAddress(&mContext);
    mExecutorAddress = ToAddress(&mExecutorVariable);
    Box(0, kAcpiVariableGuid, &mContextAddress, nullptr, 8, 0);
    Box(1, ACPI_S3_CONTEXT::kGuid, &mContextCopy, &mContext, sizeof mContext,
        LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
    Box(2, kBootScriptExecutorVariableAddressGuid, &mExecutorAddress, nullptr, 8, 0);
    Box(3, BOOT_SCRIPT_EXECUTOR_VARIABLE::kGuid, &mExecutorCopy, &mExecutorVariable, 8,
        LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
    Box(4, kOtherBox, &mOtherCopy, &mOther, 4, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);

    ASSERT_EQ(WakePathPeiImageEntry(nullptr, Pei().Services()), EFI_SUCCESS);
    mPpi = const_cast<EFI_PEI_S3_RESUME2_PPI*>(Pei().Find<EFI_PEI_S3_RESUME2_PPI>());
    ASSERT_NE(mPpi, nullptr);
  }

  void Box(UINTN Index, const EFI_GUID& Guid, const void* Copy, void* Original, UINT32 Size,
           UINT64 Attributes) {
    mTable->Entries[Index] = {Guid, ToAddress(Original), ToAddress(Copy), Size, Attributes};
  }

  // Runs the wake until it ends, whichever way.
  void Wake() {
    if (SetJump(&mBackToTest) != 0) {
      // The frames that the jump left behind are dead; their shadow must not outlive them.
      UINT8* const Here = static_cast<UINT8*>(__builtin_frame_address(0));
      ASAN_UNPOISON_MEMORY_REGION(Here - 64 * 1024, 64 * 1024);
      return;
    }
    mPpi->S3RestoreConfig2(mPpi);
    FAIL() << "S3RestoreConfig2 returned";
  }

  bool Reported(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) const {
    return std::ranges::any_of(Pei().StatusCodes,
                               [&](auto Code) { return Code.Type == Type && Code.Value == Value; });
  }

  static constexpr UINTN kExecutorStackSize = 64 * 1024;
  static constexpr EFI_GUID kOtherBox = "6C1F0A11-0000-4000-8000-0000000000C1"_guid;

  MEMORY_LOCK_BOX_TABLE* mTable = nullptr;
  EFI_PEI_S3_RESUME2_PPI* mPpi = nullptr;
  EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE mFacs{};
  std::unique_ptr<UINT8[]> mExecutorStack{new UINT8[kExecutorStackSize]};
  ACPI_S3_CONTEXT mContextCopy{}, mContext{};
  BOOT_SCRIPT_EXECUTOR_VARIABLE mExecutorCopy{}, mExecutorVariable{};
  UINT64 mContextAddress = 0, mExecutorAddress = 0;
  UINT32 mOtherCopy = 0x600DF00D, mOther = 0;
};

TEST_F(WakePathPeiTest, EntersTheExecutorOnItsStackWithTheRestoredRecords) {
  mFacs.FirmwareWakingVector = 0x9A000;
  Wake();
  EXPECT_EQ(mSeen.Context, &mContext);
  EXPECT_EQ(mContext.AcpiFacsTable, ToAddress(&mFacs));
  EXPECT_EQ(mExecutorVariable.BootScriptExecutorEntrypoint, ToAddress(&Executor));
  EXPECT_EQ(mOther, 0x600DF00DU);
  const UINT64 StackBase = ToAddress(mExecutorStack.get());
  EXPECT_GT(mSeen.ExecutorStack, StackBase);
  EXPECT_LT(mSeen.ExecutorStack, StackBase + kExecutorStackSize);

  const PEI_S3_RESUME_STATE& State = mSeen.State;
  const UINT64 ReturnEntry = State.ReturnEntry, ReturnStack = State.ReturnStack;
  const UINT64 SavedIdtrBase = State.SavedIdtrBase, IdtBase = StoreIdtRegister().Base;
  EXPECT_EQ(State.ReturnCodeSegment, kWakePath32BitCode);
  EXPECT_EQ(ReturnEntry, ToAddress(&S3ResumeBootOs));
  EXPECT_NE(ReturnStack, 0U);
  EXPECT_EQ(SavedIdtrBase, IdtBase);
  EXPECT_EQ(Machine().Gdtr.Limit, 0x47);
  EXPECT_EQ(Machine().DataSegment, kWakePath32BitData);
  EXPECT_TRUE(Reported(EFI_PROGRESS_CODE, kS3ResumeFailed));

  EXPECT_EQ(mSeen.End, "16-bit");
  EXPECT_EQ(mSeen.Vector, 0x9A000U);
  EXPECT_TRUE(Pei().Has(kWakeScriptDonePpiGuid));
  EXPECT_TRUE(Pei().Has(EFI_PEI_END_OF_PEI_PHASE_PPI::kGuid));
  EXPECT_TRUE(Reported(EFI_PROGRESS_CODE, kS3OsWake));
  EXPECT_FALSE(Reported(EFI_ERROR_CODE | EFI_ERROR_MINOR, kS3BootScriptError));
  const std::string& Log = Machine().DebugLog;
  EXPECT_THAT(Log, HasSubstr("Enter S3 PEIM\r\n"));
  EXPECT_THAT(Log, HasSubstr("Waking Vector = 9A000\r\n"));
  EXPECT_THAT(Log, HasSubstr("Locate Smm Communicate Ppi failed (Not Found)!"));
  EXPECT_THAT(Log, HasSubstr("Transfer to 16bit OS waking vector - 9A000\r\n"));
}

TEST_F(WakePathPeiTest, TheFacsChoosesTheWayIn) {
  struct Case {
    const char* Name;
    UINT32 Vector;
    UINT64 XVector;
    UINT8 Version;
    UINT32 Flags;
    UINT32 OspmFlags;
    UINT64 ScriptStatus;
    const char* End;
    const char* Message;
  };
  const Case Cases[] = {
      {"16-bit", 0x9A000, 0, 1, 0, 0, 0, "16-bit", "Transfer to 16bit OS waking vector - 9A000"},
      {"32-bit", 0x9A000, 0x12340, 2, 0, 0, 0, "32-bit",
       "Transfer to 32bit OS waking vector - 12340"},
      {"64-bit asked, not offered", 0, 0x12340, 2, 0, 1, 0, "32-bit", "Stack Size: 0x80"},
      {"64-bit", 0, 0x12340, 2, EFI_ACPI_64BIT_WAKE_SUPPORTED_F, 1, 0, "ASSERT",
       "Unsupported for 32bit DXE transfer to 64bit OS waking vector!"},
      {"no vector", 0, 0, 2, 0, 0, 0, "spin", ""},
      {"failed script", 0x9A000, 0, 1, 0, 0, 5, "16-bit", ""},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    SetUp();
    mFacs.FirmwareWakingVector = Each.Vector;
    mFacs.XFirmwareWakingVector = Each.XVector;
    mFacs.Version = Each.Version;
    mFacs.Flags = Each.Flags;
    mFacs.OspmFlags = Each.OspmFlags;
    mScriptStatus = Each.ScriptStatus;
    Wake();
    EXPECT_THAT(mSeen.End, HasSubstr(Each.End));
    EXPECT_THAT(Machine().DebugLog, HasSubstr(Each.Message));
    EXPECT_EQ(Reported(EFI_ERROR_CODE | EFI_ERROR_MINOR, kS3BootScriptError),
              Each.ScriptStatus != 0);
    const bool Fails = mSeen.End != "16-bit" && mSeen.End != "32-bit";
    EXPECT_EQ(Reported(EFI_ERROR_CODE | EFI_ERROR_MAJOR, kS3OsWakeError), Fails);
    if (mSeen.End == "32-bit") {
      EXPECT_EQ(mSeen.Vector, Each.XVector);
      EXPECT_TRUE(IsAligned(mSeen.WakingStack, 16));
      EXPECT_THAT(Machine().DebugLog, HasSubstr("Stack Size: 0x80"));
    }
  }
}

TEST_F(WakePathPeiTest, AMissingFacsStopsAfterTheScript) {
  mContextCopy.AcpiFacsTable = 0;
  Wake();
  EXPECT_EQ(mSeen.End, "spin");
  EXPECT_THAT(Machine().DebugLog, HasSubstr("Waking Vector = 0\r\n"));
  EXPECT_TRUE(Pei().Has(kWakeScriptDonePpiGuid));
  EXPECT_FALSE(Pei().Has(EFI_PEI_END_OF_PEI_PHASE_PPI::kGuid));
  EXPECT_TRUE(Reported(EFI_ERROR_CODE | EFI_ERROR_MAJOR, kS3OsWakeError));
}

TEST_F(WakePathPeiTest, StopsBeforeTheExecutorOnWhatItCannotResume) {
  mTable->Entries[2].Size = 0;  // The executor's boxes are gone.
  EXPECT_ASSERTION(mPpi->S3RestoreConfig2(mPpi), "!EFI_ERROR (Status)");
  EXPECT_THAT(Machine().DebugLog, HasSubstr("ASSERT_EFI_ERROR (Status = Not Found)"));

  SetUp();
  mContextAddress = 0;
  EXPECT_ASSERTION(mPpi->S3RestoreConfig2(mPpi), "AcpiS3Context != ((void *) 0)");

  SetUp();
  const EFI_SMRAM_DESCRIPTOR Range{};
  Pei().AddGuidHob(kAcpiVariableGuid, Bytes(AtOffset(&Range, 0), AtOffset(&Range, 32)));
  EXPECT_ASSERTION(mPpi->S3RestoreConfig2(mPpi), "sizeof (UINTN) == sizeof (UINT32)");
  EXPECT_EQ(mSeen.Context, nullptr);
}

}  // namespace
