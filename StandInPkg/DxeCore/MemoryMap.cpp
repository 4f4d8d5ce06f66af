// The page allocator and the memory map that it keeps.
#include "MemoryMap.h"

#include <algorithm>

#include <Support/TplGuard.h>

namespace DxeCore {
namespace {

constexpr UINT64 kBelow4GiB = 4_GiB - 1;
constexpr UINT64 kAnyAddress = UINT64_MAX;
constexpr UINT64 kMaxPages = UINT64_MAX / EFI_PAGE_SIZE;  // Whose size still fits in 64 bits.

// Devices are in the map only when the runtime services need them.
bool IsRuntimeType(UINT32 Type) {
  return Type == EfiRuntimeServicesCode || Type == EfiRuntimeServicesData ||
         Type == EfiACPIMemoryNVS || Type == EfiPalCode || Type == EfiMemoryMappedIO;
}

}  // namespace

bool IsAllocatableType(EFI_MEMORY_TYPE Type) {
  // Free memory is not a type one allocates, and neither are the types of devices.
  if (Type >= kFirstOemMemoryType) return true;
  return Type < EfiMaxMemoryType && Type != EfiConventionalMemory && Type != EfiUnusableMemory &&
         Type != EfiMemoryMappedIO && Type != EfiMemoryMappedIOPortSpace &&
         Type != EfiPersistentMemory;
}

EFI_STATUS MemoryMap::SplitAt(UINT64 Address) {
  const auto Ranges = std::span{mRanges, mCount};
  const auto Inside = std::ranges::find_if(Ranges, [&](const MemoryRange& Range) {
    return Range.Base < Address && Address < Range.End();
  });
  if (Inside == Ranges.end()) return EFI_SUCCESS;
  if (mCount == kCapacity) return EFI_OUT_OF_RESOURCES;
  std::copy_backward(Inside, Ranges.end(), Ranges.end() + 1);
  ++mCount;
  MemoryRange& Upper = *(Inside + 1);
  Inside->Pages = SizeToPages(Address - Inside->Base);
  Upper.Base = Address;
  Upper.Pages -= Inside->Pages;
  return EFI_SUCCESS;
}

void MemoryMap::SetType(UINT64 Base, UINT64 End, EFI_MEMORY_TYPE Type, bool IsAllocated) {
  for (MemoryRange& Range : std::span{mRanges, mCount}) {
    if (Range.Base < Base || Range.End() > End) continue;
    Range.Type = Type;
    Range.IsAllocated = IsAllocated;
  }
  Coalesce();
  ++mKey;
}

void MemoryMap::Coalesce() {
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < mCount; ++Index) {
    const MemoryRange& Range = mRanges[Index];
    MemoryRange* const Last = Kept == 0 ? nullptr : &mRanges[Kept - 1];
    if (Last != nullptr && Last->End() == Range.Base && Last->Type == Range.Type &&
        Last->Capabilities == Range.Capabilities && Last->IsAllocated == Range.IsAllocated) {
      Last->Pages += Range.Pages;
    } else {
      mRanges[Kept++] = Range;
    }
  }
  mCount = Kept;
}

EFI_STATUS MemoryMap::Describe(UINT64 Base, UINT64 Length, EFI_MEMORY_TYPE Type,
                               UINT64 Capabilities) {
  const UINT64 Start = AlignUp(Base, EFI_PAGE_SIZE);
  const UINT64 End = AlignDown(Base + Length, EFI_PAGE_SIZE);
  if (Length == 0 || Base + Length < Base || End <= Start) return EFI_SUCCESS;

  // What lies in [Start, End) is cut out, and the new range takes its place.
  RETURN_IF_ERROR(SplitAt(Start));
  RETURN_IF_ERROR(SplitAt(End));
  const auto Ranges = std::span{mRanges, mCount};
  const auto First = std::ranges::find_if(Ranges, [&](const auto& R) { return R.End() > Start; });
  const auto Last = std::find_if(First, Ranges.end(), [&](const auto& R) { return R.Base >= End; });
  if (First == Last) {
    if (mCount == kCapacity) return EFI_OUT_OF_RESOURCES;
    std::copy_backward(First, Ranges.end(), Ranges.end() + 1);
    ++mCount;
  } else {
    std::copy(Last, Ranges.end(), First + 1);
    mCount -= Last - First - 1;
  }
  *First = {Start, SizeToPages(End - Start), Type, Capabilities, false};
  Coalesce();
  ++mKey;
  return EFI_SUCCESS;
}

