// SafeWriteMm's entry.
#include <Library/ImageEntry.h>

#include "FtwDevice.h"

UEFI_IMAGE_ENTRY(FtwMmInitialize)
