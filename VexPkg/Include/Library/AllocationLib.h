// Pool and pages of the phase that the image runs in: boot-services data in PEI and DXE, SMRAM in
// MM. Allocation gives nullptr when it fails; a free that fails is an assertion. PEI pool is never
// given back. Most code holds pool in a PoolPtr, PoolString or PoolVector instead of calling these.
#pragma once

#include <Uefi/Memory.h>

void* AllocPool(UINTN AllocationSize);
void* AllocZeroPool(UINTN AllocationSize);
void* AllocCopyPool(UINTN AllocationSize, const void* Buffer);

// Only DXE has pool of more than one type.
void* AllocPoolOfType(UINTN AllocationSize, EFI_MEMORY_TYPE MemoryType = EfiBootServicesData);

// A zeroed buffer that takes over the contents of OldBuffer (optional), which is freed. On failure
// OldBuffer stays valid.
void* ReallocPool(UINTN OldSize, UINTN NewSize, void* OldBuffer);

void ReleasePool(const void* Buffer);

// nullptr for 0 pages. Alignment is a power of two.
void* AllocPages(UINTN Pages);
void* AllocPagesOfType(EFI_MEMORY_TYPE MemoryType, UINTN Pages);
void* AllocAlignedPages(EFI_MEMORY_TYPE MemoryType, UINTN Pages, UINTN Alignment);

void ReleasePages(void* Buffer, UINTN Pages);
