// An MM driver that misbehaves on request, so that the processor driver's page-fault reports can
// be seen: each request ends in a fault that stops MM.
#include "MmFaultProbe.h"

#include <Library/ImageEntry.h>
#include <Library/MmServicesTableLib.h>
#include <Library/UefiLib.h>

namespace {

// Deeper than any stack, but the compiler cannot know that.
volatile UINT64 mDepthLimit = UINT64_MAX;

[[gnu::noinline]] UINT64 Recurse(UINT64 Depth) {
  if (Depth == mDepthLimit) return 0;
  volatile UINT8 Frame[256];
  Frame[0] = static_cast<UINT8>(Depth);
  return Recurse(Depth + 1) + Frame[0];
}

EFI_STATUS EFIAPI Misbehave(EFI_HANDLE, const void*, void* Buffer, UINTN* Size) {
  if (Buffer == nullptr || Size == nullptr || *Size < sizeof(MM_FAULT_REQUEST)) {
    return EFI_INVALID_PARAMETER;
  }
  MM_FAULT_REQUEST Request;
  __builtin_memcpy(&Request, Buffer, sizeof Request);
  switch (Request.Kind) {
    case MmFaultStackOverflow:
      return Recurse(0) != 0 ? EFI_SUCCESS : EFI_ABORTED;
    case MmFaultReadOutside:
      return *ToPointer<volatile UINT64>(Request.Address) != 0 ? EFI_SUCCESS : EFI_ABORTED;
    case MmFaultCallOutside:
      ToPointer<void EFIAPI()>(Request.Address)();
      return EFI_SUCCESS;
    default:
      return EFI_UNSUPPORTED;
  }
}

EFI_STATUS MmFaultProbeMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  EFI_HANDLE Dispatch = nullptr;
  return gMmst->MmiHandlerRegister(Misbehave, &kMmFaultProbeGuid, &Dispatch);
}

}  // namespace

UEFI_IMAGE_ENTRY(MmFaultProbeMain)
