// The driver binding and the service binding of a protocol whose children each carry an IPv4
// child. Stop may be given the controller or any IPv4 child of the service: the IPv4 driver's
// removal of one of them stops the whole service.
#include <Library/AllocationLib.h>
#include <Library/DeviceDriverLib.h>
#include <Library/Ip4CarrierLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DriverBinding.h>
#include <Support/PoolPtr.h>
#include <Support/Record.h>
#include <Support/TplGuard.h>

namespace {

constexpr UINT32 kVersion = 0x10;

struct ChildSlot {
  Ip4Carrier Carrier;
  EFI_HANDLE Handle = nullptr;
  void* Interface = nullptr;
  bool Destroying = false;
  LIST_NODE Link{};
};

struct ChildDriver;

struct Service {
  ChildDriver* Driver = nullptr;
  EFI_HANDLE Controller = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL Binding{};
  Ip4Carrier Anchor;  // Held while the service lives, so that the IPv4 driver's Stop reaches it.
  bool Installed = false;
  List<&ChildSlot::Link> Children;
  LIST_NODE Link{};

  bool Owns(EFI_HANDLE Handle) const {
    return Handle == Controller || Handle == Anchor.Handle() ||
           Children.FindIf(
               [&](const ChildSlot& Each) { return Each.Carrier.Handle() == Handle; }) != nullptr;
  }
};

struct ChildDriver {
  Ip4ChildKind Kind;
  NamedDriverBinding Named;
  List<&Service::Link> Services;
};

ChildDriver& DriverOf(EFI_DRIVER_BINDING_PROTOCOL* This) {
  return RecordOf<&ChildDriver::Named>(&RecordOf<&NamedDriverBinding::Binding>(This));
}

Service& ServiceOf(EFI_SERVICE_BINDING_PROTOCOL* This) { return RecordOf<&Service::Binding>(This); }

Service* FindService(ChildDriver& Driver, EFI_HANDLE Handle) {
  return Driver.Services.FindIf([&](const Service& Each) { return Each.Owns(Handle); });
}

EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  Service& Owner = ServiceOf(This);
  const Ip4ChildKind& Kind = Owner.Driver->Kind;
  auto Slot = MakePool<ChildSlot>();
  if (!Slot) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(
      Slot->Carrier.Open(Owner.Controller, Owner.Driver->Named.Binding.DriverBindingHandle));
  Slot->Interface = Kind.Create(Slot->Carrier);
  if (Slot->Interface == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_HANDLE Handle = *ChildHandle;
  if (const EFI_STATUS Status =
          gBS->InstallMultipleProtocolInterfaces(&Handle, Kind.Protocol, Slot->Interface, nullptr);
      EFI_ERROR(Status)) {
    Kind.Destroy(Slot->Interface);
    return Status;
  }
  // The child hangs below the controller through its IPv4 child.
  void* Ip4 = nullptr;
  gBS->OpenProtocol(Slot->Carrier.Handle(), &EFI_IP4_PROTOCOL::kGuid, &Ip4,
                    Owner.Driver->Named.Binding.DriverBindingHandle, Handle,
                    EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  Slot->Handle = *ChildHandle = Handle;
  if (Kind.Attach != nullptr) Kind.Attach(Slot->Interface, Handle);
  const TplGuard Guard{TPL_CALLBACK};
  Owner.Children.PushBack(*Slot.Release());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  Service& Owner = ServiceOf(This);
  const Ip4ChildKind& Kind = Owner.Driver->Kind;
  ChildSlot* const Slot =
      Owner.Children.FindIf([&](const ChildSlot& Each) { return Each.Handle == ChildHandle; });
  if (Slot == nullptr) return EFI_UNSUPPORTED;
  // Uninstalling stops the drivers that hold the child, which may destroy it again.
  if (Slot->Destroying) return EFI_SUCCESS;
  Slot->Destroying = true;
  const EFI_HANDLE Agent = Owner.Driver->Named.Binding.DriverBindingHandle;
  gBS->CloseProtocol(Slot->Carrier.Handle(), &EFI_IP4_PROTOCOL::kGuid, Agent, ChildHandle);
  if (const EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(ChildHandle, Kind.Protocol,
                                                                         Slot->Interface, nullptr);
      EFI_ERROR(Status)) {
    void* Ip4 = nullptr;
    gBS->OpenProtocol(Slot->Carrier.Handle(), &EFI_IP4_PROTOCOL::kGuid, &Ip4, Agent, ChildHandle,
                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    Slot->Destroying = false;
    return EFI_ACCESS_DENIED;
  }
  {
    const TplGuard Guard{TPL_CALLBACK};
    Owner.Children.Remove(*Slot);
    Kind.Destroy(Slot->Interface);
  }
  PoolPtr<ChildSlot>{Slot}.Reset();  // Closes the carrier.
  return EFI_SUCCESS;
}

EFI_STATUS StopService(Service& Owner) {
  if (Owner.Installed) {
    RETURN_IF_ERROR(gBS->UninstallMultipleProtocolInterfaces(
        Owner.Controller, Owner.Driver->Kind.ServiceBinding, &Owner.Binding, nullptr));
    Owner.Installed = false;
  }
  while (ChildSlot* const Child = Owner.Children.First()) {
    RETURN_IF_ERROR(DestroyChild(&Owner.Binding, Child->Handle));
  }
  Owner.Anchor.Close();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                            const EFI_DEVICE_PATH_PROTOCOL*) {
  if (FindService(DriverOf(This), Controller) != nullptr) return EFI_ALREADY_STARTED;
  return gBS->OpenProtocol(Controller, &EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid, nullptr,
                           This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                        const EFI_DEVICE_PATH_PROTOCOL*) {
  ChildDriver& Driver = DriverOf(This);
  if (FindService(Driver, Controller) != nullptr) return EFI_ALREADY_STARTED;
  auto Owner = MakePool<Service>();
  if (!Owner) return EFI_OUT_OF_RESOURCES;
  Owner->Driver = &Driver;
  Owner->Controller = Controller;
  Owner->Binding = {CreateChild, DestroyChild};
  RETURN_IF_ERROR(Owner->Anchor.Open(Controller, This->DriverBindingHandle));
  EFI_HANDLE Handle = Controller;
  RETURN_IF_ERROR(gBS->InstallMultipleProtocolInterfaces(&Handle, Driver.Kind.ServiceBinding,
                                                         &Owner->Binding, nullptr));
  Owner->Installed = true;
  Driver.Services.PushBack(*Owner.Release());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN,
                       EFI_HANDLE*) {
  ChildDriver& Driver = DriverOf(This);
  Service* const Owner = FindService(Driver, Controller);
  if (Owner == nullptr) return EFI_SUCCESS;  // Stopped already through another handle.
  RETURN_IF_ERROR(StopService(*Owner));
  Driver.Services.Remove(*Owner);
  PoolPtr<Service>{Owner}.Reset();
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InstallIp4ChildDriver(EFI_HANDLE Image, const Ip4ChildKind& Kind) {
  auto Driver = MakePool<ChildDriver>();
  if (!Driver) return EFI_OUT_OF_RESOURCES;
  Driver->Kind = Kind;
  RETURN_IF_ERROR(Driver->Named.Install(Image, {Supported, Start, Stop, kVersion, nullptr, nullptr},
                                        Kind.DriverName));
  Driver.Release();
  return EFI_SUCCESS;
}
