// The host's side of the assembly routines. In the role exchange of a host test's processors, which
// are threads, the test machine moves the processors between the threads instead of the contexts
// between the processors: each thread keeps its stack and only trades the descriptor tables.
#include <Library/HardwareLib.h>

#include "MpContext.h"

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
}

void EFIAPI InitializeApFpu() { SetCr4Osfxsr(); }
