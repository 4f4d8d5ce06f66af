// The half of the gate that every phase shares: one operation at a time on the phase's terms.
#include "CryptGate.h"

#include <Library/BaseCryptLib.h>

#include "SysCall/CryptMemAllocation.h"

namespace {

UINTN mDepth = 0;

struct GateCall {
  CRYPT_GATE_ROUTINE Routine;
  void* Context;
};

void RunInside(void* Context) {
  const auto& Call = *static_cast<const GateCall*>(Context);
  ++mDepth;
  Call.Routine(Call.Context);
  --mDepth;
}

}  // namespace

bool CryptGateIsActive() { return mDepth != 0; }

void CryptGateRun(CRYPT_GATE_ROUTINE Routine, void* Context) {
  if (CryptGateIsActive()) return Routine(Context);
  GateCall Call{Routine, Context};
  CryptGateSwitch(RunInside, &Call);
}

CRYPT_STATISTICS CryptStatisticsGet() {
  const CRYPT_MEM_USAGE Usage = CryptMemUsage();
  return {Usage.Blocks, Usage.Bytes, CryptGateLastStackDepth(), CryptGatePeakStackDepth()};
}
