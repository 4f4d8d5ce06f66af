// The library queues at TPL_CALLBACK through the protocol that it located at start.
#include <Host/DxeTest.h>
#include <Library/DpcLib.h>

#include "../../../../StandInPkg/Dpc/DeferredCalls.h"

namespace {

class DpcLibTest : public DxeTest {};

TEST_F(DpcLibTest, CallsRunAtCallbackWhenDispatched) {
  ASSERT_EQ(InstallDeferredCalls(), EFI_SUCCESS);
  NetDeferredLibInit();
  static EFI_TPL Ran = 0;
  auto Note = [](void*) EFIAPI {
    Ran = gBS->RaiseTPL(TPL_HIGH_LEVEL);
    gBS->RestoreTPL(Ran);
  };
  const EFI_TPL Old = gBS->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(NetQueueDeferred(Note, nullptr), EFI_SUCCESS);
  gBS->RestoreTPL(Old);
  EXPECT_EQ(Ran, 0u);
  EXPECT_EQ(NetDispatchDeferred(), EFI_SUCCESS);
  EXPECT_EQ(Ran, TPL_CALLBACK);
  EXPECT_EQ(NetDispatchDeferred(), EFI_NOT_FOUND);
}

}  // namespace
