// SHA-256 over a context that the caller keeps.
#include <openssl/sha.h>

#include <Library/BaseCryptLib.h>

#include "CryptGate.h"

static_assert(sizeof(SHA256_CTX) == kSha256ContextSize);
static_assert(SHA256_DIGEST_LENGTH == kSha256DigestSize);

namespace {

SHA256_CTX* ContextOf(void* Sha256Context) { return static_cast<SHA256_CTX*>(Sha256Context); }

}  // namespace

BOOLEAN Sha256Init(void* Sha256Context) {
  if (Sha256Context == nullptr) return false;
  return InCryptGate(false, [&] { return SHA256_Init(ContextOf(Sha256Context)) == 1; });
}

BOOLEAN Sha256Update(void* Sha256Context, const void* Data, UINTN DataSize) {
  if (Sha256Context == nullptr || (Data == nullptr && DataSize != 0)) return false;
  if (DataSize > kCryptMaxLength) return false;
  if (DataSize == 0) return true;
  return InCryptGate(false,
                     [&] { return SHA256_Update(ContextOf(Sha256Context), Data, DataSize) == 1; });
}

BOOLEAN Sha256Final(void* Sha256Context, UINT8* HashValue) {
  if (Sha256Context == nullptr || HashValue == nullptr) return false;
  return InCryptGate(false, [&] { return SHA256_Final(HashValue, ContextOf(Sha256Context)) == 1; });
}

BOOLEAN Sha256HashAll(const void* Data, UINTN DataSize, UINT8* HashValue) {
  if ((Data == nullptr && DataSize != 0) || HashValue == nullptr || DataSize > kCryptMaxLength) {
    return false;
  }
  return InCryptGate(false, [&] {
    SHA256_CTX Context;
    return SHA256_Init(&Context) == 1 && SHA256_Update(&Context, Data, DataSize) == 1 &&
           SHA256_Final(HashValue, &Context) == 1;
  });
}
