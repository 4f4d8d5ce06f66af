// An MM driver that verifies a small signed fixture through the crypto wrapper when it starts:
// twice as it is, once with its content changed. It logs each result with its time, the depth of
// the crypto library's private stack and the blocks that the library holds afterwards, and whether
// the FS base came back.
#include <Library/BaseCryptLib.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/TimerLib.h>
#include <Support/PoolPtr.h>

extern "C" const UINT8 gCryptoProbeRoot[], gCryptoProbeRootEnd[];
extern "C" const UINT8 gCryptoProbeSigned[], gCryptoProbeSignedEnd[];
extern "C" const UINT8 gCryptoProbeContent[], gCryptoProbeContentEnd[];
extern "C" const UINT8 gCryptoProbeNested[], gCryptoProbeNestedEnd[];

namespace {

constexpr UINT32 kFsBaseMsr = 0xC0000100;
constexpr UINT64 kMicrosecondsPerSecond = 1'000'000;

UINTN SizeOf(const UINT8* Start, const UINT8* End) { return static_cast<UINTN>(End - Start); }

bool VerifyAndReport(const char* Label, const UINT8* Content, UINTN ContentSize,
                     const UINT8* Signed = gCryptoProbeSigned,
                     const UINT8* SignedEnd = gCryptoProbeSignedEnd) {
  Stopwatch Watch;
  const bool Verified =
      Pkcs7SignedDataVerify(Signed, SizeOf(Signed, SignedEnd), gCryptoProbeRoot,
                            SizeOf(gCryptoProbeRoot, gCryptoProbeRootEnd), Content, ContentSize);
  const UINT64 Microseconds = Watch.ElapsedTicks() * kMicrosecondsPerSecond / kPmTimerFrequency;
  const CRYPT_STATISTICS Usage = CryptStatisticsGet();
  WriteDebugMessage(DEBUG_INFO,
                    "CryptoProbe: %a verify %a in %Lu us, stack %Lu bytes, %Lu blocks (%Lu bytes) "
                    "held\n",
                    Label, Verified ? "TRUE" : "FALSE", Microseconds, Usage.LastStackDepth,
                    Usage.LiveBlocks, Usage.LiveBytes);
  return Verified;
}

EFI_STATUS CryptoProbeMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  const UINT64 FsBase = ReadMsr(kFsBaseMsr);
  const UINTN ContentSize = SizeOf(gCryptoProbeContent, gCryptoProbeContentEnd);
  VerifyAndReport("first", gCryptoProbeContent, ContentSize);
  VerifyAndReport("second", gCryptoProbeContent, ContentSize);

  PoolPtr<UINT8> Changed = PoolPtr<UINT8>::CopyOf(gCryptoProbeContent, ContentSize);
  if (!Changed) return EFI_OUT_OF_RESOURCES;
  Changed[0] ^= 1;
  VerifyAndReport("changed-content", Changed.Get(), ContentSize);
  // Decoding nests once for each level: deeper than an MM stack could hold.
  VerifyAndReport("nested", gCryptoProbeContent, ContentSize, gCryptoProbeNested,
                  gCryptoProbeNestedEnd);

  // The seed of the library's random generator: 32 conditioned blocks of timer noise.
  UINT8 Seed[16];
  Stopwatch Watch;
  const bool Seeded = TscNoiseSeed128Get(Seed);
  WriteDebugMessage(DEBUG_INFO, "CryptoProbe: seed %a in %Lu us\n", Seeded ? "TRUE" : "FALSE",
                    Watch.ElapsedTicks() * kMicrosecondsPerSecond / kPmTimerFrequency);

  WriteDebugMessage(DEBUG_INFO, "CryptoProbe: FS base kept %a, peak stack %Lu bytes\n",
                    ReadMsr(kFsBaseMsr) == FsBase ? "yes" : "no",
                    CryptStatisticsGet().PeakStackDepth);
  return EFI_SUCCESS;
}

}  // namespace

UEFI_IMAGE_ENTRY(CryptoProbeMain)
