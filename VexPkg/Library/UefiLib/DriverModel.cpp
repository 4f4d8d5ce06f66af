// Protocol notifications and driver bindings.
#include <Library/DebugLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DriverBinding.h>

EFI_EVENT CreateProtocolNotifyEvent(const EFI_GUID& ProtocolGuid, EFI_TPL NotifyTpl,
                                    EFI_EVENT_NOTIFY NotifyFunction, void* NotifyContext,
                                    void** Registration) {
  EFI_EVENT Event = nullptr;
  ASSERT_SUCCEEDS(
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction, NotifyContext, &Event));
  ASSERT_SUCCEEDS(gBS->RegisterProtocolNotify(&ProtocolGuid, Event, Registration));
  // For the instances that are installed already.
  gBS->SignalEvent(Event);
  return Event;
}

EFI_STATUS InstallDriverBindingAndComponentName(
    EFI_HANDLE ImageHandle, const EFI_SYSTEM_TABLE* SystemTable,
    EFI_DRIVER_BINDING_PROTOCOL& DriverBinding, EFI_HANDLE DriverBindingHandle,
    const EFI_COMPONENT_NAME_PROTOCOL& ComponentName,
    const EFI_COMPONENT_NAME2_PROTOCOL& ComponentName2) {
  DriverBinding.ImageHandle = ImageHandle;
  DriverBinding.DriverBindingHandle = DriverBindingHandle;
  const EFI_STATUS Status = SystemTable->BootServices->InstallMultipleProtocolInterfaces(
      &DriverBinding.DriverBindingHandle, &EFI_DRIVER_BINDING_PROTOCOL::kGuid, &DriverBinding,
      &EFI_COMPONENT_NAME_PROTOCOL::kGuid, &ComponentName, &EFI_COMPONENT_NAME2_PROTOCOL::kGuid,
      &ComponentName2, nullptr);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

EFI_STATUS UninstallDriverBindingAndComponentName(
    EFI_DRIVER_BINDING_PROTOCOL& DriverBinding, const EFI_COMPONENT_NAME_PROTOCOL& ComponentName,
    const EFI_COMPONENT_NAME2_PROTOCOL& ComponentName2) {
  const EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
      DriverBinding.DriverBindingHandle, &EFI_DRIVER_BINDING_PROTOCOL::kGuid, &DriverBinding,
      &EFI_COMPONENT_NAME_PROTOCOL::kGuid, &ComponentName, &EFI_COMPONENT_NAME2_PROTOCOL::kGuid,
      &ComponentName2, nullptr);
  ASSERT_EFI_ERROR(Status);
  return Status;
}
