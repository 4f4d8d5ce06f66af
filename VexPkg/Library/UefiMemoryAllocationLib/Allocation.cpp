// Pool and pages from the boot services.
#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/UefiLib.h>

void* AllocPoolOfType(UINTN AllocationSize, EFI_MEMORY_TYPE MemoryType) {
  void* Buffer = nullptr;
  return EFI_ERROR(gBS->AllocatePool(MemoryType, AllocationSize, &Buffer)) ? nullptr : Buffer;
}

void ReleasePool(const void* Buffer) { ASSERT_SUCCEEDS(gBS->FreePool(const_cast<void*>(Buffer))); }

void* AllocPagesOfType(EFI_MEMORY_TYPE MemoryType, UINTN Pages) {
  EFI_PHYSICAL_ADDRESS Memory = 0;
  if (Pages == 0 || EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, MemoryType, Pages, &Memory)))
    return nullptr;
  return ToPointer(Memory);
}

void* AllocPages(UINTN Pages) { return AllocPagesOfType(EfiBootServicesData, Pages); }

void ReleasePages(void* Buffer, UINTN Pages) {
  ASSERT(Pages != 0);
  ASSERT_SUCCEEDS(gBS->FreePages(ToAddress(Buffer), Pages));
}
