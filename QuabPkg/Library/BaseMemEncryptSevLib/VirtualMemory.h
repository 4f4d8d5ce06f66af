// The parts of the encryption-bit changes: the page-table pool and the splitting of large pages.
#pragma once

#include <Library/MemEncryptSevLib.h>
#include <Register/Paging.h>
#include <Uefi/Memory.h>

inline constexpr UINT64 kPageTableAddressField = 0xFFFFFFFFFFULL << EFI_PAGE_SHIFT;

// The memory type of the pool's pages, which depends on the phase.
EFI_MEMORY_TYPE PageTablePoolMemoryType();

// A page for a page table, from 2 MiB-aligned blocks that are write-protected with the tables; 0
// when none is left.
UINT64 AllocatePageTableMemory(UINTN Pages);

// Calls Visit for each block of the pool, with its physical base and size.
void ForEachPageTablePool(void (*Visit)(UINT64 Base, UINT64 Size, void* Context), void* Context);

// Replaces the 2 MiB page at PhysicalBase, whose directory entry is PageEntry2M, by 512 pages of
// 4 KiB. The attributes of the old entry are not kept.
void SplitLargePageTo4K(UINT64 PhysicalBase, UINT64* PageEntry2M);

// Where an entry points, without the encryption bit.
inline UINT64 EntryAddress(UINT64 Entry) {
  return Entry & kPageTableAddressField & ~GetSevEncryptionMask();
}

// The messages of this library name the image and the routine.
#define SEV_MESSAGE(Level, Routine, Format, ...) \
  WriteDebugMessage(Level, "%a:%a: " Format, gImageBaseName, Routine __VA_OPT__(, ) __VA_ARGS__)
