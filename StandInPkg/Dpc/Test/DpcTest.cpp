// The deferred procedure calls on the host core: order, priorities and re-entry.
#include <string>

#include <Host/DxeTest.h>

#include "../DeferredCalls.h"

namespace {

class DpcTest : public DxeTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(InstallDeferredCalls(), EFI_SUCCESS);
    ASSERT_EQ(
        gBS->LocateProtocol(&EFI_DPC_PROTOCOL::kGuid, nullptr, reinterpret_cast<void**>(&mDpc)),
        EFI_SUCCESS);
  }

  struct Call {
    DpcTest* Test;
    char Name;
  };

  // Notes its name and the priority it ran at.
  static void EFIAPI Note(void* Context) {
    auto& Each = *static_cast<Call*>(Context);
    const EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
    gBS->RestoreTPL(Tpl);
    Each.Test->mLog += Each.Name;
    Each.Test->mLog += std::to_string(Tpl);
    if (Each.Test->mOnRun) Each.Test->mOnRun(Each.Name);
  }

  EFI_DPC_PROTOCOL* mDpc = nullptr;
  std::string mLog;
  std::function<void(char)> mOnRun;
};

TEST_F(DpcTest, CallsRunInOrderAtTheirPriorityHighestFirst) {
  Call A{this, 'a'}, B{this, 'b'}, C{this, 'c'};
  {
    const EFI_TPL Old = gBS->RaiseTPL(TPL_NOTIFY);  // Queued from a notification.
    EXPECT_EQ(mDpc->QueueDpc(mDpc, TPL_CALLBACK, Note, &A), EFI_SUCCESS);
    EXPECT_EQ(mDpc->QueueDpc(mDpc, TPL_NOTIFY, Note, &B), EFI_SUCCESS);
    EXPECT_EQ(mDpc->QueueDpc(mDpc, TPL_CALLBACK, Note, &C), EFI_SUCCESS);
    gBS->RestoreTPL(Old);
  }
  EXPECT_EQ(mDpc->DispatchDpc(mDpc), EFI_SUCCESS);
  EXPECT_EQ(mLog, "b16a8c8");
  EXPECT_EQ(mDpc->DispatchDpc(mDpc), EFI_NOT_FOUND);
}

TEST_F(DpcTest, ADispatchAtAHigherPriorityLeavesTheLowerCalls) {
  Call A{this, 'a'}, B{this, 'b'};
  mDpc->QueueDpc(mDpc, TPL_CALLBACK, Note, &A);
  mDpc->QueueDpc(mDpc, TPL_NOTIFY, Note, &B);
  const EFI_TPL Old = gBS->RaiseTPL(TPL_NOTIFY);
  mDpc->DispatchDpc(mDpc);
  gBS->RestoreTPL(Old);
  EXPECT_EQ(mLog, "b16");
  mDpc->DispatchDpc(mDpc);
  EXPECT_EQ(mLog, "b16a8");
}

// A call queued from a call goes to the end of the queue, and the inner dispatch runs it there.
TEST_F(DpcTest, CallsQueuedAndDispatchedFromACallRunOnceInOrder) {
  Call A{this, 'a'}, B{this, 'b'};
  mOnRun = [&](char Name) {
    if (Name != 'a') return;
    mDpc->QueueDpc(mDpc, TPL_CALLBACK, Note, &B);
    mDpc->DispatchDpc(mDpc);
  };
  // More calls than one growth of the free list holds.
  for (int Index = 0; Index < 100; ++Index) mDpc->QueueDpc(mDpc, TPL_CALLBACK, Note, &A);
  mDpc->DispatchDpc(mDpc);
  std::string Expected;
  for (int Index = 0; Index < 100; ++Index) Expected += "a8";
  for (int Index = 0; Index < 100; ++Index) Expected += "b8";
  EXPECT_EQ(mLog, Expected);
}

TEST_F(DpcTest, BadArgumentsAreRefused) {
  Call A{this, 'a'};
  EXPECT_EQ(mDpc->QueueDpc(mDpc, TPL_CALLBACK, nullptr, &A), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mDpc->QueueDpc(mDpc, TPL_HIGH_LEVEL, Note, &A), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mDpc->QueueDpc(mDpc, 5, Note, &A), EFI_INVALID_PARAMETER);
}

}  // namespace
