// Publishing, removing, exporting and listing package lists.
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>

EFI_STATUS HiiBuildPackageList(const EFI_GUID& PackageListGuid,
                               std::initializer_list<HiiPackages> Packages,
                               PoolPtr<EFI_HII_PACKAGE_LIST_HEADER>& List) {
  UINTN Length = 0;
  for (const HiiPackages& Package : Packages) Length += Package.Bytes().size();
  if (Length == 0) return EFI_NOT_FOUND;
  Length += sizeof(EFI_HII_PACKAGE_LIST_HEADER) + sizeof(kHiiEndPackage);
  List = PoolPtr<EFI_HII_PACKAGE_LIST_HEADER>::Zeroed(Length);
  if (!List) return EFI_OUT_OF_RESOURCES;

  Internal::PackageWriter Writer{reinterpret_cast<UINT8*>(List.Get())};
  Writer.Put(EFI_HII_PACKAGE_LIST_HEADER{PackageListGuid, static_cast<UINT32>(Length)});
  for (const HiiPackages& Package : Packages) Writer.PutBytes(Package.Bytes());
  Writer.Put(kHiiEndPackage);
  return EFI_SUCCESS;
}

EFI_HII_HANDLE HiiPublishPackages(const EFI_GUID& PackageListGuid, EFI_HANDLE DeviceHandle,
                                  std::initializer_list<HiiPackages> Packages) {
  PoolPtr<EFI_HII_PACKAGE_LIST_HEADER> List;
  EFI_HII_HANDLE HiiHandle = nullptr;
  if (EFI_ERROR(HiiBuildPackageList(PackageListGuid, Packages, List)) ||
      EFI_ERROR(gHiiDatabase->NewPackageList(gHiiDatabase, List.Get(), DeviceHandle, &HiiHandle))) {
    return nullptr;
  }
  return HiiHandle;
}

void HiiRemovePackageList(EFI_HII_HANDLE HiiHandle) {
  ASSERT_NOT_NULL(HiiHandle);
  ASSERT_SUCCEEDS(gHiiDatabase->RemovePackageList(gHiiDatabase, HiiHandle));
}

EFI_STATUS HiiExportPackageList(EFI_HII_HANDLE HiiHandle,
                                PoolPtr<EFI_HII_PACKAGE_LIST_HEADER>& List) {
  UINTN Size = 0;
  const EFI_STATUS Status =
      gHiiDatabase->ExportPackageLists(gHiiDatabase, HiiHandle, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  List = PoolPtr<EFI_HII_PACKAGE_LIST_HEADER>::Zeroed(Size);
  if (!List) return EFI_OUT_OF_RESOURCES;
  return gHiiDatabase->ExportPackageLists(gHiiDatabase, HiiHandle, &Size, List.Get());
}

PoolVector<EFI_HII_HANDLE> HiiGetAllHandles() {
  UINTN Size = 0;
  PoolVector<EFI_HII_HANDLE> Handles;
  const auto List = [&] {
    return gHiiDatabase->ListPackageLists(gHiiDatabase, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size,
                                          Handles.data());
  };
  if (List() != EFI_BUFFER_TOO_SMALL || EFI_ERROR(Handles.Resize(Size / sizeof(EFI_HII_HANDLE))) ||
      EFI_ERROR(List())) {
    return {};
  }
  return Handles;
}
