// The MM system table of an MM driver, found by its first library constructor.
#pragma once

#include <Pi/MmSystemTable.h>

extern EFI_MM_SYSTEM_TABLE* gMmst;
