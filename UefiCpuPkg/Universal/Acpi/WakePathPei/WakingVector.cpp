// The jump into a 32-bit waking vector, which leaves long mode.
#include <Library/DebugLib.h>
#include <Library/SwitchStackLib.h>

#include "WakePathPei.h"

void EnterWakingVector32(UINT32 WakingVector, void* StackTop) {
  DisablePagingAndJump(kWakePath32BitCode, WakingVector, 0, 0,
                       static_cast<UINT32>(ToAddress(StackTop)));
  for (;;) SpinForever();
}
