// The driver's entry and unload.
#include <Guid/EventGroup.h>
#include <Library/DebugLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Protocol/LoadedImage.h>

#include "MemDisk.h"

namespace {

constinit EFI_RAM_DISK_PROTOCOL mRamDisk = {RamDiskRegister, RamDiskUnregister};
EFI_EVENT mReadyToBootEvent = nullptr;

void EFIAPI OnReadyToBoot(EFI_EVENT Event, void* Context) {
  // The event closes itself there; unload must not close it again.
  mReadyToBootEvent = nullptr;
  RamDiskAcpiCheck(Event, Context);
}

}  // namespace

EFI_STATUS EFIAPI MemDiskDxeUnload(EFI_HANDLE ImageHandle);

EFI_STATUS MemDiskDxeImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_LOADED_IMAGE_PROTOCOL* LoadedImage = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL::kGuid,
                                     reinterpret_cast<void**>(&LoadedImage)))) {
    LoadedImage->Unload = MemDiskDxeUnload;
  }
  if (LocateProtocolOrNull<EFI_RAM_DISK_PROTOCOL>() != nullptr) {
    WriteDebugMessage(DEBUG_INFO, "Driver already started!\n");
    return EFI_ALREADY_STARTED;
  }
  RETURN_IF_ERROR(RamDiskSetUpPage(ImageHandle));
  const EFI_STATUS Status =
      gBS->InstallMultipleProtocolInterfaces(&ImageHandle, &EFI_RAM_DISK_PROTOCOL::kGuid, &mRamDisk,
                                             &kMemDiskDriverGuid, RamDiskPagePrivate(), nullptr);
  if (EFI_ERROR(Status)) {
    RamDiskRemovePage();
    return Status;
  }
  if (SystemTable->Hdr.Revision < EFI_2_00_SYSTEM_TABLE_REVISION) {
    DebugReportAssert(__FILE__, __LINE__, "EFI1.1 can't support ReadyToBootEvent!");
  }
  ASSERT_SUCCEEDS(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, nullptr,
                                     &kEventReadyToBootGuid, &mReadyToBootEvent));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemDiskDxeUnload(EFI_HANDLE ImageHandle) {
  void* Private = nullptr;
  RETURN_IF_ERROR(gBS->HandleProtocol(ImageHandle, &kMemDiskDriverGuid, &Private));
  ASSERT(Private == RamDiskPagePrivate());
  // The handler lies in this image, so the event must not outlive it.
  if (mReadyToBootEvent != nullptr) gBS->CloseEvent(std::exchange(mReadyToBootEvent, nullptr));
  while (RAM_DISK_INSTANCE* Disk = mRamDiskList.First()) {
    if (EFI_ERROR(RamDiskRemove(*Disk, true))) break;
  }
  gBS->UninstallMultipleProtocolInterfaces(ImageHandle, &EFI_RAM_DISK_PROTOCOL::kGuid, &mRamDisk,
                                           &kMemDiskDriverGuid, Private, nullptr);
  RamDiskRemovePage();
  RamDiskForgetAcpi();
  FileExplorerLibDestructor();
  return EFI_SUCCESS;
}

UEFI_IMAGE_ENTRY(MemDiskDxeImageEntry)
