// Entropy from the jitter of the time-stamp counter across short busy waits, conditioned by an
// AES-128 CBC-MAC. The random generator of the crypto library draws its seed from here.
#include <algorithm>
#include <array>

#include <openssl/aes.h>

#include <Library/BaseCryptLib.h>
#include <Library/HardwareLib.h>
#include <Library/MemoryLib.h>
#include <Library/TimerLib.h>

#include "../CryptGate.h"

namespace {

constexpr UINTN kSeedSize = 16;
constexpr UINTN kSeedBlocks = 32;
constexpr UINTN kSamplePairSize = 8;
constexpr int kAesKeyBits = 128;

// Any constant will do: the MAC conditions the noise, it keeps no secret.
constexpr std::array<UINT8, kSeedSize> kConditioningKey = {
    0x43, 0x6F, 0x72, 0x76, 0x61, 0x74, 0x20, 0x6E, 0x6F, 0x69, 0x73, 0x65, 0x20, 0x6B, 0x65, 0x79};

UINT32 SampleLowByte() {
  const auto Sample = static_cast<UINT32>(ReadTsc() & 0xFF);
  DelayTenMicroseconds();
  return Sample;
}

}  // namespace

BOOLEAN TscNoiseBytesGet(UINTN Length, UINT8* Buffer) {
  for (UINTN Written = 0; Written < Length;) {
    const UINT32 First = SampleLowByte();
    const UINT32 Second = SampleLowByte();
    UINT8 Pair[kSamplePairSize];
    CopyMem(Pair, &First, sizeof First);
    CopyMem(Pair + sizeof First, &Second, sizeof Second);
    const UINTN Count = std::min(kSamplePairSize, Length - Written);
    CopyMem(Buffer + Written, Pair, Count);
    Written += Count;
  }
  return true;
}

BOOLEAN TscNoiseSeed128Get(UINT8 Seed[16]) {
  if (Seed == nullptr) return false;
  return InCryptGate(false, [&] {
    AES_KEY Key;
    if (AES_set_encrypt_key(kConditioningKey.data(), kAesKeyBits, &Key) != 0) return false;
    UINT8 Chain[kSeedSize] = {};
    for (UINTN Block = 0; Block < kSeedBlocks; ++Block) {
      DelayTenMicroseconds();
      UINT8 Noise[kSeedSize];
      if (!TscNoiseBytesGet(sizeof Noise, Noise)) return false;
      for (UINTN Index = 0; Index < kSeedSize; ++Index) Noise[Index] ^= Chain[Index];
      AES_encrypt(Noise, Chain, &Key);
    }
    CopyMem(Seed, Chain, kSeedSize);
    ZeroMem(&Key, sizeof Key);
    return true;
  });
}
