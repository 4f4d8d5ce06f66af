// MD5, SHA-256, SHA-384 and SHA-512 over contexts that the caller keeps.
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <Library/BaseCryptLib.h>

#include "CryptGate.h"

// Implements the public digest functions as thin forwards to one template, instantiated once for
// each algorithm with the library's context type and its three calls. Arguments are checked on the
// caller's side; the library call then runs through the plain gate, and a result other than 1
// becomes FALSE. State between calls lives only in the caller's context, so Init must come before
// Update, and Update before Final. The assertions tie the public sizes to the library's types,
// because callers reserve that many bytes without seeing those types.
static_assert(sizeof(MD5_CTX) == kMd5ContextSize && MD5_DIGEST_LENGTH == kMd5DigestSize);
static_assert(sizeof(SHA256_CTX) == kSha256ContextSize);
static_assert(SHA256_DIGEST_LENGTH == kSha256DigestSize);
// SHA-384 and SHA-512 share one context type. What Init stores in it, the start values and the
// digest length, tells them apart, so a context must stay with the functions of the digest that
// started it.
static_assert(sizeof(SHA512_CTX) == kSha384ContextSize && sizeof(SHA512_CTX) == kSha512ContextSize);
static_assert(SHA384_DIGEST_LENGTH == kSha384DigestSize);
static_assert(SHA512_DIGEST_LENGTH == kSha512DigestSize);

namespace {

// The four operations of one digest, over the library's context type and its three calls.
template <typename Context, int (*Start)(Context*), int (*Add)(Context*, const void*, size_t),
          int (*Finish)(unsigned char*, Context*)>
struct Digest {
  static BOOLEAN Init(void* State) {
    if (State == nullptr) return false;
    return InCryptGate(false, [&] { return Start(static_cast<Context*>(State)) == 1; });
  }

  static BOOLEAN Update(void* State, const void* Data, UINTN DataSize) {
    if (State == nullptr || (Data == nullptr && DataSize != 0)) return false;
    if (DataSize > kCryptMaxLength) return false;
    // Adding nothing leaves the digest as it was, so this returns without entering the gate; NULL
    // data gets this far only with size 0.
    if (DataSize == 0) return true;
    return InCryptGate(false,
                       [&] { return Add(static_cast<Context*>(State), Data, DataSize) == 1; });
  }

  static BOOLEAN Final(void* State, UINT8* HashValue) {
    if (State == nullptr || HashValue == nullptr) return false;
    // The library takes the output first and the context second, the reverse of this function's
    // order.
    return InCryptGate(false, [&] { return Finish(HashValue, static_cast<Context*>(State)) == 1; });
  }

  static BOOLEAN HashAll(const void* Data, UINTN DataSize, UINT8* HashValue) {
    if ((Data == nullptr && DataSize != 0) || HashValue == nullptr || DataSize > kCryptMaxLength) {
      return false;
    }
    return InCryptGate(false, [&] {
      // The context is a local of the body that runs inside the gate, so it takes its space from
      // the gate's stack where the phase has one. The && chain stops at the first step that fails,
      // and HashValue is written only by the last.
      Context State;
      return Start(&State) == 1 && Add(&State, Data, DataSize) == 1 &&
             Finish(HashValue, &State) == 1;
    });
  }
};

using Md5 = Digest<MD5_CTX, MD5_Init, MD5_Update, MD5_Final>;
using Sha256 = Digest<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final>;
using Sha384 = Digest<SHA512_CTX, SHA384_Init, SHA384_Update, SHA384_Final>;
using Sha512 = Digest<SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final>;

}  // namespace

UINTN Md5GetContextSize() { return kMd5ContextSize; }
BOOLEAN Md5Init(void* Md5Context) { return Md5::Init(Md5Context); }
BOOLEAN Md5Update(void* Md5Context, const void* Data, UINTN DataSize) {
  return Md5::Update(Md5Context, Data, DataSize);
}
BOOLEAN Md5Final(void* Md5Context, UINT8* HashValue) { return Md5::Final(Md5Context, HashValue); }
BOOLEAN Md5HashAll(const void* Data, UINTN DataSize, UINT8* HashValue) {
  return Md5::HashAll(Data, DataSize, HashValue);
}

BOOLEAN Sha256Init(void* Sha256Context) { return Sha256::Init(Sha256Context); }
BOOLEAN Sha256Update(void* Sha256Context, const void* Data, UINTN DataSize) {
  return Sha256::Update(Sha256Context, Data, DataSize);
}
BOOLEAN Sha256Final(void* Sha256Context, UINT8* HashValue) {
  return Sha256::Final(Sha256Context, HashValue);
}
BOOLEAN Sha256HashAll(const void* Data, UINTN DataSize, UINT8* HashValue) {
  return Sha256::HashAll(Data, DataSize, HashValue);
}

BOOLEAN Sha384Init(void* Sha384Context) { return Sha384::Init(Sha384Context); }
BOOLEAN Sha384Update(void* Sha384Context, const void* Data, UINTN DataSize) {
  return Sha384::Update(Sha384Context, Data, DataSize);
}
BOOLEAN Sha384Final(void* Sha384Context, UINT8* HashValue) {
  return Sha384::Final(Sha384Context, HashValue);
}
BOOLEAN Sha384HashAll(const void* Data, UINTN DataSize, UINT8* HashValue) {
  return Sha384::HashAll(Data, DataSize, HashValue);
}

BOOLEAN Sha512Init(void* Sha512Context) { return Sha512::Init(Sha512Context); }
BOOLEAN Sha512Update(void* Sha512Context, const void* Data, UINTN DataSize) {
  return Sha512::Update(Sha512Context, Data, DataSize);
}
BOOLEAN Sha512Final(void* Sha512Context, UINT8* HashValue) {
  return Sha512::Final(Sha512Context, HashValue);
}
BOOLEAN Sha512HashAll(const void* Data, UINTN DataSize, UINT8* HashValue) {
  return Sha512::HashAll(Data, DataSize, HashValue);
}
