// The main routine of the PEI foundation, which is entered three times and never returns:
//
//   from SEC, without OldInstance;
//   on the new stack, where it converts its pointers and loads a copy of its image;
//   in that copy, where it takes the instance over and dispatches the remaining modules.
#pragma once

#include "Instance.h"

void PeiFoundationMain(const EFI_SEC_PEI_HAND_OFF* SecCoreData,
                       const EFI_PEI_PPI_DESCRIPTOR* PpiList, PEI_FOUNDATION_INSTANCE* OldInstance);

// What the first and the last entry do before they dispatch.
void StartInstance(PEI_FOUNDATION_INSTANCE& Core, const EFI_SEC_PEI_HAND_OFF& SecCoreData,
                   const EFI_PEI_PPI_DESCRIPTOR* PpiList);
void TakeOverInstance(PEI_FOUNDATION_INSTANCE& Core, const PEI_FOUNDATION_INSTANCE& Old);
