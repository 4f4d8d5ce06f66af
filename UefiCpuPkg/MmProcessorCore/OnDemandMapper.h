// Mappings made when MM first touches a 2 MiB page that its tables do not map, from a pool of
// free table pages; when the pool is empty, the table that was used least recently goes back to it.
// With the complete map of this driver nothing outside SMRAM is missing, so the pool starts empty.
#pragma once

#include <Support/List.h>

#include "PageTables.h"

// A free table page, linked through its first bytes.
struct FREE_TABLE_PAGE {
  LIST_NODE Link;
};
using FREE_TABLE_PAGES = List<&FREE_TABLE_PAGE::Link>;

// In directory entries: how recently the table behind them was used, 0 (long ago) to 7.
inline constexpr unsigned kAccessCounterShift = 9;
inline constexpr UINT64 kAccessCounterMask = UINT64{7} << kAccessCounterShift;
inline constexpr UINT64 kAccessCounterFull = 7;
// Also in directory entries: the entries in use in the table behind them, less one.
inline constexpr UINT64 kSubEntryCountMask = UINT64{0x1FF} << kSubEntryCountShift;

// Maps the 2 MiB page of Address to itself, non-executable when NoExecute, taking the tables that
// its path lacks from FreePages (after a reclaim when it is empty). Every directory entry on the
// path is marked used now. A path that already maps Address, or nothing left to reclaim, is an
// assertion.
void MapOnDemand(const PAGE_TABLE_VIEW& Tables, FREE_TABLE_PAGES& FreePages, UINT64 Address,
                 bool NoExecute);

// Gives the table used least recently back to FreePages, and its parent too when that held
// nothing else. The tables on the path of Address, and those under entries marked not to be
// reclaimed, stay. Nothing to reclaim is an assertion.
void ReclaimPageTable(const PAGE_TABLE_VIEW& Tables, FREE_TABLE_PAGES& FreePages, UINT64 Address);
