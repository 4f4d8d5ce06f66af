// Blocks for the crypto library, each behind a 16-byte header that records its size, since
// realloc must know how much to copy and the pool does not tell.
#include <algorithm>

#include <Base/Address.h>
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>

#include "CryptMemAllocation.h"

namespace {

constexpr UINT32 kHeaderSignature = MakeSignature("cmhd");
constexpr UINTN kBlockAlignment = 16;

struct CRYPT_MEM_HEADER {
  UINT32 Signature;
  UINT32 Reserved;
  UINT64 Size;
};
static_assert(sizeof(CRYPT_MEM_HEADER) == kBlockAlignment);

CRYPT_MEM_USAGE mUsage{};

CRYPT_MEM_HEADER* HeaderOf(void* Block) { return static_cast<CRYPT_MEM_HEADER*>(Block) - 1; }

}  // namespace

void* CryptMemAllocate(UINTN Size) {
  if (Size > SIZE_MAX - sizeof(CRYPT_MEM_HEADER)) return nullptr;
  auto* const Header = static_cast<CRYPT_MEM_HEADER*>(AllocPool(Size + sizeof(CRYPT_MEM_HEADER)));
  if (Header == nullptr) return nullptr;
  // The library keeps vector state in its blocks and aligns on that assumption.
  ASSERT(IsAligned(ToAddress(Header), kBlockAlignment));
  *Header = {kHeaderSignature, 0, Size};
  ++mUsage.Blocks;
  mUsage.Bytes += Size;
  return Header + 1;
}

void* CryptMemReallocate(void* Block, UINTN NewSize) {
  UINTN OldSize = 0;
  if (Block != nullptr) {
    const CRYPT_MEM_HEADER* const OldPoolHdr = HeaderOf(Block);
    ASSERT_TEXT(OldPoolHdr->Signature == kHeaderSignature,
                "OldPoolHdr->Signature == ((('c') | ('m' << 8)) | ((('h') | ('d' << 8)) << 16))");
    OldSize = OldPoolHdr->Size;
  }
  void* const NewBlock = CryptMemAllocate(NewSize);
  if (NewBlock == nullptr) return nullptr;
  if (Block != nullptr) {
    CopyMem(NewBlock, Block, std::min(OldSize, NewSize));
    CryptMemFree(Block);
  }
  return NewBlock;
}

void CryptMemFree(void* Block) {
  if (Block == nullptr) return;
  CRYPT_MEM_HEADER* const PoolHdr = HeaderOf(Block);
  ASSERT_TEXT(PoolHdr->Signature == kHeaderSignature,
              "PoolHdr->Signature == ((('c') | ('m' << 8)) | ((('h') | ('d' << 8)) << 16))");
  // A second free of the same block then stops at the assertion above.
  PoolHdr->Signature = 0;
  --mUsage.Blocks;
  mUsage.Bytes -= PoolHdr->Size;
  ReleasePool(PoolHdr);
}

CRYPT_MEM_USAGE CryptMemUsage() { return mUsage; }
