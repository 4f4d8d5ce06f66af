// The host's half of the gate: a test's stack is large enough, so the call is direct. The
// library's allocations still go through the pool routines, so that tests see what an operation
// leaves behind.
#include <openssl/crypto.h>

#include "CryptGate.h"
#include "SysCall/CryptMemAllocation.h"

namespace {

void* HostMalloc(size_t Size, const char*, int) { return CryptMemAllocate(Size); }
void* HostRealloc(void* Block, size_t Size, const char*, int) {
  return CryptMemReallocate(Block, Size);
}
void HostFree(void* Block, const char*, int) { CryptMemFree(Block); }

}  // namespace

bool CryptPlatformPrepare() {
  // Refused once the library has allocated: then a test process used it before the gate did.
  return CRYPTO_set_mem_functions(HostMalloc, HostRealloc, HostFree) == 1;
}

void CryptGateSwitch(CRYPT_GATE_ROUTINE Routine, void* Context) { Routine(Context); }

UINTN CryptGateLastStackDepth() { return 0; }
UINTN CryptGatePeakStackDepth() { return 0; }
