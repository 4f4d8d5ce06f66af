#include <Library/CpuLib.h>

#include "MpContext.h"

void ReturnToStartupCode(UINT64 WakeupBuffer, UINT16 Code32, UINT16 Code16, UINT64 Stack) {
  using RealModeSwitch = void(EFIAPI*)(UINT64 Buffer, UINT64 Code32, UINT64 Code16, UINT64 Stack);
  reinterpret_cast<RealModeSwitch>(WakeupBuffer + kStartupCodeSize)(WakeupBuffer, Code32, Code16,
                                                                    Stack);
  for (;;) HaltProcessor();
}
