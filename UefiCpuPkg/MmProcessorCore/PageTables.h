// The page tables of MM: built once at start-up as a complete identity map, 4 KiB pages only
// around the stack guards, and edited afterwards by attribute.
#pragma once

#include <Base/Status.h>

// Zeroed pages for tables, or nullptr.
using PAGE_TABLE_ALLOCATOR = void* (*)(UINTN Pages);

struct MM_PAGING {
  UINT8 PhysicalAddressBits;
  bool FiveLevel;
  bool Has1GiBPages;
  UINT64 EncryptionMask;  // ORed into every entry.
  UINT64 Stacks;          // StackSize bytes for each processor; the second page is the guard.
  UINT64 StackSize;
  UINTN CpuCount;
  PAGE_TABLE_ALLOCATOR Allocate;
};

// In page-table entries.
inline constexpr UINT64 kPageNoReclaim = UINT64{1} << 62;
inline constexpr unsigned kSubEntryCountShift = 52;

// A directory-pointer table of four entries that maps 0-4 GiB with 2 MiB pages, and with 4 KiB
// pages where a stack's guard page lies, which is not present. 0 when the pages run out.
UINT64 BuildBelow4GibPageTable(const MM_PAGING& Paging);

// The root, PML4 or PML5, of the complete identity map. 0 when the pages run out.
UINT64 BuildMmPageTables(const MM_PAGING& Paging);

// Tables in use, read through their root.
struct PAGE_TABLE_VIEW {
  UINT64 Root;
  bool FiveLevel;
  UINT64 EncryptionMask;
  bool XdSupported;
  UINT8 PhysicalAddressBits;
  PAGE_TABLE_ALLOCATOR Allocate;  // For splitting large pages.
};

// Replaces the large page of Entry, at level 2 or 3, by a table of 512 pages one level down with
// the same attributes. False when no page is left for the table.
bool SplitLargePage(const PAGE_TABLE_VIEW& Tables, UINT64& Entry, UINTN Level);

// The table that a table entry points to.
UINT64* TableOfEntry(const PAGE_TABLE_VIEW& Tables, UINT64 Entry);

// Calls Visit(Level, Entry) for every entry that is not zero, parents before children. Changes that
// Visit makes to an entry are followed.
template <typename Visitor>
void ForEachPageEntry(const PAGE_TABLE_VIEW& Tables, Visitor&& Visit);

// The entry that maps Address, and its level (1 for 4 KiB); nullptr where nothing is mapped.
UINT64* LookupPageEntry(const PAGE_TABLE_VIEW& Tables, UINT64 Address, UINTN& Level);

// Sets or clears EFI_MEMORY_RP, EFI_MEMORY_RO and EFI_MEMORY_XP over whole pages, splitting
// large pages where the range does not cover them. The caller flushes the TLBs when Modified.
// EFI_INVALID_PARAMETER  Length is 0.
// EFI_UNSUPPORTED        The range leaves the address space, is not wholly mapped, or a split
//                        found no page for its table.
EFI_STATUS ConvertPageAttributes(const PAGE_TABLE_VIEW& Tables, UINT64 BaseAddress, UINT64 Length,
                                 UINT64 Attributes, bool IsSet, bool* Split, bool& Modified);

// The attributes of the mappings of a range, which must all be the same.
// EFI_INVALID_PARAMETER  Length is below a page, or Attributes is missing.
// EFI_UNSUPPORTED        A part is not mapped.
// EFI_NO_MAPPING         The mappings differ; Attributes holds the last one's.
EFI_STATUS GetPageAttributes(const PAGE_TABLE_VIEW& Tables, UINT64 BaseAddress, UINT64 Length,
                             UINT64* Attributes);

template <typename Visitor>
void ForEachPageEntryAt(const PAGE_TABLE_VIEW& Tables, UINT64* Table, UINTN Level, Visitor& Visit) {
  constexpr UINT64 kPresent = 1, kLarge = UINT64{1} << 7;
  for (UINTN Index = 0; Index < 512; ++Index) {
    if (Table[Index] == 0) continue;
    Visit(Level, Table[Index]);
    const bool IsTable =
        Level > 1 && (Table[Index] & kPresent) != 0 && (Level > 3 || (Table[Index] & kLarge) == 0);
    if (IsTable) ForEachPageEntryAt(Tables, TableOfEntry(Tables, Table[Index]), Level - 1, Visit);
  }
}

template <typename Visitor>
void ForEachPageEntry(const PAGE_TABLE_VIEW& Tables, Visitor&& Visit) {
  ForEachPageEntryAt(Tables, TableOfEntry(Tables, Tables.Root), Tables.FiveLevel ? 5 : 4, Visit);
}
