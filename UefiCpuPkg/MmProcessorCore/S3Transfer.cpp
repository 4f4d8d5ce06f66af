#include "S3Transfer.h"

#include <Base/Address.h>
#include <Library/CpuLib.h>
#include <Library/SwitchStackLib.h>

namespace {

[[noreturn]] void Stop() {
  for (;;) CpuPause();
}

}  // namespace

void ReturnToPeiOnItsStack(const SMM_S3_RESUME_STATE& State) {
  SwitchStack(reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(State.ReturnEntryPoint),
              ToPointer(State.ReturnContext1), ToPointer(State.ReturnContext2),
              ToPointer(State.ReturnStackPointer));
  Stop();
}

void ReturnToPeiOutOfLongMode(const SMM_S3_RESUME_STATE& State) {
  DisablePagingAndJump(State.ReturnCs, static_cast<UINT32>(State.ReturnEntryPoint),
                       static_cast<UINT32>(State.ReturnContext1),
                       static_cast<UINT32>(State.ReturnContext2),
                       static_cast<UINT32>(State.ReturnStackPointer));
  Stop();
}

void EnterHaltLoop(UINT16 Cs, UINT64 HaltLoop, volatile UINT32* Counter, UINT64 Stack) {
  DisablePagingAndJump(Cs, static_cast<UINT32>(HaltLoop), static_cast<UINT32>(ToAddress(Counter)),
                       0, static_cast<UINT32>(Stack));
  Stop();
}
