// Pool and pages from the PEI services.
#include <Base/Address.h>
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>

void* AllocPoolOfType(UINTN AllocationSize, EFI_MEMORY_TYPE) {
  return PeiSvcAllocatePool(AllocationSize);
}

// PEI pool lies in the HOB list, which only grows.
void ReleasePool(const void*) {}

void* AllocPagesOfType(EFI_MEMORY_TYPE MemoryType, UINTN Pages) {
  EFI_PHYSICAL_ADDRESS Memory = 0;
  if (Pages == 0 || EFI_ERROR(PeiSvcAllocatePages(MemoryType, Pages, &Memory))) return nullptr;
  return ToPointer(Memory);
}

void* AllocPages(UINTN Pages) { return AllocPagesOfType(EfiBootServicesData, Pages); }

void ReleasePages(void* Buffer, UINTN Pages) {
  ASSERT(Pages != 0);
  ASSERT_SUCCEEDS(PeiSvcFreePages(ToAddress(Buffer), Pages));
}
