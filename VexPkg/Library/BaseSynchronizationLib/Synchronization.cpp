// The operations that never wait.
#include <Library/DebugLib.h>
#include <Library/SynchronizationLib.h>

namespace {

void CheckSpinLock(SPIN_LOCK* SpinLock) {
  ASSERT_NOT_NULL(SpinLock);
  const UINTN LockValue = *SpinLock;
  ASSERT_TEXT(LockValue == kSpinLockAcquired || LockValue == kSpinLockReleased,
              "LockValue == ((UINTN) 2) || LockValue == ((UINTN) 1)");
}

}  // namespace

SPIN_LOCK* InitSpinLock(SPIN_LOCK* SpinLock) {
  ASSERT_NOT_NULL(SpinLock);
  __atomic_store_n(SpinLock, kSpinLockReleased, __ATOMIC_RELEASE);
  return SpinLock;
}

bool AcquireSpinLockOrFail(SPIN_LOCK* SpinLock) {
  CheckSpinLock(SpinLock);
  return __sync_bool_compare_and_swap(SpinLock, kSpinLockReleased, kSpinLockAcquired);
}

SPIN_LOCK* ReleaseSpinLock(SPIN_LOCK* SpinLock) {
  CheckSpinLock(SpinLock);
  return InitSpinLock(SpinLock);
}

UINT32 AtomicIncrement32(volatile UINT32* Value) {
  ASSERT_NOT_NULL(Value);
  return __sync_add_and_fetch(Value, 1);
}

UINT32 AtomicDecrement32(volatile UINT32* Value) { return __sync_sub_and_fetch(Value, 1); }

UINT32 AtomicCompareExchange32(volatile UINT32* Value, UINT32 CompareValue, UINT32 ExchangeValue) {
  ASSERT_NOT_NULL(Value);
  return __sync_val_compare_and_swap(Value, CompareValue, ExchangeValue);
}
