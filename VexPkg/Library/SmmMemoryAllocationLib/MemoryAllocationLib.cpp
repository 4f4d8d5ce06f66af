// Pool and pages of an MM driver, in SMRAM. A driver may also be handed pool of the boot services,
// so a free decides by the SMRAM ranges where a buffer came from.
#include <span>

#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/MmServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SmmAccess2.h>

namespace {

constexpr EFI_MEMORY_TYPE kMmPoolType = EfiRuntimeServicesData;

EFI_SMRAM_DESCRIPTOR* mSmramRanges = nullptr;
UINTN mSmramRangeCount = 0;

bool IsInSmram(const void* Buffer) {
  const UINT64 Address = ToAddress(Buffer);
  for (const EFI_SMRAM_DESCRIPTOR& Range : std::span{mSmramRanges, mSmramRangeCount}) {
    if (Address - Range.CpuStart < Range.PhysicalSize) return true;
  }
  return false;
}

EFI_STATUS ReadSmramRanges() {
  EFI_SMM_ACCESS2_PROTOCOL* Access = nullptr;
  EFI_STATUS Status = LocateProtocol(Access);
  ASSERT_EFI_ERROR(Status);
  RETURN_IF_ERROR(Status);
  UINTN Size = 0;
  Status = Access->GetCapabilities(Access, &Size, nullptr);
  ASSERT_TEXT(Status == EFI_BUFFER_TOO_SMALL,
              "Status == ((RETURN_STATUS)(0x8000000000000000ULL | (5)))");
  mSmramRanges = static_cast<EFI_SMRAM_DESCRIPTOR*>(AllocPool(Size));
  ASSERT_NOT_NULL(mSmramRanges);
  if (mSmramRanges == nullptr) return EFI_OUT_OF_RESOURCES;
  Status = Access->GetCapabilities(Access, &Size, mSmramRanges);
  ASSERT_EFI_ERROR(Status);
  mSmramRangeCount = Size / sizeof(EFI_SMRAM_DESCRIPTOR);
  return Status;
}

// Only when the driver's initialisation fails.
void ReleaseSmramRanges() {
  ReleasePool(mSmramRanges);
  mSmramRanges = nullptr;
  mSmramRangeCount = 0;
}
LIBRARY_CONSTRUCTOR(MmPool, ReadSmramRanges, ReleaseSmramRanges);

}  // namespace

void* AllocPoolOfType(UINTN AllocationSize, EFI_MEMORY_TYPE) {
  void* Buffer = nullptr;
  return EFI_ERROR(gMmst->MmAllocatePool(kMmPoolType, AllocationSize, &Buffer)) ? nullptr : Buffer;
}

void ReleasePool(const void* Buffer) {
  auto* const Owned = const_cast<void*>(Buffer);
  const EFI_STATUS Status = IsInSmram(Buffer) ? gMmst->MmFreePool(Owned) : gBS->FreePool(Owned);
  ASSERT_EFI_ERROR(Status);
}

void* AllocPagesOfType(EFI_MEMORY_TYPE MemoryType, UINTN Pages) {
  EFI_PHYSICAL_ADDRESS Memory = 0;
  if (Pages == 0 ||
      EFI_ERROR(gMmst->MmAllocatePages(AllocateAnyPages, MemoryType, Pages, &Memory))) {
    return nullptr;
  }
  return ToPointer(Memory);
}

void* AllocPages(UINTN Pages) { return AllocPagesOfType(kMmPoolType, Pages); }

void ReleasePages(void* Buffer, UINTN Pages) {
  ASSERT(Pages != 0);
  ASSERT_SUCCEEDS(gMmst->MmFreePages(ToAddress(Buffer), Pages));
}
