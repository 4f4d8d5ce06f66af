// Pages and pool in SMRAM, the memory behind the MM system table's allocation services. The free
// pages describe themselves, so the allocator needs no memory of its own.
//
// Only runtime-services code and data can be had; any other type is EFI_INVALID_PARAMETER.
#pragma once

#include <Uefi/BootServices.h>

namespace MmCore {

// Hands a range of SMRAM to the allocator. The partial pages at its ends are left out.
void AddSmramRange(EFI_PHYSICAL_ADDRESS Base, UINT64 Size);

// Whether [Base, Base + Length) touches a range that the allocator was given. Length 0 asks about
// the byte at Base.
bool OverlapsSmram(UINT64 Base, UINT64 Length);

// AllocateAnyPages takes the highest pages that fit, AllocateMaxAddress the highest that end at or
// below *Memory, AllocateAddress exactly those at *Memory.
// EFI_INVALID_PARAMETER  A bad type, a misaligned address, or no Memory.
// EFI_OUT_OF_RESOURCES   Nothing fits.
// EFI_NOT_FOUND          AllocateAddress of pages that are not free SMRAM.
EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS* Memory);

// EFI_NOT_FOUND          The pages are not SMRAM, or some of them are free.
// EFI_INVALID_PARAMETER  Memory is misaligned.
EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);

// Buffers are 16-byte aligned.
// EFI_INVALID_PARAMETER  A bad type, or no Buffer.
// EFI_OUT_OF_RESOURCES
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer);

// EFI_INVALID_PARAMETER  Buffer is not a live pool buffer of SMRAM.
EFI_STATUS EFIAPI FreePool(void* Buffer);

// Free pages in all, for tests and the start-up log.
UINT64 FreePageCount();

}  // namespace MmCore
