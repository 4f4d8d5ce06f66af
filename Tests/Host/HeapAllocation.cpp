// Pool and pages from the host's heap, where the sanitizers watch them.
#include <cstdlib>

#include <Base/Address.h>
#include <Host/HostTest.h>
#include <Library/AllocationLib.h>

namespace {

UINTN mAllocationsLeft = SIZE_MAX;

bool MayAllocate() { return mAllocationsLeft != 0 && mAllocationsLeft-- != 0; }

}  // namespace

void FailAllocationsAfter(UINTN Count) { mAllocationsLeft = Count; }

void* AllocPoolOfType(UINTN AllocationSize, EFI_MEMORY_TYPE) {
  return MayAllocate() ? std::malloc(AllocationSize) : nullptr;
}
void ReleasePool(const void* Buffer) { std::free(const_cast<void*>(Buffer)); }

void* AllocAlignedPages(EFI_MEMORY_TYPE, UINTN Pages, UINTN Alignment) {
  Alignment = std::max(Alignment, EFI_PAGE_SIZE);
  if (Pages == 0 || !MayAllocate()) return nullptr;
  return std::aligned_alloc(Alignment, AlignUp(PagesToSize(Pages), Alignment));
}
void* AllocPagesOfType(EFI_MEMORY_TYPE Type, UINTN Pages) {
  return AllocAlignedPages(Type, Pages, 0);
}
void* AllocPages(UINTN Pages) { return AllocPagesOfType(EfiBootServicesData, Pages); }
void ReleasePages(void* Buffer, UINTN) { std::free(Buffer); }
