#include "Memory.h"

#include <Library/HobLib.h>

namespace {

using Allocation = EFI_HOB_MEMORY_ALLOCATION;

struct PageSource {
  UINT64 Bottom;
  UINT64& Top;
};

// Between InstallPeiMemory and the move, the HOB list still describes temporary RAM.
PageSource PageSourceOf(PEI_FOUNDATION_INSTANCE& Core) {
  if (Core.SwitchStackRequested && !Core.PeiMemoryInstalled) {
    return {Core.PhysicalMemoryBegin, Core.FreePhysicalMemoryTop};
  }
  return {Core.HobList->EfiFreeMemoryBottom, Core.HobList->EfiFreeMemoryTop};
}

bool IsAllocatable(EFI_MEMORY_TYPE Type) {
  return Type <= EfiRuntimeServicesData || Type == EfiACPIReclaimMemory || Type == EfiACPIMemoryNVS;
}

UINT64 BaseOf(const Allocation& Hob) { return Hob.AllocDescriptor.MemoryBaseAddress; }
UINT64 LengthOf(const Allocation& Hob) { return Hob.AllocDescriptor.MemoryLength; }
UINT64 EndOf(const Allocation& Hob) { return BaseOf(Hob) + LengthOf(Hob); }
bool IsFree(const Allocation& Hob) {
  return Hob.AllocDescriptor.MemoryType == EfiConventionalMemory;
}
void Retire(Allocation& Hob) { Hob.Header.HobType = EFI_HOB_TYPE_UNUSED; }

Allocation* FindAllocation(void* Start, auto Matches) {
  for (Allocation& Hob : Hobs<Allocation>{Start}) {
    if (Matches(Hob)) return &Hob;
  }
  return nullptr;
}

Allocation* FindRetiredHob(PEI_FOUNDATION_INSTANCE& Core) {
  void* Position = Core.HobList;
  while (void* const Found = FindNextHobOfType(EFI_HOB_TYPE_UNUSED, Position)) {
    const UINTN Length = static_cast<EFI_HOB_GENERIC_HEADER*>(Found)->HobLength;
    if (Length == sizeof(Allocation)) return static_cast<Allocation*>(Found);
    Position = AtOffset(Found, Length);
  }
  return nullptr;
}

void DescribePages(PEI_FOUNDATION_INSTANCE& Core, UINT64 Base, UINT64 Length,
                   EFI_MEMORY_TYPE Type) {
  if (Allocation* const Retired = FindRetiredHob(Core)) {
    *Retired = {{Allocation::kType, sizeof(Allocation), 0}, {{}, Base, Length, Type, {}}};
  } else {
    BuildMemAllocHob(Base, Length, Type);
  }
}

// Narrows Hob to a range inside it and gives that a new type. The rest gets HOBs of its own.
void Split(PEI_FOUNDATION_INSTANCE& Core, Allocation& Hob, UINT64 Base, UINT64 Length,
           EFI_MEMORY_TYPE Type) {
  EFI_HOB_MEMORY_ALLOCATION_HEADER& Range = Hob.AllocDescriptor;
  const UINT64 End = Base + Length;
  if (End < EndOf(Hob)) DescribePages(Core, End, EndOf(Hob) - End, Range.MemoryType);
  if (BaseOf(Hob) < Base) DescribePages(Core, BaseOf(Hob), Base - BaseOf(Hob), Range.MemoryType);
  Range.MemoryBaseAddress = Base;
  Range.MemoryLength = Length;
  Range.MemoryType = Type;
}

// Whether any two freed ranges were neighbours.
bool MergeFreedRanges(PEI_FOUNDATION_INSTANCE& Core) {
  bool Merged = false;
  for (Allocation& Hob : Hobs<Allocation>{Core.HobList}) {
    if (!IsFree(Hob)) continue;
    Allocation* const Neighbour = FindAllocation(GetHobAfter(&Hob), [&](const Allocation& Later) {
      return IsFree(Later) && (EndOf(Later) == BaseOf(Hob) || BaseOf(Later) == EndOf(Hob));
    });
    if (Neighbour == nullptr) continue;
    Neighbour->AllocDescriptor.MemoryBaseAddress = std::min(BaseOf(Hob), BaseOf(*Neighbour));
    Neighbour->AllocDescriptor.MemoryLength += LengthOf(Hob);
    Retire(Hob);
    Merged = true;
  }
  return Merged;
}

std::optional<UINT64> ReuseFreedPages(PEI_FOUNDATION_INSTANCE& Core, UINTN Pages,
                                      EFI_MEMORY_TYPE Type) {
  const auto TopPart = [&](const Allocation& Hob) {
    return AlignDown(EndOf(Hob) - PagesToSize(Pages), EFI_PAGE_SIZE);
  };
  const auto Fits = [&](const Allocation& Hob) {
    return IsFree(Hob) && LengthOf(Hob) / EFI_PAGE_SIZE >= Pages && BaseOf(Hob) <= TopPart(Hob);
  };
  do {
    if (Allocation* const Hob = FindAllocation(Core.HobList, Fits)) {
      Split(Core, *Hob, TopPart(*Hob), PagesToSize(Pages), Type);
      return BaseOf(*Hob);
    }
  } while (MergeFreedRanges(Core));
  return std::nullopt;
}

// Gives Freed back to the free memory if it lies at its top, with the freed ranges above it.
void RaiseFreeTop(PEI_FOUNDATION_INSTANCE& Core, Allocation* Freed) {
  UINT64& Top = PageSourceOf(Core).Top;
  while (Freed != nullptr && BaseOf(*Freed) == Top) {
    Top = EndOf(*Freed);
    Retire(*Freed);
    Freed = FindAllocation(
        Core.HobList, [&](const Allocation& Hob) { return IsFree(Hob) && BaseOf(Hob) == Top; });
  }
}

}  // namespace

