// FlashBlockMm's entry.
#include <Library/ImageEntry.h>

#include "FwBlockService.h"

UEFI_IMAGE_ENTRY(FlashFvbInitialize)
