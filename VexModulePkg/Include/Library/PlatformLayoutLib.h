// Where the board keeps what the generic drivers share with its other firmware: the areas of the
// variable flash and the page of the lock-box table. The board's library gives them, fixed when the
// firmware is built, so that no driver outside the board's package knows an address.
#pragma once

#include <Base/Address.h>

struct PLATFORM_LAYOUT {
  MemoryRegion VariableVolume;  // The firmware volume of non-volatile data.
  MemoryRegion VariableStore;   // Its start: the volume header, then the store of variables.
  MemoryRegion WorkingBlock;    // The fault-tolerant write's working block.
  MemoryRegion SpareArea;       // Where the fault-tolerant write stages the blocks it rewrites.
  MemoryRegion LockBoxTable;    // In memory: the lock boxes of a build without SMRAM.
};

const PLATFORM_LAYOUT& PlatformLayout();
