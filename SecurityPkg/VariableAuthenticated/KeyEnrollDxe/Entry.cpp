// The driver's entry and unload.
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Protocol/LoadedImage.h>

#include "KeyEnroll.h"

KEY_ENROLL_PRIVATE_DATA* mKeyEnrollPrivate = nullptr;

namespace {

HiiPage mPage;

}  // namespace

void KeyEnrollUninstallForm(KEY_ENROLL_PRIVATE_DATA* Private) {
  if (Private == nullptr) return;
  mPage.Withdraw();
  if (Private->SignatureGUID != nullptr) ReleasePool(Private->SignatureGUID);
  if (Private->ChosenFile != nullptr) {
    ReleaseChosenFile(*Private->ChosenFile);
    ReleasePool(Private->ChosenFile);
  }
  FreeEntryChecked(*Private);
  if (mKeyEnrollPrivate == Private) mKeyEnrollPrivate = nullptr;
  ReleasePool(Private);
}

EFI_STATUS KeyEnrollDxeImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* /*SystemTable*/) {
  EFI_LOADED_IMAGE_PROTOCOL* LoadedImage = nullptr;
  ASSERT_SUCCEEDS(gBS->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL::kGuid,
                                      reinterpret_cast<void**>(&LoadedImage)));
  LoadedImage->Unload = KeyEnrollDxeUnload;
  const auto Fail = [](EFI_STATUS Status) {
    FileExplorerLibDestructor();
    return Status;
  };
  if (!EFI_ERROR(gBS->OpenProtocol(ImageHandle, &kKeyEnrollDriverGuid, nullptr, ImageHandle,
                                   ImageHandle, EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return Fail(EFI_ALREADY_STARTED);
  }
  auto* const Private =
      static_cast<KEY_ENROLL_PRIVATE_DATA*>(AllocZeroPool(sizeof(KEY_ENROLL_PRIVATE_DATA)));
  if (Private == nullptr) return Fail(EFI_OUT_OF_RESOURCES);
  Private->Signature = KEY_ENROLL_PRIVATE_DATA::kSignature;
  Private->ConfigAccess = {KeyEnrollExtractConfig, KeyEnrollRouteConfig, KeyEnrollCallback};
  if (EFI_ERROR(mPage.Publish(kKeyEnrollFormSetGuid, Private->ConfigAccess, kKeyEnrollFormSetGuid,
                              {kKeyEnrollStrings, kKeyEnrollForms}))) {
    ReleasePool(Private);
    return Fail(EFI_OUT_OF_RESOURCES);
  }
  Private->HiiHandle = mPage.HiiHandle;
  Private->DriverHandle = mPage.DriverHandle;
  mKeyEnrollPrivate = Private;
  Private->ChosenFile =
      static_cast<ENROLL_FILE_CONTEXT*>(AllocZeroPool(sizeof(ENROLL_FILE_CONTEXT)));
  if (Private->ChosenFile == nullptr) {
    KeyEnrollUninstallForm(Private);
    return Fail(EFI_OUT_OF_RESOURCES);
  }
  EFI_HANDLE Handle = ImageHandle;
  const EFI_STATUS Status =
      gBS->InstallMultipleProtocolInterfaces(&Handle, &kKeyEnrollDriverGuid, Private, nullptr);
  if (EFI_ERROR(Status)) {
    KeyEnrollUninstallForm(Private);
    return Fail(Status);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI KeyEnrollDxeUnload(EFI_HANDLE ImageHandle) {
  void* Found = nullptr;
  RETURN_IF_ERROR(gBS->HandleProtocol(ImageHandle, &kKeyEnrollDriverGuid, &Found));
  auto* const Private = static_cast<KEY_ENROLL_PRIVATE_DATA*>(Found);
  ASSERT_TEXT(Private->Signature == KEY_ENROLL_PRIVATE_DATA::kSignature,
              "PrivateData->Signature == ((('S') | ('E' << 8)) | ((('C') | ('B' << 8)) << 16))");
  gBS->UninstallMultipleProtocolInterfaces(ImageHandle, &kKeyEnrollDriverGuid, Private, nullptr);
  KeyEnrollUninstallForm(Private);
  FileExplorerLibDestructor();
  return EFI_SUCCESS;
}

UEFI_IMAGE_ENTRY(KeyEnrollDxeImageEntry)
