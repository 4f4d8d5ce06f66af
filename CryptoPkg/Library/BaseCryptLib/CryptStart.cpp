// The gate's second door: the library started once, with its providers, and its error queue
// cleared after each operation. Kept apart from the plain gate so that an image that only digests
// links none of it.
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "CryptGate.h"

namespace {

enum class LibraryState : UINT8 { NotStarted, Ready, Failed };

// Configuration files, exit handlers and error texts need a file system, a process or memory
// that the firmware does not spend on them.
constexpr UINT64 kInitOptions =
    OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS;

LibraryState mState = LibraryState::NotStarted;

struct LibraryCall {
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

void RunStarted(void* Context) {
  const auto& Call = *static_cast<const LibraryCall*>(Context);
  if (StartLibrary()) Call.Routine(Call.Context);
  // What failed is told by the result; the queue would otherwise keep growing.
  ERR_clear_error();
}

}  // namespace

void CryptLibraryRun(CRYPT_GATE_ROUTINE Routine, void* Context) {
  LibraryCall Call{Routine, Context};
  CryptGateRun(RunStarted, &Call);
}
