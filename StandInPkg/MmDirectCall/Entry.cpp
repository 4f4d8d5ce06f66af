// The entry of the MMI of the build without SMRAM.
#include <Library/ImageEntry.h>

#include "MmDirectCall.h"

UEFI_IMAGE_ENTRY(MmDirectCallMain)
