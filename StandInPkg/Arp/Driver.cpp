// The driver binding: one ArpService for each controller with a managed network service binding.
// Stop may be given the controller or the service's managed network child, whose removal by the
// managed network driver disconnects this one.
#include <Library/DeviceDriverLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DriverBinding.h>

#include "AddressResolution.h"

namespace {

constexpr UINT32 kVersion = 0x10;

constinit List<&ArpService::Link> mServices;
constinit NamedDriverBinding mDriver;

ArpService* FindService(EFI_HANDLE Handle) {
  return mServices.FindIf([&](const ArpService& Each) { return Each.Owns(Handle); });
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                            const EFI_DEVICE_PATH_PROTOCOL*) {
  if (FindService(Controller) != nullptr) return EFI_ALREADY_STARTED;
  return gBS->OpenProtocol(Controller, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::kGuid,
                           nullptr, This->DriverBindingHandle, Controller,
                           EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                        const EFI_DEVICE_PATH_PROTOCOL*) {
  if (FindService(Controller) != nullptr) return EFI_ALREADY_STARTED;
  auto Service = MakePool<ArpService>(Controller, This->DriverBindingHandle);
  if (!Service) return EFI_OUT_OF_RESOURCES;
  if (const EFI_STATUS Status = Service->Start(); EFI_ERROR(Status)) {
    Service->Stop();
    return Status;
  }
  mServices.PushBack(*Service.Release());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE Controller, UINTN Count,
                       EFI_HANDLE* Children) {
  ArpService* const Service = FindService(Controller);
  if (Service == nullptr) return EFI_SUCCESS;  // Stopped already through the other handle.
  if (Count != 0) {
    bool Failed = false;
    for (UINTN Index = 0; Index < Count; ++Index) {
      if (Service->FindChild(Children[Index]) != nullptr) {
        Failed |= EFI_ERROR(Service->DestroyChild(Children[Index]));
      }
    }
    return Failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  }
  RETURN_IF_ERROR(Service->Stop());
  mServices.Remove(*Service);
  PoolPtr<ArpService>{Service}.Reset();
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InstallAddressResolutionDriver(EFI_HANDLE Image) {
  return mDriver.Install(Image, {Supported, Start, Stop, kVersion, nullptr, nullptr},
                         u"Address Resolution Driver");
}