// The ranges are in order and do not overlap: only the last one that begins at or below Address
// can hold it.
const MemoryRange* MemoryMap::Find(EFI_PHYSICAL_ADDRESS Address) const {
  const auto All = Ranges();
  const auto After = std::ranges::upper_bound(All, Address, {}, &MemoryRange::Base);
  if (After == All.begin()) return nullptr;
  const MemoryRange& Range = *(After - 1);
  return Address < Range.End() ? &Range : nullptr;
}

bool MemoryMap::IsFree(UINT64 Base, UINT64 End) const {
  for (UINT64 Address = Base; Address < End;) {
    const MemoryRange* const Range = Find(Address);
    if (Range == nullptr || Range->Type != EfiConventionalMemory) return false;
    Address = Range->End();
  }
  return true;
}

bool MemoryMap::IsAllocated(UINT64 Base, UINT64 End) const {
  for (UINT64 Address = Base; Address < End;) {
    const MemoryRange* const Range = Find(Address);
    if (Range == nullptr || !Range->IsAllocated) return false;
    Address = Range->End();
  }
  return true;
}

// The highest pages whose last byte lies at or below Limit; page 0 is never given out.
std::optional<UINT64> MemoryMap::FindFree(UINT64 Pages, UINT64 Limit) const {
  const UINT64 Size = PagesToSize(Pages);
  for (UINTN Index = mCount; Index-- > 0;) {
    const MemoryRange& Range = mRanges[Index];
    if (Range.Type != EfiConventionalMemory || Range.Base > Limit) continue;
    const UINT64 Top = std::min(Range.End() - 1, Limit) + 1;
    const UINT64 Bottom = std::max<UINT64>(Range.Base, EFI_PAGE_SIZE);
    if (Top < Bottom || Top - Bottom < Size) continue;
    return AlignDown(Top - Size, EFI_PAGE_SIZE);
  }
  return std::nullopt;
}

EFI_STATUS MemoryMap::Take(UINT64 Base, UINT64 Pages, EFI_MEMORY_TYPE Type) {
  const UINT64 End = Base + PagesToSize(Pages);
  // Both cuts or neither: a free range that was cut once is still free, and whole again later.
  if (mCount + 2 > kCapacity) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(SplitAt(Base));
  RETURN_IF_ERROR(SplitAt(End));
  SetType(Base, End, Type, true);
  return EFI_SUCCESS;
}

EFI_STATUS MemoryMap::Allocate(EFI_ALLOCATE_TYPE How, EFI_MEMORY_TYPE Type, UINT64 Pages,
                               EFI_PHYSICAL_ADDRESS& Address) {
  if (Pages == 0 || How >= MaxAllocateType || !IsAllocatableType(Type)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Pages > kMaxPages) return EFI_OUT_OF_RESOURCES;
  if (How == AllocateAddress) {
    if (!IsAligned(Address, EFI_PAGE_SIZE)) return EFI_INVALID_PARAMETER;
    const UINT64 Size = PagesToSize(Pages);
    if (Address + Size < Address || !IsFree(Address, Address + Size)) return EFI_NOT_FOUND;
    return Take(Address, Pages, Type);
  }

  std::optional<UINT64> Found;
  if (How == AllocateMaxAddress) {
    Found = FindFree(Pages, Address);
  } else {
    Found = FindFree(Pages, kBelow4GiB);
    if (!Found) Found = FindFree(Pages, kAnyAddress);
  }
  if (!Found) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(Take(*Found, Pages, Type));
  Address = *Found;
  return EFI_SUCCESS;
}

