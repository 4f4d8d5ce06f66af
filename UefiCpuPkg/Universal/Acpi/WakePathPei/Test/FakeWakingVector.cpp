// A 32-bit waking vector on the host: the test is told, and must not come back.
#include <functional>

#include "../WakePathPei.h"

std::function<void(UINT32 WakingVector, void* StackTop)> gOnWakingVector32;

void EnterWakingVector32(UINT32 WakingVector, void* StackTop) {
  gOnWakingVector32(WakingVector, StackTop);
  __builtin_trap();
}
