// The foundation's own pool and pages, which are SMRAM like those of every MM image.
#include <Base/Address.h>
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>

#include "SmramMemory.h"

void* AllocPoolOfType(UINTN AllocationSize, EFI_MEMORY_TYPE) {
  void* Buffer = nullptr;
  return EFI_ERROR(MmCore::AllocatePool(EfiRuntimeServicesData, AllocationSize, &Buffer)) ? nullptr
                                                                                          : Buffer;
}

void ReleasePool(const void* Buffer) {
  ASSERT_SUCCEEDS(MmCore::FreePool(const_cast<void*>(Buffer)));
}

void* AllocPagesOfType(EFI_MEMORY_TYPE MemoryType, UINTN Pages) {
  EFI_PHYSICAL_ADDRESS Memory = 0;
  if (Pages == 0 || EFI_ERROR(MmCore::AllocatePages(AllocateAnyPages, MemoryType, Pages, &Memory)))
    return nullptr;
  return ToPointer(Memory);
}

void* AllocPages(UINTN Pages) { return AllocPagesOfType(EfiRuntimeServicesData, Pages); }

void ReleasePages(void* Buffer, UINTN Pages) {
  ASSERT(Pages != 0);
  ASSERT_SUCCEEDS(MmCore::FreePages(ToAddress(Buffer), Pages));
}
