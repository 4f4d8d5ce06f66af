// Where MM lives: the SMRAM range that the SMRR describes, and the tiles of SMBASE, entry code and
// save-state map, one for each processor slot.
#pragma once

#include <optional>
#include <span>

#include <Base/Address.h>
#include <Pi/Smram.h>

struct SMRR_RANGE {
  UINT32 Base;
  UINT32 Size;
};

// The largest free range between 1 MiB and 4 GiB, of at least 0x3F000 bytes (the later of equal
// ones), grown by every range that touches it on either side, whatever their state. None when no
// range qualifies.
std::optional<SMRR_RANGE> ChooseSmrrRange(std::span<const EFI_SMRAM_DESCRIPTOR> Ranges);

inline constexpr UINT64 kSmiEntryOffset = 0x8000;
inline constexpr UINT64 kSmmDescriptorOffset = 0xFB00;
inline constexpr UINT64 kSaveStateOffset = 0xFC00;
inline constexpr UINT64 kSaveStateSize = 0x400;
inline constexpr UINT64 kTileDataSize = 0x1000;

// Every processor leaves reset with this SMBASE, so until relocation their save-state maps share
// one page.
inline constexpr UINT64 kDefaultSmbase = 0x30000;
inline constexpr UINT64 kInitialSaveStatePage =
    AlignDown(kDefaultSmbase + kSaveStateOffset, EFI_PAGE_SIZE);

// Slots share one buffer, their tiles interleaved: a slot's entry code lies in the data part of
// the tiles of the slots before it.
struct TILE_GEOMETRY {
  UINT64 CodeSize;  // The entry code, in whole pages.
  UINT64 TileSize;

  static TILE_GEOMETRY ForTemplate(UINT64 TemplateSize);

  UINTN BufferPages(UINTN MaxCpus) const;
  UINT64 Smbase(UINT64 Buffer, UINTN Slot) const {
    return Buffer - kSmiEntryOffset + Slot * TileSize;
  }
};
