// The HOBs read into the memory map and the map of the address space.
#include "MemorySpace.h"

#include <algorithm>

#include <Library/AllocationLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryLib.h>

#include "MemoryMap.h"

namespace DxeCore {
namespace {

constexpr UINTN kMaxSpaceRanges = 128;
constexpr UINT8 kDefaultAddressBits = 36;
constexpr UINT64 kAllCacheAttributes =
    EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;

constinit EFI_GCD_MEMORY_SPACE_DESCRIPTOR mSpace[kMaxSpaceRanges]{};
constinit UINTN mSpaceCount = 0;

template <typename Hob>
auto HobsIn(const void* HobList) {
  return Hobs<Hob>{HobList};
}

UINT64 CapabilitiesOf(EFI_RESOURCE_ATTRIBUTE_TYPE Attributes) {
  constexpr std::pair<UINT32, UINT64> kCaching[] = {
      {EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE, EFI_MEMORY_UC},
      {EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE, EFI_MEMORY_WC},
      {EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE, EFI_MEMORY_WT},
      {EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE, EFI_MEMORY_WB}};
  UINT64 Capabilities = 0;
  for (const auto& [Resource, Memory] : kCaching) {
    if ((Attributes & Resource) != 0) Capabilities |= Memory;
  }
  return Capabilities != 0 ? Capabilities : kAllCacheAttributes;
}

bool IsSystemMemory(const EFI_HOB_RESOURCE_DESCRIPTOR& Resource) {
  return Resource.ResourceType == EFI_RESOURCE_SYSTEM_MEMORY &&
         (Resource.ResourceAttribute & kResourceUsable) == kResourceUsable;
}

// The capabilities of the system memory that holds Address, for HOBs that only give a type.
UINT64 CapabilitiesAt(EFI_PHYSICAL_ADDRESS Address) {
  const MemoryRange* const Range = gMemoryMap.Find(Address);
  return Range != nullptr ? Range->Capabilities : kAllCacheAttributes;
}

EFI_STATUS Keep(UINT64 Base, UINT64 Length, EFI_MEMORY_TYPE Type) {
  return gMemoryMap.Describe(Base, Length, Type, CapabilitiesAt(Base));
}

EFI_GCD_MEMORY_TYPE SpaceTypeOf(const EFI_HOB_RESOURCE_DESCRIPTOR& Resource) {
  switch (Resource.ResourceType) {
    case EFI_RESOURCE_SYSTEM_MEMORY:
      return IsSystemMemory(Resource) ? EfiGcdMemoryTypeSystemMemory : EfiGcdMemoryTypeReserved;
    case EFI_RESOURCE_MEMORY_MAPPED_IO:
    case EFI_RESOURCE_FIRMWARE_DEVICE:
    case EFI_RESOURCE_MEMORY_MAPPED_IO_PORT:
      return EfiGcdMemoryTypeMemoryMappedIo;
    case EFI_RESOURCE_MEMORY_RESERVED:
      return EfiGcdMemoryTypeReserved;
    default:
      return EfiGcdMemoryTypeNonExistent;
  }
}

// The descriptor that holds all of [Base, Base + Length), or nullptr.
EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Holder(UINT64 Base, UINT64 Length) {
  for (auto& Range : std::span{mSpace, mSpaceCount}) {
    const UINT64 Offset = Base - Range.BaseAddress;
    if (Offset < Range.Length && Length <= Range.Length - Offset) return &Range;
  }
  return nullptr;
}

// Cuts Range, the holder of [Base, Base + Length), so that the range is a descriptor of its own,
// which it returns; nullptr when the map is full.
EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Isolate(EFI_GCD_MEMORY_SPACE_DESCRIPTOR& Range, UINT64 Base,
                                         UINT64 Length) {
  const EFI_GCD_MEMORY_SPACE_DESCRIPTOR Whole = Range;
  const UINT64 Before = Base - Whole.BaseAddress;
  const UINT64 After = Whole.Length - Before - Length;
  const UINTN Added = (Before != 0 ? 1 : 0) + (After != 0 ? 1 : 0);
  if (mSpaceCount + Added > kMaxSpaceRanges) return nullptr;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Piece = &Range;
  std::copy_backward(Piece + 1, mSpace + mSpaceCount, mSpace + mSpaceCount + Added);
  mSpaceCount += Added;
  if (Before != 0) {
    Piece->Length = Before;
    ++Piece;
  }
  *Piece = Whole;
  Piece->BaseAddress = Base;
  Piece->Length = Length;
  if (After != 0) {
    Piece[1] = Whole;
    Piece[1].BaseAddress = Base + Length;
    Piece[1].Length = After;
  }
  return Piece;
}

bool IsPageRange(UINT64 Base, UINT64 Length) {
  return Length != 0 && IsAligned(Base, EFI_PAGE_SIZE) && IsAligned(Length, EFI_PAGE_SIZE) &&
         Base + Length - 1 >= Base;
}

}  // namespace

EFI_STATUS BuildMemoryMap(const void* HobList) {
  for (const auto& Resource : HobsIn<EFI_HOB_RESOURCE_DESCRIPTOR>(HobList)) {
    const UINT64 Capabilities = CapabilitiesOf(Resource.ResourceAttribute);
    if (IsSystemMemory(Resource)) {
      RETURN_IF_ERROR(gMemoryMap.Describe(Resource.PhysicalStart, Resource.ResourceLength,
                                          EfiConventionalMemory, Capabilities));
    } else if (Resource.ResourceType == EFI_RESOURCE_MEMORY_RESERVED) {
      RETURN_IF_ERROR(gMemoryMap.Describe(Resource.PhysicalStart, Resource.ResourceLength,
                                          EfiReservedMemoryType, Capabilities));
    }
  }
  // The volumes are read throughout the boot.
  for (const auto& Volume : HobsIn<EFI_HOB_FIRMWARE_VOLUME>(HobList)) {
    const MemoryRange* const Range = gMemoryMap.Find(Volume.BaseAddress);
    if (Range != nullptr && Range->Type == EfiConventionalMemory) {
      RETURN_IF_ERROR(Keep(Volume.BaseAddress, Volume.Length, EfiBootServicesData));
    }
  }
  for (const auto& Allocation : HobsIn<EFI_HOB_MEMORY_ALLOCATION>(HobList)) {
    const EFI_HOB_MEMORY_ALLOCATION_HEADER& Block = Allocation.AllocDescriptor;
    // An allocation of free memory is what PEI gave back.
    if (Block.MemoryType == EfiConventionalMemory) continue;
    RETURN_IF_ERROR(
        Keep(AlignDown(Block.MemoryBaseAddress, EFI_PAGE_SIZE),
             AlignUp(Block.MemoryLength + (Block.MemoryBaseAddress % EFI_PAGE_SIZE), EFI_PAGE_SIZE),
             Block.MemoryType));
  }
  const auto& HandOff = *static_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(HobList);
  const UINT64 ListBottom = AlignDown(HandOff.EfiMemoryBottom, EFI_PAGE_SIZE);
  return Keep(ListBottom, AlignUp(HandOff.EfiFreeMemoryBottom, EFI_PAGE_SIZE) - ListBottom,
              EfiBootServicesData);
}

EFI_STATUS BuildMemorySpaceMap(const void* HobList) {
  UINT8 Width = kDefaultAddressBits;
  for (const EFI_HOB_CPU& Cpu : HobsIn<EFI_HOB_CPU>(HobList)) Width = Cpu.SizeOfMemorySpace;
  const UINT64 Top = Width >= 64 ? UINT64_MAX : Bit(Width) - 1;

  mSpaceCount = 0;
  for (const auto& Resource : HobsIn<EFI_HOB_RESOURCE_DESCRIPTOR>(HobList)) {
    const EFI_GCD_MEMORY_TYPE Type = SpaceTypeOf(Resource);
    if (Type == EfiGcdMemoryTypeNonExistent || Resource.ResourceLength == 0 ||
        Resource.PhysicalStart > Top) {
      continue;
    }
    if (mSpaceCount == kMaxSpaceRanges) return EFI_OUT_OF_RESOURCES;
    const UINT64 Capabilities = CapabilitiesOf(Resource.ResourceAttribute);
    const UINT64 Length = std::min(Resource.ResourceLength, Top - Resource.PhysicalStart + 1);
    mSpace[mSpaceCount++] = {Resource.PhysicalStart,
                             Length,
                             Capabilities,
                             Type == EfiGcdMemoryTypeSystemMemory ? EFI_MEMORY_WB : EFI_MEMORY_UC,
                             Type,
                             nullptr,
                             nullptr};
  }
  const auto Space = std::span{mSpace, mSpaceCount};
  std::ranges::sort(Space, {}, &EFI_GCD_MEMORY_SPACE_DESCRIPTOR::BaseAddress);

  // The gaps, and what lies above the last range, do not exist.
  UINT64 Next = 0;
  const UINTN Described = mSpaceCount;
  for (UINTN Index = 0; Index <= Described && Next <= Top; ++Index) {
    const UINT64 Start = Index < Described ? mSpace[Index].BaseAddress : Top + 1;
    if (Start > Next) {
      if (mSpaceCount == kMaxSpaceRanges) return EFI_OUT_OF_RESOURCES;
      mSpace[mSpaceCount++] = {Next,    Start - Next, 0, 0, EfiGcdMemoryTypeNonExistent,
                               nullptr, nullptr};
    }
    if (Index < Described) {
      Next = std::max(Next, mSpace[Index].BaseAddress + mSpace[Index].Length);
      if (Next == 0) break;  // The range reached the top of the address space.
    }
  }
  std::ranges::sort(std::span{mSpace, mSpaceCount}, {},
                    &EFI_GCD_MEMORY_SPACE_DESCRIPTOR::BaseAddress);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetMemorySpaceMap(UINTN* Count, EFI_GCD_MEMORY_SPACE_DESCRIPTOR** Map) {
  if (Count == nullptr || Map == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN Size = mSpaceCount * sizeof **Map;
  *Map = static_cast<EFI_GCD_MEMORY_SPACE_DESCRIPTOR*>(AllocCopyPool(Size, mSpace));
  if (*Map == nullptr) return EFI_OUT_OF_RESOURCES;
  *Count = mSpaceCount;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS Address,
                                           EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Descriptor) {
  if (Descriptor == nullptr) return EFI_INVALID_PARAMETER;
  for (const auto& Range : std::span{mSpace, mSpaceCount}) {
    if (Address - Range.BaseAddress < Range.Length) {
      *Descriptor = Range;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI AddMemorySpace(EFI_GCD_MEMORY_TYPE GcdMemoryType, EFI_PHYSICAL_ADDRESS Base,
                                 UINT64 Length, UINT64 Capabilities) {
  if (!IsPageRange(Base, Length)) return EFI_INVALID_PARAMETER;
  if (GcdMemoryType != EfiGcdMemoryTypeMemoryMappedIo &&
      GcdMemoryType != EfiGcdMemoryTypeReserved) {
    return EFI_UNSUPPORTED;
  }
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR* const Range = Holder(Base, Length);
  if (Range == nullptr || Range->GcdMemoryType != EfiGcdMemoryTypeNonExistent) {
    return EFI_ACCESS_DENIED;
  }
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR* const Added = Isolate(*Range, Base, Length);
  if (Added == nullptr) return EFI_OUT_OF_RESOURCES;
  *Added = {Base, Length, Capabilities, 0, GcdMemoryType, nullptr, nullptr};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS Base, UINT64 Length,
                                           UINT64 Attributes) {
  if (!IsPageRange(Base, Length)) return EFI_INVALID_PARAMETER;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR* const Range = Holder(Base, Length);
  if (Range == nullptr || Range->GcdMemoryType == EfiGcdMemoryTypeNonExistent ||
      (Attributes & ~Range->Capabilities) != 0) {
    return EFI_UNSUPPORTED;
  }
  const bool IsMmio = Range->GcdMemoryType == EfiGcdMemoryTypeMemoryMappedIo;
  const bool WasRuntime = (Range->Attributes & EFI_MEMORY_RUNTIME) != 0;
  const bool IsRuntime = (Attributes & EFI_MEMORY_RUNTIME) != 0;
  // The memory map has no way to forget a device once the operating system was told of it.
  if (IsMmio && WasRuntime && !IsRuntime) return EFI_ACCESS_DENIED;
  if (IsMmio && IsRuntime && !WasRuntime) {
    RETURN_IF_ERROR(gMemoryMap.Describe(Base, Length, EfiMemoryMappedIO,
                                        Range->Capabilities & kAllCacheAttributes));
  }
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR* const Piece = Isolate(*Range, Base, Length);
  if (Piece == nullptr) return EFI_OUT_OF_RESOURCES;
  Piece->Attributes = Attributes;
  return EFI_SUCCESS;
}

}  // namespace DxeCore
