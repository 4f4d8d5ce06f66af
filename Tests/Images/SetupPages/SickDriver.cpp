// A driver health provider whose controller needs a repair, for the driver health pages.
#include <Library/DebugLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverHealth.h>

#include "Fixtures.h"

namespace {

constexpr EFI_GUID kControllerGuid = "0C7B3E55-2F4A-4D8E-A1C9-6E2B5D7F9A31"_guid;

struct [[gnu::packed]] ControllerPath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
constexpr ControllerPath kControllerPath{
    {kNodeHeader<VENDOR_DEVICE_PATH>, kControllerGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

EFI_HANDLE mController = nullptr;
EFI_DRIVER_HEALTH_STATUS mStatus = EfiDriverHealthStatusRepairRequired;

EFI_STATUS EFIAPI GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL*, EFI_HANDLE Controller,
                                  EFI_HANDLE Child, EFI_DRIVER_HEALTH_STATUS* Status,
                                  EFI_DRIVER_HEALTH_HII_MESSAGE** Messages, EFI_HII_HANDLE* Forms) {
  if (Status == nullptr || Child != nullptr) return EFI_UNSUPPORTED;
  if (Controller != nullptr && Controller != mController) return EFI_UNSUPPORTED;
  *Status = mStatus;
  if (Messages != nullptr) *Messages = nullptr;
  if (Forms != nullptr) *Forms = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Repair(EFI_DRIVER_HEALTH_PROTOCOL*, EFI_HANDLE Controller, EFI_HANDLE Child,
                         EFI_DRIVER_HEALTH_REPAIR_NOTIFY Notify) {
  if (Controller != mController || Child != nullptr) return EFI_UNSUPPORTED;
  if (Notify != nullptr) Notify(1, 1);
  mStatus = EfiDriverHealthStatusHealthy;
  WriteDebugMessage(DEBUG_INFO, "SickDriver: repaired\n");
  return EFI_SUCCESS;
}

EFI_DRIVER_HEALTH_PROTOCOL mHealth{GetHealthStatus, Repair};

// The health pages name the driver and the controller.
EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL*, const CHAR8*, const CHAR16** Name) {
  *Name = u"Sick Driver";
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL*, EFI_HANDLE Controller,
                                    EFI_HANDLE Child, const CHAR8*, const CHAR16** Name) {
  if (Controller != mController || Child != nullptr) return EFI_UNSUPPORTED;
  *Name = u"Sick Controller";
  return EFI_SUCCESS;
}

EFI_COMPONENT_NAME2_PROTOCOL mNames{GetDriverName, GetControllerName, "en-US;en"};

}  // namespace

EFI_STATUS InstallSickDriver() {
  RETURN_IF_ERROR(gBS->InstallProtocolInterface(&mController, &EFI_DEVICE_PATH_PROTOCOL::kGuid,
                                                EFI_NATIVE_INTERFACE,
                                                const_cast<ControllerPath*>(&kControllerPath)));
  EFI_HANDLE Driver = gImageHandle;
  return gBS->InstallMultipleProtocolInterfaces(&Driver, &EFI_DRIVER_HEALTH_PROTOCOL::kGuid,
                                                &mHealth, &EFI_COMPONENT_NAME2_PROTOCOL::kGuid,
                                                &mNames, nullptr);
}
