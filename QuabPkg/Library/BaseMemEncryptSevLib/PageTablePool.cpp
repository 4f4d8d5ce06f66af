// Pages for page tables, from blocks of 2 MiB that lie on 2 MiB boundaries, so that each block can
// be write-protected with one large-page entry. The blocks form a ring.
#include "PageTablePool.h"

#include <Base/Address.h>
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/ImageEntry.h>

#include "VirtualMemory.h"

namespace {

constexpr UINTN kPoolPages = 512;
constexpr UINT64 kPoolAlignment = 2_MiB;

UINT64 mPageTablePool = 0;

PAGE_TABLE_POOL& Header(UINT64 Pool) { return *AtPhysical<PAGE_TABLE_POOL>(Pool); }

// Twice the block's size is allocated, and what lies around the aligned block given back.
UINT64 NewPool() {
  const UINT64 Start = ToAddress(AllocPagesOfType(PageTablePoolMemoryType(), 2 * kPoolPages));
  if (Start == 0) return 0;
  const UINT64 Aligned = AlignUp(Start, kPoolAlignment);
  const UINTN PagesBefore = SizeToPages(Aligned - Start);
  // An aligned block has no pages before it, and freeing 0 pages would be an error.
  if (PagesBefore != 0) ReleasePages(ToPointer(Start), PagesBefore);
  ReleasePages(ToPointer(Aligned + PagesToSize(kPoolPages)), kPoolPages - PagesBefore);

  PAGE_TABLE_POOL& Pool = Header(Aligned);
  Pool.NextPool = mPageTablePool == 0 ? Aligned : Header(mPageTablePool).NextPool;
  Pool.Offset = EFI_PAGE_SIZE;
  Pool.FreePages = kPoolPages - 1;
  if (mPageTablePool != 0) Header(mPageTablePool).NextPool = Aligned;
  return Aligned;
}

}  // namespace

UINT64 CurrentPageTablePool() { return mPageTablePool; }

void ForEachPageTablePool(void (*Visit)(UINT64 Base, UINT64 Size, void* Context), void* Context) {
  if (mPageTablePool == 0) return;
  UINT64 Pool = mPageTablePool;
  do {
    const PAGE_TABLE_POOL& Block = Header(Pool);
    Visit(Pool, Block.Offset + PagesToSize(Block.FreePages), Context);
    Pool = Block.NextPool;
  } while (Pool != mPageTablePool);
}

UINT64 AllocatePageTableMemory(UINTN Pages) {
  ASSERT(Pages == 1);
  if (mPageTablePool == 0 || Header(mPageTablePool).FreePages == 0) {
    const UINT64 Pool = NewPool();
    if (Pool == 0) {
      WriteDebugMessage(DEBUG_ERROR, "ERROR: Out of aligned pages\r\n");
      return 0;
    }
    mPageTablePool = Pool;
  }
  PAGE_TABLE_POOL& Pool = Header(mPageTablePool);
  const UINT64 Page = mPageTablePool + Pool.Offset;
  Pool.Offset += EFI_PAGE_SIZE;
  Pool.FreePages -= 1;
  SEV_MESSAGE(DEBUG_VERBOSE, "AllocatePageTableMemory", "Buffer=0x%Lx Pages=%ld\n", Page, Pages);
  return Page;
}
