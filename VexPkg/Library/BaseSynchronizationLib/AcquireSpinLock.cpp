// In a file of its own, so that only the images that wait for a lock link the timer.
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/SynchronizationLib.h>
#include <Library/TimerLib.h>

SPIN_LOCK* AcquireSpinLock(SPIN_LOCK* SpinLock) {
  constexpr UINT64 kTimeout = 10 * kPmTimerFrequency;
  if (AcquireSpinLockOrFail(SpinLock)) return SpinLock;
  for (Stopwatch Waited; !AcquireSpinLockOrFail(SpinLock);) {
    CpuPause();
    ASSERT_TEXT(Waited.ElapsedTicks() < kTimeout, "Total < Timeout");
  }
  return SpinLock;
}
