// SMBASE relocation: each processor takes one MMI at the default SMBASE, moves its SMBASE to its
// own tile, and marks itself done once it has left MM.
#pragma once

#include <Base/Types.h>

// The static GDT of relocation, which each processor's copy repeats: flat 32-bit code and data,
// 16-bit code and data, 64-bit code and a TSS.
inline constexpr UINTN kSmiGdtEntries = 10;
extern const UINT64 gcSmiGdt[kSmiGdtEntries];
inline constexpr UINT16 kTssSelector = 0x40;

extern BOOLEAN* mRebased;        // One flag for each slot.
extern UINT8 mSmmSaveStateMode;  // 32 or 64: how the processors' maps are laid out.
extern UINT32 mSmmCr0;           // Of the BSP at relocation.
extern UINT32 mSmmCr4;
extern bool mXdSupported;

// Gives every present processor its SMBASE, one at a time, the BSP last, and leaves the default
// SMBASE area as it was. A processor that never takes its MMI leaves the BSP waiting.
void RelocateAllSmbases();
