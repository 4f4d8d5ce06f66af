// The handle behind a form set, and the configuration access of one that stores nothing.
#include <Library/DevicePathLib.h>
#include <Library/HiiConfigLib.h>
#include <Library/UefiLib.h>

EFI_STATUS HiiPage::Publish(const EFI_GUID& VendorGuid, EFI_HII_CONFIG_ACCESS_PROTOCOL& Access,
                            const EFI_GUID& PackageListGuid,
                            std::initializer_list<HiiPackages> Packages,
                            const EFI_DEVICE_PATH_PROTOCOL* ParentPath) {
  const VENDOR_DEVICE_PATH Node{kNodeHeader<VENDOR_DEVICE_PATH>, VendorGuid};
  PoolDevicePath Path = UtilAppendDevicePathNode(ParentPath, &Node.Header);
  if (!Path) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(gBS->InstallMultipleProtocolInterfaces(
      &DriverHandle, &EFI_DEVICE_PATH_PROTOCOL::kGuid, Path.Get(),
      &EFI_HII_CONFIG_ACCESS_PROTOCOL::kGuid, &Access, nullptr));
  DevicePath = std::move(Path);
  ConfigAccess = &Access;

  HiiHandle = HiiPublishPackages(PackageListGuid, DriverHandle, Packages);
  if (HiiHandle != nullptr) return EFI_SUCCESS;
  Withdraw();
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS HiiPage::Withdraw() {
  if (!DevicePath) return EFI_SUCCESS;
  if (HiiHandle != nullptr) HiiRemovePackageList(std::exchange(HiiHandle, nullptr));
  RETURN_IF_ERROR(gBS->UninstallMultipleProtocolInterfaces(
      DriverHandle, &EFI_DEVICE_PATH_PROTOCOL::kGuid, DevicePath.Get(),
      &EFI_HII_CONFIG_ACCESS_PROTOCOL::kGuid, ConfigAccess, nullptr));
  *this = {};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NoVarstoreExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* /*This*/,
                                          const CHAR16* Request, const CHAR16** Progress,
                                          EFI_STRING* Results) {
  if (Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Request;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI NoVarstoreRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* /*This*/,
                                        const CHAR16* Configuration, const CHAR16** Progress) {
  if (Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Configuration;
  return EFI_NOT_FOUND;
}
