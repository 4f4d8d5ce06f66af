// The MM system table of an MM driver, found while the driver starts.
#pragma once

#include <Pi/MmSystemTable.h>

extern EFI_MM_SYSTEM_TABLE* gMmst;
