// The rendezvous of an MMI: every processor checks in, one becomes the boot processor (BSP) and
// calls the MM foundation's entry, the others run the procedures dispatched to them, and all leave
// together.
#pragma once

#include <Base/Types.h>

// Called by the entry code on every processor, with its slot.
void SmiProcessorEntry(UINTN CpuIndex);

// Whether Timeout ticks of the power-management timer have passed since Start.
bool IsSyncTimeout(UINT32 Start);

// The first MMI after MM ready-to-lock runs this on the BSP once the others are idle.
void ProtectAfterReadyToLock();

// Copies the five fields of the entry context into the MM system table, which the first MMI after
// an S3 resume needs.
void RestoreEntryContext();
