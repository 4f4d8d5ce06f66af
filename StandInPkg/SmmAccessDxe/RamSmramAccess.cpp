// The SMM access protocol of the build without SMRAM, for either machine. MM runs there in
// ordinary memory: one block of runtime-services code, which the operating system maps as it maps
// any runtime memory, one to one among others, and which is never converted. Open, close and lock
// only keep their states, since nothing hides the block. The store is therefore not protected
// from the operating system in this build.
//
// MM's flash driver reaches the variable flash by its physical address under the operating
// system too, so the flash is listed as runtime MMIO for the operating system to map.
#include <utility>

#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Pi/DxeServices.h>
#include <Platform/MemoryMap.h>
#include <Protocol/SmmAccess2.h>

namespace {

// Enough for the MM foundation, the flash, fault-tolerant-write and variable drivers, the
// crypto library's heap and MM's stack.
constexpr UINTN kBlockPages = 8_MiB / EFI_PAGE_SIZE;
constexpr UINT64 kFlashAttributes = EFI_MEMORY_UC | EFI_MEMORY_RUNTIME;

constinit EFI_SMRAM_DESCRIPTOR mBlock{};

EFI_STATUS EFIAPI Open(EFI_SMM_ACCESS2_PROTOCOL* This) {
  if (This->LockState) return EFI_DEVICE_ERROR;
  This->OpenState = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Close(EFI_SMM_ACCESS2_PROTOCOL* This) {
  This->OpenState = false;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Lock(EFI_SMM_ACCESS2_PROTOCOL* This) {
  if (This->OpenState) return EFI_DEVICE_ERROR;
  This->LockState = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetCapabilities(const EFI_SMM_ACCESS2_PROTOCOL* This, UINTN* SmramMapSize,
                                  EFI_SMRAM_DESCRIPTOR* SmramMap) {
  if (SmramMapSize == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN Capacity = std::exchange(*SmramMapSize, sizeof mBlock);
  if (Capacity < sizeof mBlock) return EFI_BUFFER_TOO_SMALL;
  if (SmramMap == nullptr) return EFI_INVALID_PARAMETER;
  *SmramMap = mBlock;
  SmramMap->RegionState = EFI_CACHEABLE | (This->OpenState ? EFI_SMRAM_OPEN : EFI_SMRAM_CLOSED) |
                          (This->LockState ? EFI_SMRAM_LOCKED : 0);
  return EFI_SUCCESS;
}

constinit EFI_SMM_ACCESS2_PROTOCOL mAccess{Open, Close, Lock, GetCapabilities, false, false};

EFI_STATUS ListVariableFlash() {
  RETURN_IF_ERROR(gDS->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, kVariableFlash.Base,
                                      kVariableFlash.Size, kFlashAttributes));
  return gDS->SetMemorySpaceAttributes(kVariableFlash.Base, kVariableFlash.Size, kFlashAttributes);
}

}  // namespace

EFI_STATUS RamSmramAccessMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  // Below 4 GiB, where the other build's SMRAM lies too.
  EFI_PHYSICAL_ADDRESS Base = 4_GiB - 1;
  RETURN_IF_ERROR(
      gBS->AllocatePages(AllocateMaxAddress, EfiRuntimeServicesCode, kBlockPages, &Base));
  mBlock = {Base, Base, PagesToSize(kBlockPages), EFI_SMRAM_CLOSED | EFI_CACHEABLE};
  WriteDebugMessage(DEBUG_INFO, "SmmAccessDxe: MM gets 0x%lx bytes of RAM at 0x%lx\n",
                    mBlock.PhysicalSize, Base);
  RETURN_IF_ERROR(ListVariableFlash());
  EFI_HANDLE Handle = ImageHandle;
  return InstallProtocol(Handle, mAccess);
}
