// Spin locks and interlocked operations between processors. None of them masks interrupts.
#pragma once

#include <Base/Types.h>

// Any value but these two is an assertion.
using SPIN_LOCK = volatile UINTN;
inline constexpr UINTN kSpinLockReleased = 1;
inline constexpr UINTN kSpinLockAcquired = 2;

SPIN_LOCK* InitSpinLock(SPIN_LOCK* SpinLock);
bool AcquireSpinLockOrFail(SPIN_LOCK* SpinLock);

// Waiting for more than ten seconds is an assertion. Links <Library/TimerLib.h>.
SPIN_LOCK* AcquireSpinLock(SPIN_LOCK* SpinLock);

// Any processor may release a lock, even one that is not held.
SPIN_LOCK* ReleaseSpinLock(SPIN_LOCK* SpinLock);

class SpinLockGuard {
 public:
  explicit SpinLockGuard(SPIN_LOCK* SpinLock) : mLock(AcquireSpinLock(SpinLock)) {}
  ~SpinLockGuard() { ReleaseSpinLock(mLock); }
  SpinLockGuard(const SpinLockGuard&) = delete;
  SpinLockGuard& operator=(const SpinLockGuard&) = delete;

 private:
  SPIN_LOCK* mLock;
};

// These return the new value.
UINT32 AtomicIncrement32(volatile UINT32* Value);
UINT32 AtomicDecrement32(volatile UINT32* Value);

// Returns the previous value.
UINT32 AtomicCompareExchange32(volatile UINT32* Value, UINT32 CompareValue, UINT32 ExchangeValue);
