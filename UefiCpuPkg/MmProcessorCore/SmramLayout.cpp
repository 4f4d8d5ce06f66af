#include "SmramLayout.h"

#include <bit>

#include <Base/Address.h>

namespace {

constexpr UINT64 kLowestSmrrSize = 0x3F000;
constexpr UINT64 kLowestSmrrBase = 1_MiB;
constexpr UINT64 kSmrrLimit = 4_GiB;
constexpr UINT64 kNotFree = EFI_ALLOCATED | EFI_NEEDS_TESTING | EFI_NEEDS_ECC_INITIALIZATION;

// One pass of the merge; whether it grew the range.
bool MergeNeighbours(std::span<const EFI_SMRAM_DESCRIPTOR> Ranges, SMRR_RANGE& Smrr) {
  bool Grew = false;
  for (const EFI_SMRAM_DESCRIPTOR& Range : Ranges) {
    if (Range.CpuStart < Smrr.Base && Range.CpuStart + Range.PhysicalSize == Smrr.Base) {
      Smrr.Base = static_cast<UINT32>(Range.CpuStart);
      Smrr.Size += static_cast<UINT32>(Range.PhysicalSize);
      Grew = true;
    } else if (Range.CpuStart == static_cast<UINT32>(Smrr.Base + Smrr.Size) &&
               Range.PhysicalSize > 0) {
      Smrr.Size += static_cast<UINT32>(Range.PhysicalSize);
      Grew = true;
    }
  }
  return Grew;
}

}  // namespace

std::optional<SMRR_RANGE> ChooseSmrrRange(std::span<const EFI_SMRAM_DESCRIPTOR> Ranges) {
  const EFI_SMRAM_DESCRIPTOR* Chosen = nullptr;
  UINT64 Largest = kLowestSmrrSize;
  for (const EFI_SMRAM_DESCRIPTOR& Range : Ranges) {
    if ((Range.RegionState & kNotFree) != 0) continue;
    if (Range.CpuStart >= kLowestSmrrBase &&
        FitsWithin(Range.CpuStart, Range.PhysicalSize, kSmrrLimit) &&
        Range.PhysicalSize >= Largest) {
      Chosen = &Range;
      Largest = Range.PhysicalSize;
    }
  }
  if (Chosen == nullptr) return std::nullopt;
  SMRR_RANGE Smrr{static_cast<UINT32>(Chosen->CpuStart), static_cast<UINT32>(Chosen->PhysicalSize)};
  while (MergeNeighbours(Ranges, Smrr)) {
  }
  return Smrr;
}

TILE_GEOMETRY TILE_GEOMETRY::ForTemplate(UINT64 TemplateSize) {
  const UINT64 CodeSize = AlignUp(TemplateSize, EFI_PAGE_SIZE);
  return {CodeSize, 2 * std::bit_floor(CodeSize + kTileDataSize - 1)};
}

UINTN TILE_GEOMETRY::BufferPages(UINTN MaxCpus) const {
  return SizeToPages(kSmiEntryOffset + TileSize * (MaxCpus - 1));
}