EFI_STATUS MemoryMap::Free(EFI_PHYSICAL_ADDRESS Address, UINT64 Pages) {
  if (!IsAligned(Address, EFI_PAGE_SIZE)) return EFI_INVALID_PARAMETER;
  const UINT64 Size = PagesToSize(Pages);
  if (Pages == 0 || Pages > kMaxPages || Address + Size < Address ||
      !IsAllocated(Address, Address + Size)) {
    return EFI_NOT_FOUND;
  }
  if (mCount + 2 > kCapacity) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(SplitAt(Address));
  RETURN_IF_ERROR(SplitAt(Address + Size));
  SetType(Address, Address + Size, EfiConventionalMemory, false);
  return EFI_SUCCESS;
}

EFI_STATUS MemoryMap::Report(UINTN& Size, EFI_MEMORY_DESCRIPTOR* Map, UINTN* Key,
                             UINTN* DescriptorSize, UINT32* Version) const {
  if (DescriptorSize != nullptr) *DescriptorSize = kDescriptorSize;
  if (Version != nullptr) *Version = EFI_MEMORY_DESCRIPTOR_VERSION;

  const auto Joins = [](const EFI_MEMORY_DESCRIPTOR& Last, const MemoryRange& Range) {
    return Last.PhysicalStart + PagesToSize(Last.NumberOfPages) == Range.Base &&
           Last.Type == Range.Type && (Last.Attribute & ~EFI_MEMORY_RUNTIME) == Range.Capabilities;
  };
  UINTN Count = 0;
  EFI_MEMORY_DESCRIPTOR Last{};
  const auto Emit = [&](bool Store) {
    if (Store) *AtOffset<EFI_MEMORY_DESCRIPTOR>(Map, (Count - 1) * kDescriptorSize) = Last;
  };
  // The first pass counts, the second stores.
  for (const bool Store : {false, true}) {
    if (Store && (std::exchange(Size, Count * kDescriptorSize) < Count * kDescriptorSize)) {
      return EFI_BUFFER_TOO_SMALL;
    }
    if (Store && Map == nullptr) return EFI_INVALID_PARAMETER;
    Count = 0;
    for (const MemoryRange& Range : Ranges()) {
      if (Count != 0 && Joins(Last, Range)) {
        Last.NumberOfPages += Range.Pages;
        continue;
      }
      if (Count != 0) Emit(Store);
      ++Count;
      const UINT64 Runtime = IsRuntimeType(Range.Type) ? EFI_MEMORY_RUNTIME : 0;
      Last = {Range.Type, Range.Base, 0, Range.Pages, Range.Capabilities | Runtime};
    }
    if (Count != 0) Emit(Store);
  }
  if (Key != nullptr) *Key = mKey;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE How, EFI_MEMORY_TYPE Type, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS* Address) {
  if (Address == nullptr) return EFI_INVALID_PARAMETER;
  const TplGuard Lock{TPL_HIGH_LEVEL};
  return gMemoryMap.Allocate(How, Type, Pages, *Address);
}

EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Address, UINTN Pages) {
  const TplGuard Lock{TPL_HIGH_LEVEL};
  return gMemoryMap.Free(Address, Pages);
}

EFI_STATUS EFIAPI GetMemoryMap(UINTN* Size, EFI_MEMORY_DESCRIPTOR* Map, UINTN* Key,
                               UINTN* DescriptorSize, UINT32* Version) {
  if (Size == nullptr) return EFI_INVALID_PARAMETER;
  const TplGuard Lock{TPL_HIGH_LEVEL};
  return gMemoryMap.Report(*Size, Map, Key, DescriptorSize, Version);
}

}  // namespace DxeCore
