// What every processor needs for its MMIs: the synchronisation records, its own GDT and TSS, its
// SMM descriptor and entry code in its tile, and the page tables that the entry code loads.
#pragma once

#include "PageTables.h"

// The paging of MM for this processor, from the CPU HOB and CPUID, with its log lines.
MM_PAGING ReadPagingFeatures(UINT64 Stacks, UINT64 StackSize, UINTN Slots, UINT64 EncryptionMask);

// Returns the root of the page tables. A failure is an assertion.
UINT64 InitializeMmSyncAndPaging(const MM_PAGING& Paging);
