// The MM flavour: handlers registered per vector.
#include <Library/CpuExceptionHandlerLib.h>

#include "ExceptionFixture.h"

// No exception here is a #VC.
void IssueVmgExit() { ADD_FAILURE(); }

namespace {

std::vector<EFI_EXCEPTION_TYPE> mCalls;
void EFIAPI Handler(EFI_EXCEPTION_TYPE Vector, EFI_SYSTEM_CONTEXT_X64* Context) {
  mCalls.push_back(Vector);
  Context->Rip += 2;
}

using MmExceptionTest = ExceptionFixture;

TEST_F(MmExceptionTest, RegistersOnlyForInstalledVectors) {
  UseIdtEntries(16);
  ASSERT_EQ(InitExceptionHandlers(), EFI_SUCCESS);
  EXPECT_EQ(Idt[0].Handler(), ToAddress(ExceptionStubsMm));
  EXPECT_EQ(RegisterExceptionCallback(20, Handler), EFI_UNSUPPORTED);
  EXPECT_EQ(RegisterExceptionCallback(-1, Handler), EFI_UNSUPPORTED);
  EXPECT_EQ(RegisterExceptionCallback(14, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RegisterExceptionCallback(14, Handler), EFI_SUCCESS);
  EXPECT_EQ(RegisterExceptionCallback(14, Handler), EFI_ALREADY_STARTED);

  EXCEPTION_HANDLER_CONTEXT Context{};
  Context.System.Rip = InImage();
  EXPECT_EQ(HandleException(14, Context), ExceptionOutcome::Resume);
  EXPECT_THAT(mCalls, testing::ElementsAre(14));
  EXPECT_EQ(Context.System.Rip, InImage() + 2);
  EXPECT_TRUE(Serial.empty());

  EXPECT_EQ(RegisterExceptionCallback(14, nullptr), EFI_SUCCESS);
  EXPECT_EQ(HandleException(14, Context), ExceptionOutcome::Stop);
  EXPECT_THAT(Serial, testing::HasSubstr("#PF - Page-Fault"));
}

}  // namespace
