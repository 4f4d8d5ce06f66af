// The header page of each block of the page-table pool.
#pragma once

#include <Base/Types.h>

struct PAGE_TABLE_POOL {
  UINT64 NextPool;  // Its own address when it is the only block.
  UINT64 Offset;    // Of the next free page.
  UINT64 FreePages;
};

// The physical address of the block that pages come from now, or 0 before the first.
UINT64 CurrentPageTablePool();
