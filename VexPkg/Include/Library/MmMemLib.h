// Checks of the buffers that code outside MM hands to an MM driver, and the MM names of pool.
#pragma once

#include <Library/AllocationLib.h>

// Whether [Buffer, Buffer + Length) may be touched on behalf of a caller outside MM: it must fit
// the physical address width and stay clear of SMRAM. After MM ready-to-lock it must also lie in
// one range that UEFI reserved for communication (reserved, runtime or ACPI NVS memory at the end
// of DXE), in no untested memory and in no read-only runtime memory. A refusal is logged.
bool SmmIsBufferOutsideSmmValid(EFI_PHYSICAL_ADDRESS Buffer, UINT64 Length);

// MM pool is runtime-services data in SMRAM. A buffer that does not lie in SMRAM goes back to the
// boot services.
inline void* MmAllocPool(UINTN Size) { return AllocPool(Size); }
inline void* MmAllocZeroPool(UINTN Size) { return AllocZeroPool(Size); }
inline void* MmAllocCopyPool(UINTN Size, const void* Buffer) { return AllocCopyPool(Size, Buffer); }
inline void MmReleasePool(const void* Buffer) { ReleasePool(Buffer); }
