// The deferred procedure call protocol, located once.
#include <Library/DebugLib.h>
#include <Library/DpcLib.h>
#include <Library/UefiLib.h>

namespace {
constinit EFI_DPC_PROTOCOL* mDpc = nullptr;
}

void NetDeferredLibInit() {
  const EFI_STATUS Status = LocateProtocol(mDpc);
  ASSERT_EFI_ERROR(Status);
}

EFI_STATUS NetQueueDeferred(EFI_DPC_PROCEDURE Procedure, void* Context) {
  ASSERT_NOT_NULL(mDpc);
  return mDpc->QueueDpc(mDpc, TPL_CALLBACK, Procedure, Context);
}

EFI_STATUS NetDispatchDeferred() {
  ASSERT_NOT_NULL(mDpc);
  return mDpc->DispatchDpc(mDpc);
}
