// Memory protection of MM: the maps of the rest of the machine that ready-to-lock captures, the
// protection that the first MMI after it applies, and attribute changes for other MM drivers.
#pragma once

#include <span>

#include <Pi/DxeServices.h>
#include <Protocol/MmMemoryAttribute.h>

#include "PageTables.h"
#include "SmramLayout.h"

// What the protection needs of the start-up, set there.
struct MM_PROTECTION_LAYOUT {
  PAGE_TABLE_VIEW Tables;
  SMRR_RANGE Smrr;
  std::span<const EFI_SMRAM_DESCRIPTOR> Smram;
  TILE_GEOMETRY Tiles;
  const UINT64* SmBase;  // Of each slot.
  UINTN Slots;
  UINT64 GdtBase;  // The GDT and TSS copies of all processors.
  UINT64 GdtSize;
  UINT64 IdtBase;
  UINT64 IdtSize;
  UINT64 Stacks;  // StackSize bytes for each slot; the second page is the guard.
  UINT64 StackSize;
};
extern MM_PROTECTION_LAYOUT mProtection;

extern const MM_MEMORY_ATTRIBUTE_PROTOCOL mMmMemoryAttribute;

// Whether new mappings of the page-fault handler are to be non-executable.
extern bool mNxForNewMappings;

// The memory map, sorted and merged, the untested GCD ranges and the UEFI memory attributes
// table, copied into SMRAM. Called at ready-to-lock; an allocation failure is an assertion.
void CaptureUefiMemoryMaps();

// Whether a data access to Address outside SMRAM is forbidden by the captured maps.
bool IsForbiddenAccess(UINT64 Address);

// Maps the missing page of Address on demand; new and changed table pages stay read-only once
// the tables are locked.
void MapMissingPage(UINT64 Address);

// Each changes whole pages and flushes the TLBs of all processors when it changed anything.
EFI_STATUS SetPageAttributes(UINT64 BaseAddress, UINT64 Length, UINT64 Attributes,
                             bool* Split = nullptr);
EFI_STATUS ClearPageAttributes(UINT64 BaseAddress, UINT64 Length, UINT64 Attributes);
