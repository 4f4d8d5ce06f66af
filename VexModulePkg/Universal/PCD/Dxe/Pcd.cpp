// ConfigDbDxe's entry.
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/PcdMemberTables.h>
#include <Library/UefiLib.h>
#include <Pi/FirmwareFile.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Pcd.h>
#include <Protocol/VariableLock.h>

#include "Service.h"
#include "Variables.h"

namespace {

using Tables = PcdMemberTables<DxePcd>;

void* mLockRegistration;

EFI_STATUS ReadOwnImage(EFI_HANDLE ImageHandle, ByteSpan& Image) {
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  EFI_FIRMWARE_VOLUME2_PROTOCOL* Volume = nullptr;
  if (EFI_ERROR(HandleProtocol(ImageHandle, Loaded)) ||
      EFI_ERROR(HandleProtocol(Loaded->DeviceHandle, Volume))) {
    return EFI_NOT_FOUND;
  }
  void* Buffer = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  RETURN_IF_ERROR(Volume->ReadSection(Volume, &gImageFileGuid, EFI_SECTION_RAW, 0, &Buffer, &Size,
                                      &Authentication));
  Image = AsBytes(Buffer, Size);
  return EFI_SUCCESS;
}

void EFIAPI VariableLockNotify(EFI_EVENT, void*) { HiiReadOnlyVariablesLock(DxePcd::Databases()); }

}  // namespace

EFI_STATUS ConfigDbDxeImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  ASSERT_TEXT(LocateProtocolOrNull<PCD_PROTOCOL>() == nullptr,
              "&gPcdProtocolGuid already installed in database");
  ByteSpan Image;
  EFI_STATUS Status = ReadOwnImage(ImageHandle, Image);
  ASSERT_EFI_ERROR(Status);
  RETURN_IF_ERROR(Status);
  InitializeDatabases(Image);

  EFI_HANDLE Handle = nullptr;
  ASSERT_SUCCEEDS(gBS->InstallMultipleProtocolInterfaces(
      &Handle, &PCD_PROTOCOL::kGuid, &Tables::kServices, &EFI_PCD_PROTOCOL::kGuid,
      &Tables::kPiServices, nullptr));
  Status = gBS->InstallMultipleProtocolInterfaces(
      &Handle, &GET_PCD_INFO_PROTOCOL::kGuid, &Tables::kInfoServices,
      &EFI_GET_PCD_INFO_PROTOCOL::kGuid, &Tables::kPiInfoServices, nullptr);
  ASSERT_EFI_ERROR(Status);

  CreateProtocolNotifyEvent(VARIABLE_LOCK_PROTOCOL::kGuid, TPL_CALLBACK, VariableLockNotify,
                            nullptr, &mLockRegistration);
  ReadVpdBase();
  return Status;
}

UEFI_IMAGE_ENTRY(ConfigDbDxeImageEntry)
