// The build for Q35 machines with SMM.
#include <Library/ImageEntry.h>

#include "Platform.h"

extern const bool kBuildHasSmram = true;

PEI_MODULE_ENTRY(BoardInitPeiImageEntry)
