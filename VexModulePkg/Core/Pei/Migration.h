// The move from temporary RAM to permanent memory, which is then laid out, from the bottom:
//
//   stack | the rest of temporary RAM | HOB list -> free memory <- pages
#pragma once

#include "Instance.h"

// Once InstallPeiMemory was called, does not return: enters the main routine on the new stack.
void MigrateIfRequested(PEI_FOUNDATION_INSTANCE& Core, const EFI_SEC_PEI_HAND_OFF& SecCoreData);

// The steps of that move when SEC does not help. The first reserves the new stack; the second
// copies the pages, the IDT, the heap, the stack and whatever lies around them.
void PlanMigration(PEI_FOUNDATION_INSTANCE& Core, const EFI_SEC_PEI_HAND_OFF& SecCoreData);
void CopyTemporaryRam(PEI_FOUNDATION_INSTANCE& Core, const EFI_SEC_PEI_HAND_OFF& SecCoreData);

// After the copy, points the instance, the HOB list and the PPI database at permanent memory.
void AdoptPermanentMemory(PEI_FOUNDATION_INSTANCE& Core);
