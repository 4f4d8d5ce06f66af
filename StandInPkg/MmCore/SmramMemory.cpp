// Free page runs form a list sorted by address, each run's last page holding its node: pages go
// from the top of a run, so the node stays beside the pages in use, and the bottom of a large run
// is not written before it is handed out (the host backs each fresh 2 MiB of guest RAM only when it
// is first touched). Pool comes in blocks of seven power-of-two sizes carved from pages, or as
// whole pages for larger requests.
#include "SmramMemory.h"

#include <array>
#include <bit>

#include <Base/Address.h>
#include <Library/DebugLib.h>

namespace MmCore {
namespace {

struct FreeRun {
  FreeRun* Next;
  UINT64 Pages;

  UINT64 End() const { return ToAddress(this) + EFI_PAGE_SIZE; }
  UINT64 Base() const { return End() - Pages * EFI_PAGE_SIZE; }
};

struct SmramRange {
  UINT64 Base;
  UINT64 End;
};

constexpr UINTN kMaxSmramRanges = 8;
constinit std::array<SmramRange, kMaxSmramRanges> mRanges{};
constinit UINTN mRangeCount = 0;
constinit FreeRun* mFreeRuns = nullptr;

bool IsSmramType(EFI_MEMORY_TYPE Type) {
  return Type == EfiRuntimeServicesCode || Type == EfiRuntimeServicesData;
}

// Links the pages into the sorted list, joining them with their neighbours.
void InsertRun(UINT64 Base, UINT64 Pages) {
  FreeRun** PreviousLink = nullptr;
  FreeRun** Link = &mFreeRuns;
  while (*Link != nullptr && (*Link)->Base() < Base) {
    PreviousLink = Link;
    Link = &(*Link)->Next;
  }
  FreeRun* const Next = *Link;
  const UINT64 End = Base + Pages * EFI_PAGE_SIZE;
  if (PreviousLink != nullptr && (*PreviousLink)->End() == Base) {
    Base = (*PreviousLink)->Base();
    Link = PreviousLink;
  }
  if (Next != nullptr && Next->Base() == End) {
    Next->Pages = (Next->End() - Base) / EFI_PAGE_SIZE;
    *Link = Next;
    return;
  }
  auto* const Run = ToPointer<FreeRun>(End - EFI_PAGE_SIZE);
  *Run = {Next, (End - Base) / EFI_PAGE_SIZE};
  *Link = Run;
}

// Takes [Base, Base + Pages pages) out of the run behind *Link, which contains it.
void CarveRun(FreeRun** Link, UINT64 Base, UINT64 Pages) {
  FreeRun* const Run = *Link;
  const UINT64 RunBase = Run->Base();
  const UINT64 RunEnd = Run->End();
  const UINT64 End = Base + Pages * EFI_PAGE_SIZE;
  FreeRun* const Next = Run->Next;
  *Link = Next;
  if (RunBase < Base) InsertRun(RunBase, (Base - RunBase) / EFI_PAGE_SIZE);
  if (End < RunEnd) InsertRun(End, (RunEnd - End) / EFI_PAGE_SIZE);
}

// The highest pages of a run that end at or below Limit, or 0.
UINT64 HighestFit(const FreeRun& Run, UINT64 Pages, UINT64 Limit) {
  if (Pages > Run.Pages) return 0;
  const UINT64 End = Limit < Run.End() ? AlignDown(Limit + 1, EFI_PAGE_SIZE) : Run.End();
  const UINT64 Size = Pages * EFI_PAGE_SIZE;
  if (End < Run.Base() + Size) return 0;
  return End - Size;
}

EFI_STATUS AllocateBelow(UINT64 Limit, UINT64 Pages, EFI_PHYSICAL_ADDRESS& Memory) {
  FreeRun** Best = nullptr;
  UINT64 BestBase = 0;
  for (FreeRun** Link = &mFreeRuns; *Link != nullptr; Link = &(*Link)->Next) {
    const UINT64 Base = HighestFit(**Link, Pages, Limit);
    if (Base != 0 && Base >= BestBase) {
      Best = Link;
      BestBase = Base;
    }
  }
  if (Best == nullptr) return EFI_OUT_OF_RESOURCES;
  CarveRun(Best, BestBase, Pages);
  Memory = BestBase;
  return EFI_SUCCESS;
}

EFI_STATUS AllocateAt(UINT64 Base, UINT64 Pages) {
  const UINT64 End = Base + Pages * EFI_PAGE_SIZE;
  for (FreeRun** Link = &mFreeRuns; *Link != nullptr; Link = &(*Link)->Next) {
    if ((*Link)->Base() <= Base && End <= (*Link)->End()) {
      CarveRun(Link, Base, Pages);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

bool InOneRange(UINT64 Base, UINT64 Length) {
  for (const SmramRange& Range : std::span{mRanges.data(), mRangeCount}) {
    if (Base >= Range.Base && Length <= Range.End - Base) return true;
  }
  return false;
}

bool OverlapsFreeRun(UINT64 Base, UINT64 End) {
  for (const FreeRun* Run = mFreeRuns; Run != nullptr; Run = Run->Next) {
    if (Base < Run->End() && Run->Base() < End) return true;
  }
  return false;
}

// Pool.
constexpr UINT32 kPoolSignature = MakeSignature("mpol");
constexpr UINT32 kFreeBlockSignature = MakeSignature("mfre");
constexpr UINT32 kWholePages = 0xFF;
constexpr UINTN kSmallestBlockShift = 5;
constexpr UINTN kBucketCount = 7;  // 32 to 2048 bytes.

struct PoolHeader {
  UINT32 Signature;
  UINT32 Bucket;  // kWholePages for a buffer of its own pages.
  UINT64 Pages;
};
static_assert(sizeof(PoolHeader) == 16);

struct FreeBlock {
  PoolHeader Header;
  FreeBlock* Next;
};

constinit std::array<FreeBlock*, kBucketCount> mFreeBlocks{};

constexpr UINTN BlockSize(UINTN Bucket) { return UINTN{1} << (Bucket + kSmallestBlockShift); }

// Cuts a fresh page into blocks of the bucket.
bool RefillBucket(UINTN Bucket, EFI_MEMORY_TYPE Type) {
  EFI_PHYSICAL_ADDRESS Page = 0;
  if (EFI_ERROR(AllocatePages(AllocateAnyPages, Type, 1, &Page))) return false;
  for (UINT64 Offset = 0; Offset < EFI_PAGE_SIZE; Offset += BlockSize(Bucket)) {
    auto* const Block = ToPointer<FreeBlock>(Page + Offset);
    *Block = {{kFreeBlockSignature, static_cast<UINT32>(Bucket), 0}, mFreeBlocks[Bucket]};
    mFreeBlocks[Bucket] = Block;
  }
  return true;
}

void* AllocateSmallBlock(UINTN Bucket, EFI_MEMORY_TYPE Type) {
  if (mFreeBlocks[Bucket] == nullptr && !RefillBucket(Bucket, Type)) return nullptr;
  FreeBlock* const Block = mFreeBlocks[Bucket];
  mFreeBlocks[Bucket] = Block->Next;
  Block->Header = {kPoolSignature, static_cast<UINT32>(Bucket), 0};
  return &Block->Header + 1;
}

void* AllocateLargeBlock(UINTN Size, EFI_MEMORY_TYPE Type) {
  const UINT64 Pages = SizeToPages(Size + sizeof(PoolHeader));
  EFI_PHYSICAL_ADDRESS Memory = 0;
  if (EFI_ERROR(AllocatePages(AllocateAnyPages, Type, Pages, &Memory))) return nullptr;
  auto* const Header = ToPointer<PoolHeader>(Memory);
  *Header = {kPoolSignature, kWholePages, Pages};
  return Header + 1;
}

}  // namespace

void AddSmramRange(EFI_PHYSICAL_ADDRESS Base, UINT64 Size) {
  const UINT64 First = AlignUp(Base, EFI_PAGE_SIZE);
  const UINT64 End = AlignDown(Base + Size, EFI_PAGE_SIZE);
  ASSERT(mRangeCount < kMaxSmramRanges);
  if (End <= First) return;
  mRanges[mRangeCount++] = {First, End};
  InsertRun(First, (End - First) / EFI_PAGE_SIZE);
}

bool OverlapsSmram(UINT64 Base, UINT64 Length) {
  const UINT64 Last = Length == 0 ? Base : Base + (Length - 1);
  for (const SmramRange& Range : std::span{mRanges.data(), mRangeCount}) {
    if (Base < Range.End && Range.Base <= Last) return true;
  }
  return false;
}

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS* Memory) {
  if (Memory == nullptr || !IsSmramType(MemoryType)) return EFI_INVALID_PARAMETER;
  if (Pages == 0 || Pages > UINT64_MAX / EFI_PAGE_SIZE) return EFI_OUT_OF_RESOURCES;
  switch (Type) {
    case AllocateAnyPages:
      return AllocateBelow(UINT64_MAX, Pages, *Memory);
    case AllocateMaxAddress:
      return AllocateBelow(*Memory, Pages, *Memory);
    case AllocateAddress:
      if (*Memory % EFI_PAGE_SIZE != 0) return EFI_INVALID_PARAMETER;
      if (*Memory > UINT64_MAX - Pages * EFI_PAGE_SIZE) return EFI_NOT_FOUND;
      return AllocateAt(*Memory, Pages);
    default:
      return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  if (Memory % EFI_PAGE_SIZE != 0) return EFI_INVALID_PARAMETER;
  if (Pages == 0 || Pages > UINT64_MAX / EFI_PAGE_SIZE) return EFI_NOT_FOUND;
  const UINT64 Size = Pages * EFI_PAGE_SIZE;
  if (!InOneRange(Memory, Size) || OverlapsFreeRun(Memory, Memory + Size)) return EFI_NOT_FOUND;
  InsertRun(Memory, Pages);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer) {
  if (Buffer == nullptr || !IsSmramType(PoolType)) return EFI_INVALID_PARAMETER;
  if (Size > UINT64_MAX - EFI_PAGE_SIZE - sizeof(PoolHeader)) return EFI_OUT_OF_RESOURCES;
  const UINTN Needed = std::bit_ceil(Size + sizeof(PoolHeader));
  const UINTN Bucket = std::bit_width(Needed) - 1;
  *Buffer = Bucket < kSmallestBlockShift + kBucketCount
                ? AllocateSmallBlock(
                      Bucket < kSmallestBlockShift ? 0 : Bucket - kSmallestBlockShift, PoolType)
                : AllocateLargeBlock(Size, PoolType);
  return *Buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI FreePool(void* Buffer) {
  const UINT64 Address = ToAddress(Buffer);
  if (Address % sizeof(PoolHeader) != 0 || Address < sizeof(PoolHeader) ||
      !InOneRange(Address - sizeof(PoolHeader), sizeof(PoolHeader))) {
    return EFI_INVALID_PARAMETER;
  }
  auto* const Header = static_cast<PoolHeader*>(Buffer) - 1;
  if (Header->Signature != kPoolSignature) return EFI_INVALID_PARAMETER;
  if (Header->Bucket == kWholePages) {
    Header->Signature = kFreeBlockSignature;
    return FreePages(ToAddress(Header), Header->Pages);
  }
  if (Header->Bucket >= kBucketCount) return EFI_INVALID_PARAMETER;
  auto* const Block = reinterpret_cast<FreeBlock*>(Header);
  Block->Header.Signature = kFreeBlockSignature;
  Block->Next = mFreeBlocks[Header->Bucket];
  mFreeBlocks[Header->Bucket] = Block;
  return EFI_SUCCESS;
}

UINT64 FreePageCount() {
  UINT64 Total = 0;
  for (const FreeRun* Run = mFreeRuns; Run != nullptr; Run = Run->Next) Total += Run->Pages;
  return Total;
}

}  // namespace MmCore
