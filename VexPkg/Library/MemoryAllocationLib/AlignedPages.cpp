// Aligned pages, cut from a larger block.
#include <Base/Address.h>
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>

void* AllocAlignedPages(EFI_MEMORY_TYPE MemoryType, UINTN Pages, UINTN Alignment) {
  ASSERT((Alignment & (Alignment - 1)) == 0);
  if (Pages == 0 || Alignment <= EFI_PAGE_SIZE) return AllocPagesOfType(MemoryType, Pages);

  const UINTN RealPages = Pages + SizeToPages(Alignment);
  ASSERT(RealPages > Pages);
  void* const Block = AllocPagesOfType(MemoryType, RealPages);
  if (Block == nullptr) return nullptr;

  const UINT64 Start = AlignUp(ToAddress(Block), Alignment);
  const UINTN PagesBefore = SizeToPages(Start - ToAddress(Block));
  if (PagesBefore != 0) ReleasePages(Block, PagesBefore);
  ReleasePages(ToPointer(Start + PagesToSize(Pages)), RealPages - Pages - PagesBefore);
  return ToPointer(Start);
}
