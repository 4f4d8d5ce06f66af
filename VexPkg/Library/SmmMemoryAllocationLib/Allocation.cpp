// Pool and pages in SMRAM, as runtime-services data. A buffer outside SMRAM came from the boot
// services, and goes back to them.
#include <algorithm>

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

EFI_STATUS ReadSmramRanges() {
  EFI_SMM_ACCESS2_PROTOCOL* Access = nullptr;
  ASSERT_SUCCEEDS(LocateProtocol(Access));
  UINTN Size = 0;
  EFI_STATUS Status = Access->GetCapabilities(Access, &Size, nullptr);
  ASSERT_TEXT(Status == EFI_BUFFER_TOO_SMALL,
              "Status == ((RETURN_STATUS)(0x8000000000000000ULL | (5)))");
  void* Buffer = nullptr;
  Status = gMmst->MmAllocatePool(kMmPoolType, Size, &Buffer);
  mSmramRanges = EFI_ERROR(Status) ? nullptr : static_cast<EFI_SMRAM_DESCRIPTOR*>(Buffer);
  ASSERT_NOT_NULL(mSmramRanges);
  ASSERT_SUCCEEDS(Access->GetCapabilities(Access, &Size, mSmramRanges));
  mSmramRangeCount = Size / sizeof(EFI_SMRAM_DESCRIPTOR);
  return EFI_SUCCESS;
}

void ForgetSmramRanges() {
  if (mSmramRanges != nullptr) ASSERT_SUCCEEDS(gMmst->MmFreePool(mSmramRanges));
  mSmramRanges = nullptr;
  mSmramRangeCount = 0;
}

LIBRARY_CONSTRUCTOR(MmPool, ReadSmramRanges, ForgetSmramRanges);

// Without the ranges, which a host test does not read, everything is taken for SMRAM.
bool IsInSmram(const void* Buffer) {
  const UINT64 Address = ToAddress(Buffer);
  return mSmramRangeCount == 0 ||
         std::any_of(mSmramRanges, mSmramRanges + mSmramRangeCount, [&](const auto& Range) {
           return Address - Range.CpuStart < Range.PhysicalSize;
         });
}

}  // namespace

void* AllocPoolOfType(UINTN AllocationSize, EFI_MEMORY_TYPE) {
  void* Buffer = nullptr;
  return EFI_ERROR(gMmst->MmAllocatePool(kMmPoolType, AllocationSize, &Buffer)) ? nullptr : Buffer;
}

void ReleasePool(const void* Buffer) {
  void* const Owned = const_cast<void*>(Buffer);
  const EFI_STATUS Status = IsInSmram(Buffer) ? gMmst->MmFreePool(Owned) : gBS->FreePool(Owned);
  ASSERT_EFI_ERROR(Status);
}

void* AllocPagesOfType(EFI_MEMORY_TYPE, UINTN Pages) {
  EFI_PHYSICAL_ADDRESS Memory = 0;
  if (Pages == 0 ||
      EFI_ERROR(gMmst->MmAllocatePages(AllocateAnyPages, kMmPoolType, Pages, &Memory))) {
    return nullptr;
  }
  return ToPointer(Memory);
}

void* AllocPages(UINTN Pages) { return AllocPagesOfType(kMmPoolType, Pages); }

void ReleasePages(void* Buffer, UINTN Pages) {
  ASSERT(Pages != 0);
  ASSERT_SUCCEEDS(gMmst->MmFreePages(ToAddress(Buffer), Pages));
}
