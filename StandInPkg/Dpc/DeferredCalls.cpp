// The queue is guarded by TPL_HIGH_LEVEL, so that notifications at any priority may queue. Entries
// come from a free list, which grows only where the pool may be used.
#include "DeferredCalls.h"

#include <Library/AllocationLib.h>
#include <Library/UefiLib.h>
#include <Support/List.h>
#include <Support/TplGuard.h>

namespace {

struct DeferredCall {
  LIST_NODE Link;
  EFI_TPL Tpl;
  EFI_DPC_PROCEDURE Procedure;
  void* Context;
};

constexpr UINTN kEntriesPerGrowth = 64;

constinit List<&DeferredCall::Link> mQueue;
constinit List<&DeferredCall::Link> mFree;

bool Grow() {
  auto* const Entries =
      static_cast<DeferredCall*>(AllocZeroPool(sizeof(DeferredCall) * kEntriesPerGrowth));
  if (Entries == nullptr) return false;
  const TplGuard Guard{TPL_HIGH_LEVEL};
  for (UINTN Index = 0; Index < kEntriesPerGrowth; ++Index) mFree.PushBack(Entries[Index]);
  return true;
}

EFI_TPL CurrentTpl() {
  const EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Tpl);
  return Tpl;
}

EFI_STATUS EFIAPI QueueDpc(EFI_DPC_PROTOCOL*, EFI_TPL DpcTpl, EFI_DPC_PROCEDURE Procedure,
                           void* Context) {
  if (Procedure == nullptr ||
      (DpcTpl != TPL_APPLICATION && DpcTpl != TPL_CALLBACK && DpcTpl != TPL_NOTIFY)) {
    return EFI_INVALID_PARAMETER;
  }
  // The pool serves callers up to TPL_NOTIFY; above that only the entries at hand do.
  const EFI_TPL Tpl = CurrentTpl();
  {
    const TplGuard Guard{TPL_HIGH_LEVEL};
    if (mFree.IsEmpty() && Tpl > TPL_NOTIFY) return EFI_OUT_OF_RESOURCES;
  }
  if (Tpl <= TPL_NOTIFY && mFree.IsEmpty() && !Grow()) return EFI_OUT_OF_RESOURCES;
  const TplGuard Guard{TPL_HIGH_LEVEL};
  DeferredCall* const Entry = mFree.First();
  if (Entry == nullptr) return EFI_OUT_OF_RESOURCES;
  mFree.Remove(*Entry);
  Entry->Tpl = DpcTpl;
  Entry->Procedure = Procedure;
  Entry->Context = Context;
  mQueue.PushBack(*Entry);
  return EFI_SUCCESS;
}

// The oldest of the entries with the highest priority that may run at Floor, taken off the queue.
DeferredCall* TakeNext(EFI_TPL Floor) {
  const TplGuard Guard{TPL_HIGH_LEVEL};
  DeferredCall* Best = nullptr;
  for (DeferredCall& Entry : mQueue) {
    if (Entry.Tpl >= Floor && (Best == nullptr || Entry.Tpl > Best->Tpl)) Best = &Entry;
  }
  if (Best != nullptr) mQueue.Remove(*Best);
  return Best;
}

// Procedures may queue more and dispatch again: each entry leaves the queue before it runs.
EFI_STATUS EFIAPI DispatchDpc(EFI_DPC_PROTOCOL*) {
  const EFI_TPL Floor = CurrentTpl();
  bool Ran = false;
  while (DeferredCall* const Entry = TakeNext(Floor)) {
    const DeferredCall Call = *Entry;
    {
      const TplGuard Guard{TPL_HIGH_LEVEL};
      mFree.PushBack(*Entry);
    }
    const TplGuard Guard{Call.Tpl};
    Call.Procedure(Call.Context);
    Ran = true;
  }
  return Ran ? EFI_SUCCESS : EFI_NOT_FOUND;
}

constinit EFI_DPC_PROTOCOL mDpc{QueueDpc, DispatchDpc};

}  // namespace

EFI_STATUS InstallDeferredCalls() {
  if (!Grow()) return EFI_OUT_OF_RESOURCES;
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &EFI_DPC_PROTOCOL::kGuid, &mDpc, nullptr);
}
