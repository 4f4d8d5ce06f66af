#include "VirtualMemory.h"

EFI_MEMORY_TYPE PageTablePoolMemoryType() { return EfiRuntimeServicesData; }
