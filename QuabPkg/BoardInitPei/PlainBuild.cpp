// The build without SMRAM: for either machine, and the one that resumes from S3.
#include <Library/ImageEntry.h>

#include "Platform.h"

extern const bool kBuildHasSmram = false;

PEI_MODULE_ENTRY(BoardInitPeiImageEntry)
