// Pool: small blocks come from per-type free lists of a few sizes, large ones from pages.
#include <algorithm>
#include <array>

#include <Support/TplGuard.h>

#include "MemoryMap.h"

namespace DxeCore {
namespace {

constexpr UINT32 kLiveSignature = MakeSignature("pool");
constexpr UINT32 kFreeSignature = MakeSignature("poof");
constexpr std::array<UINTN, 8> kBlockSizes{32, 64, 128, 256, 512, 1024, 2048, 4096};
constexpr UINTN kBlocksPerRefill = 16;
constexpr UINTN kMaxPoolTypes = 24;
constexpr UINT64 kPagesFlag = Bit(63);  // In Size: the block is PageCount whole pages.

// Before each block. The caller's bytes follow, 16-byte aligned.
struct alignas(16) BlockHeader {
  UINT32 Signature;
  EFI_MEMORY_TYPE Type;
  UINT64 Size;  // The index of the block size, or kPagesFlag with the count of pages.
};
static_assert(sizeof(BlockHeader) == 16);

struct FreeBlock {
  BlockHeader Header;
  FreeBlock* Next;
};

struct TypePool {
  EFI_MEMORY_TYPE Type;
  FreeBlock* Free[kBlockSizes.size()];
};

constinit TypePool mPools[kMaxPoolTypes]{};
constinit UINTN mPoolCount = 0;

TypePool* PoolOf(EFI_MEMORY_TYPE Type) {
  const auto Pools = std::span{mPools, mPoolCount};
  const auto Found = std::ranges::find(Pools, Type, &TypePool::Type);
  if (Found != Pools.end()) return &*Found;
  if (mPoolCount == kMaxPoolTypes) return nullptr;
  mPools[mPoolCount] = {Type, {}};
  return &mPools[mPoolCount++];
}

// Takes pages and cuts them into blocks of one size.
EFI_STATUS Refill(TypePool& Pool, UINTN SizeIndex) {
  const UINTN BlockSize = kBlockSizes[SizeIndex];
  const UINTN Pages = SizeToPages(BlockSize * kBlocksPerRefill);
  EFI_PHYSICAL_ADDRESS Address = 0;
  RETURN_IF_ERROR(gMemoryMap.Allocate(AllocateAnyPages, Pool.Type, Pages, Address));
  for (UINTN Offset = PagesToSize(Pages); Offset >= BlockSize;) {
    Offset -= BlockSize;
    auto* const Block = AtOffset<FreeBlock>(ToPointer(Address), Offset);
    *Block = {{kFreeSignature, Pool.Type, SizeIndex}, Pool.Free[SizeIndex]};
    Pool.Free[SizeIndex] = Block;
  }
  return EFI_SUCCESS;
}

EFI_STATUS AllocateBlock(EFI_MEMORY_TYPE Type, UINTN Size, void*& Buffer) {
  TypePool* const Pool = PoolOf(Type);
  if (Pool == nullptr) return EFI_OUT_OF_RESOURCES;
  const UINTN Needed = Size + sizeof(BlockHeader);
  const auto Fitting = std::ranges::lower_bound(kBlockSizes, Needed);
  BlockHeader* Header = nullptr;
  if (Fitting == kBlockSizes.end()) {
    const UINT64 Pages = SizeToPages(Needed);
    EFI_PHYSICAL_ADDRESS Address = 0;
    RETURN_IF_ERROR(gMemoryMap.Allocate(AllocateAnyPages, Type, Pages, Address));
    Header = static_cast<BlockHeader*>(ToPointer(Address));
    *Header = {kLiveSignature, Type, kPagesFlag | Pages};
  } else {
    const UINTN Index = Fitting - kBlockSizes.begin();
    if (Pool->Free[Index] == nullptr) RETURN_IF_ERROR(Refill(*Pool, Index));
    FreeBlock* const Block = std::exchange(Pool->Free[Index], Pool->Free[Index]->Next);
    Header = &Block->Header;
    Header->Signature = kLiveSignature;
  }
  Buffer = Header + 1;
  return EFI_SUCCESS;
}

// The header of a live block, after checks that a stray pointer cannot pass without faulting.
BlockHeader* LiveHeaderOf(const void* Buffer) {
  const UINT64 Address = ToAddress(Buffer);
  if (!IsAligned(Address, alignof(BlockHeader)) || Address < sizeof(BlockHeader)) return nullptr;
  const MemoryRange* const Range = gMemoryMap.Find(Address - sizeof(BlockHeader));
  if (Range == nullptr || !Range->IsAllocated) return nullptr;
  auto* const Header = static_cast<BlockHeader*>(ToPointer(Address)) - 1;
  if (Header->Signature != kLiveSignature || Header->Type != Range->Type) return nullptr;
  const bool IsPages = (Header->Size & kPagesFlag) != 0;
  if (!IsPages && Header->Size >= kBlockSizes.size()) return nullptr;
  return Header;
}

}  // namespace

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, void** Buffer) {
  if (Buffer == nullptr || !IsAllocatableType(Type)) return EFI_INVALID_PARAMETER;
  if (Size > UINT64_MAX / 2) return EFI_OUT_OF_RESOURCES;
  const TplGuard Lock{TPL_HIGH_LEVEL};
  return AllocateBlock(Type, Size, *Buffer);
}

EFI_STATUS EFIAPI FreePool(void* Buffer) {
  const TplGuard Lock{TPL_HIGH_LEVEL};
  BlockHeader* const Header = LiveHeaderOf(Buffer);
  if (Header == nullptr) return EFI_INVALID_PARAMETER;
  if ((Header->Size & kPagesFlag) != 0) {
    Header->Signature = kFreeSignature;
    return gMemoryMap.Free(ToAddress(Header), Header->Size & ~kPagesFlag);
  }
  TypePool* const Pool = PoolOf(Header->Type);
  auto* const Block = reinterpret_cast<FreeBlock*>(Header);
  Block->Header.Signature = kFreeSignature;
  Block->Next = std::exchange(Pool->Free[Header->Size], Block);
  return EFI_SUCCESS;
}

}  // namespace DxeCore