EFI_STATUS EFIAPI PeiInstallPeiMemory(const EFI_PEI_SERVICES** PeiServices,
                                      EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength) {
  WriteDebugMessage(DEBUG_INFO, "PeiInstallPeiMemory MemoryBegin 0x%LX, MemoryLength 0x%LX\n",
                    MemoryBegin, MemoryLength);
  PEI_FOUNDATION_INSTANCE& Core = InstanceOf(PeiServices);
  if (Core.PeiMemoryInstalled) {
    WriteDebugMessage(DEBUG_ERROR, "ERROR: PeiInstallPeiMemory is called more than once!\n");
    ASSERT_UNREACHABLE();
    return EFI_SUCCESS;
  }
  Core.PhysicalMemoryBegin = MemoryBegin;
  Core.PhysicalMemoryLength = MemoryLength;
  Core.FreePhysicalMemoryTop = MemoryBegin + MemoryLength;
  Core.SwitchStackRequested = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiAllocatePages(const EFI_PEI_SERVICES** PeiServices, EFI_MEMORY_TYPE MemoryType,
                                   UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory) {
  if (!IsAllocatable(MemoryType)) return EFI_INVALID_PARAMETER;
  PEI_FOUNDATION_INSTANCE& Core = InstanceOf(PeiServices);
  if (Core.HobList == nullptr) return EFI_NOT_AVAILABLE_YET;

  const PageSource Source = PageSourceOf(Core);
  if (AlignDown(Source.Top, EFI_PAGE_SIZE) < Source.Bottom) {
    WriteDebugMessage(DEBUG_ERROR, "AllocatePages failed: Out of space after padding.\n");
    return EFI_OUT_OF_RESOURCES;
  }
  Source.Top = AlignDown(Source.Top, EFI_PAGE_SIZE);

  const UINTN FreePages = (Source.Top - Source.Bottom) / EFI_PAGE_SIZE;
  if (Pages <= FreePages) {
    Source.Top -= PagesToSize(Pages);
    *Memory = Source.Top;
    DescribePages(Core, *Memory, PagesToSize(Pages), MemoryType);
    return EFI_SUCCESS;
  }
  if (const auto Reused = ReuseFreedPages(Core, Pages, MemoryType)) {
    *Memory = *Reused;
    return EFI_SUCCESS;
  }
  WriteDebugMessage(DEBUG_ERROR, "AllocatePages failed: No 0x%lx Pages is available.\n", Pages);
  WriteDebugMessage(DEBUG_ERROR,
                    "There is only left 0x%lx pages memory resource to be allocated.\n", FreePages);
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI PeiFreePages(const EFI_PEI_SERVICES** PeiServices, EFI_PHYSICAL_ADDRESS Memory,
                               UINTN Pages) {
  if (Pages == 0 || !IsAligned(Memory, EFI_PAGE_SIZE) ||
      Pages > (UINT64_MAX - Memory) / EFI_PAGE_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FOUNDATION_INSTANCE& Core = InstanceOf(PeiServices);
  if (Core.HobList == nullptr) return EFI_NOT_AVAILABLE_YET;

  const UINT64 Length = PagesToSize(Pages);
  Allocation* const Owner = FindAllocation(Core.HobList, [&](const Allocation& Hob) {
    return !IsFree(Hob) && BaseOf(Hob) <= Memory && Memory + Length <= EndOf(Hob);
  });
  if (Owner == nullptr) return EFI_NOT_FOUND;
  Split(Core, *Owner, Memory, Length, EfiConventionalMemory);
  RaiseFreeTop(Core, Owner);
  return EFI_SUCCESS;
}
