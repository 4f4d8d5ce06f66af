// The half of the gate that every phase shares: starting the library once, and clearing up after
// each operation.
#include "CryptGate.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <Library/BaseCryptLib.h>

#include "SysCall/CryptMemAllocation.h"

namespace {

enum class LibraryState : UINT8 { NotStarted, Ready, Failed };

// Configuration files, exit handlers and error texts need a file system, a process or memory
// that the firmware does not spend on them.
constexpr UINT64 kInitOptions =
    OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS;

LibraryState mState = LibraryState::NotStarted;
UINTN mDepth = 0;

struct GateCall {
  CRYPT_GATE_ROUTINE Routine;
  void* Context;
};

bool StartLibrary() {
  if (mState == LibraryState::NotStarted) {
    const bool Started = CryptPlatformPrepare() && OPENSSL_init_crypto(kInitOptions, nullptr) == 1;
    mState = Started ? LibraryState::Ready : LibraryState::Failed;
  }
  return mState == LibraryState::Ready;
}

void RunInside(void* Context) {
  const auto& Call = *static_cast<const GateCall*>(Context);
  ++mDepth;
  if (StartLibrary()) Call.Routine(Call.Context);
  // What failed is told by the result; the queue would otherwise keep growing.
  ERR_clear_error();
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
