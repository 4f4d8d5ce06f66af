// The host's side of the assembly routines. In a role exchange the test machine moves the two
// processors between the threads of execution, instead of the contexts between the processors:
// each thread keeps its stack and trades the descriptor tables, and then runs as the other
// processor.
#include <Host/FakeHardware.h>

#include "../MpContext.h"

namespace {

constexpr UINT8 kStored = 1;
constexpr UINT8 kLoaded = 2;

void WaitFor(const CPU_EXCHANGE_ROLE_INFO& Info, UINT8 State) {
  while (__atomic_load_n(&Info.State, __ATOMIC_ACQUIRE) != State) CpuPause();
}

}  // namespace

void EFIAPI ExchangeProcessorRole(CPU_EXCHANGE_ROLE_INFO* MyInfo,
                                  CPU_EXCHANGE_ROLE_INFO* OthersInfo) {
  MyInfo->Gdtr = StoreGdtRegister();
  MyInfo->Idtr = StoreIdtRegister();
  __atomic_store_n(&MyInfo->State, kStored, __ATOMIC_RELEASE);
  WaitFor(*OthersInfo, kStored);
  LoadGdtRegister(OthersInfo->Gdtr);
  LoadIdtRegister(OthersInfo->Idtr);
  __atomic_store_n(&OthersInfo->State, kLoaded, __ATOMIC_RELEASE);
  WaitFor(*MyInfo, kLoaded);
  Machine().OnExchangeRoles();
}

void EFIAPI InitializeApFpu() { SetCr4Osfxsr(); }

// The test machine runs the start-up code again on the processor's own thread of execution.
void ReturnToStartupCode(UINT64 WakeupBuffer, UINT16 Code32, UINT16 Code16, UINT64 Stack) {
  Machine().OnReturnToRealMode(WakeupBuffer, Code32, Code16, Stack);
  for (;;) HaltProcessor();
}
