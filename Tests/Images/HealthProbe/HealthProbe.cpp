// A driver for the boot manager's repair test. Its one controller, a handle with a vendor device
// path, needs a repair until the first Repair call, which reports one step of one; the driver is
// healthy from then on.
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverHealth.h>

namespace {

struct ControllerPath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};

ControllerPath mPath{{kNodeHeader<VENDOR_DEVICE_PATH>, "5C0E7A91-3B2D-4F68-8E14-A7D92C61F0B3"_guid},
                     kEndDevicePathNode};
EFI_HANDLE mController = nullptr;
bool mRepaired = false;

EFI_DRIVER_HEALTH_STATUS Status() {
  return mRepaired ? EfiDriverHealthStatusHealthy : EfiDriverHealthStatusRepairRequired;
}

EFI_STATUS EFIAPI GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL*, EFI_HANDLE Controller,
                                  EFI_HANDLE Child, EFI_DRIVER_HEALTH_STATUS* HealthStatus,
                                  EFI_DRIVER_HEALTH_HII_MESSAGE** MessageList,
                                  EFI_HII_HANDLE* FormHiiHandle) {
  if (HealthStatus == nullptr) return EFI_INVALID_PARAMETER;
  if (Controller != nullptr && (Controller != mController || Child != nullptr)) {
    return EFI_UNSUPPORTED;
  }
  if (MessageList != nullptr) *MessageList = nullptr;
  if (FormHiiHandle != nullptr) *FormHiiHandle = nullptr;
  *HealthStatus = Status();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Repair(EFI_DRIVER_HEALTH_PROTOCOL*, EFI_HANDLE Controller, EFI_HANDLE Child,
                         EFI_DRIVER_HEALTH_REPAIR_NOTIFY Notify) {
  if (Controller != mController || Child != nullptr) return EFI_UNSUPPORTED;
  if (Notify != nullptr) Notify(1, 1);
  mRepaired = true;
  WriteDebugMessage(DEBUG_INFO, "HealthProbe: repaired\n");
  return EFI_SUCCESS;
}

EFI_DRIVER_HEALTH_PROTOCOL mHealth{GetHealthStatus, Repair};

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) {
  RETURN_IF_ERROR(gBS->InstallProtocolInterface(&mController, &EFI_DEVICE_PATH_PROTOCOL::kGuid,
                                                EFI_NATIVE_INTERFACE, &mPath));
  return InstallProtocol(Image, mHealth);
}

}  // namespace

UEFI_IMAGE_ENTRY(Main)
