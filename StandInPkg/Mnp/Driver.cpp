// The driver binding: one MnpDevice for each simple network interface it opens BY_DRIVER. The
// children that Stop is given are the managed network children and the VLAN handles.
#include <Library/DeviceDriverLib.h>
#include <Library/ImageEntry.h>
#include <Support/TplGuard.h>

#include "ManagedNetwork.h"

namespace {

constexpr UINT32 kVersion = 0x10;

constinit List<&MnpDevice::Link> mDevices;
constinit NamedDriverBinding mDriver;

MnpDevice* FindDevice(EFI_HANDLE Controller) {
  return mDevices.FindIf([&](const MnpDevice& Each) { return Each.Controller() == Controller; });
}

MnpDevice& DeviceOf(EFI_VLAN_CONFIG_PROTOCOL* This) {
  return RecordOf<&MnpDevice::VlanConfig>(This);
}

EFI_STATUS EFIAPI SetVlan(EFI_VLAN_CONFIG_PROTOCOL* This, UINT16 VlanId, UINT8 Priority) {
  const TplGuard Guard{TPL_CALLBACK};
  return DeviceOf(This).SetVlan(VlanId, Priority);
}

EFI_STATUS EFIAPI FindVlan(EFI_VLAN_CONFIG_PROTOCOL* This, const UINT16* VlanId, UINT16* Count,
                           EFI_VLAN_FIND_DATA** Entries) {
  const TplGuard Guard{TPL_CALLBACK};
  return DeviceOf(This).FindVlans(VlanId, Count, Entries);
}

EFI_STATUS EFIAPI RemoveVlan(EFI_VLAN_CONFIG_PROTOCOL* This, UINT16 VlanId) {
  const TplGuard Guard{TPL_CALLBACK};
  return DeviceOf(This).RemoveVlan(VlanId);
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                            const EFI_DEVICE_PATH_PROTOCOL*) {
  return gBS->OpenProtocol(Controller, &EFI_SIMPLE_NETWORK_PROTOCOL::kGuid, nullptr,
                           This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

void Close(EFI_HANDLE Controller) {
  gBS->CloseProtocol(Controller, &EFI_SIMPLE_NETWORK_PROTOCOL::kGuid,
                     mDriver.Binding.DriverBindingHandle, Controller);
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                        const EFI_DEVICE_PATH_PROTOCOL*) {
  if (FindDevice(Controller) != nullptr) return EFI_ALREADY_STARTED;
  EFI_SIMPLE_NETWORK_PROTOCOL* Snp = nullptr;
  RETURN_IF_ERROR(gBS->OpenProtocol(Controller, &EFI_SIMPLE_NETWORK_PROTOCOL::kGuid,
                                    reinterpret_cast<void**>(&Snp), This->DriverBindingHandle,
                                    Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  auto Device = MakePool<MnpDevice>(Controller, This->DriverBindingHandle, *Snp);
  if (!Device) {
    Close(Controller);
    return EFI_OUT_OF_RESOURCES;
  }
  Device->VlanConfig = {SetVlan, FindVlan, RemoveVlan};
  EFI_STATUS Status = Device->Start();
  if (!EFI_ERROR(Status)) {
    Status = gBS->InstallMultipleProtocolInterfaces(&Controller, &EFI_VLAN_CONFIG_PROTOCOL::kGuid,
                                                    &Device->VlanConfig, nullptr);
  }
  if (EFI_ERROR(Status)) {
    Device->Stop();
    Device.Reset();
    Close(Controller);
    return Status;
  }
  mDevices.PushBack(*Device.Release());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE Controller, UINTN Count,
                       EFI_HANDLE* Children) {
  MnpDevice* const Device = FindDevice(Controller);
  if (Device == nullptr) return EFI_DEVICE_ERROR;
  if (Count != 0) {
    // Children of the driver model: managed network children, and the VLAN handles, which go
    // only with the interface.
    bool Failed = false;
    for (UINTN Index = 0; Index < Count; ++Index) {
      MnpService* Owner = nullptr;
      if (Device->FindChild(Children[Index], &Owner) != nullptr) {
        Failed |= EFI_ERROR(Owner->DestroyChild(Children[Index]));
      }
    }
    return Failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  }
  RETURN_IF_ERROR(gBS->UninstallMultipleProtocolInterfaces(
      Controller, &EFI_VLAN_CONFIG_PROTOCOL::kGuid, &Device->VlanConfig, nullptr));
  if (const EFI_STATUS Status = Device->Stop(); EFI_ERROR(Status)) {
    gBS->InstallMultipleProtocolInterfaces(&Controller, &EFI_VLAN_CONFIG_PROTOCOL::kGuid,
                                           &Device->VlanConfig, nullptr);
    return Status;
  }
  mDevices.Remove(*Device);
  PoolPtr<MnpDevice>{Device}.Reset();
  Close(Controller);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InstallManagedNetworkDriver(EFI_HANDLE Image) {
  return mDriver.Install(Image, {Supported, Start, Stop, kVersion, nullptr, nullptr},
                         u"Managed Network Driver");
}
