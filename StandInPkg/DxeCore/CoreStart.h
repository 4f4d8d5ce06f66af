// The start of the core that needs no machine: memory, tables, the core's own image and the
// volumes. The entry point and host tests both begin here.
#pragma once

#include <Base/Status.h>

namespace DxeCore {

// BuildMemoryMap comes first, so that the caller may take pages, for a stack, before this.
// EFI_OUT_OF_RESOURCES  The HOBs describe more than the maps can hold, or too little memory.
EFI_STATUS StartCore(void* HobList, void* CoreImageBase, UINT64 CoreImageSize);

// Calls the boot device selection protocol if a driver installed it. Returns if there is none.
void EnterBootManager();

}  // namespace DxeCore
