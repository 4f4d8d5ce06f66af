// The driver binding and component name protocols over managed devices.
#include <Library/DeviceDriverLib.h>
#include <Support/ScopeExit.h>

namespace {

constexpr const CHAR8* kLanguages = "en;en-US";

EFI_STATUS GiveName(const CHAR8* Language, const CHAR16* Name, const CHAR16** Result) {
  if (Language == nullptr || Result == nullptr) return EFI_INVALID_PARAMETER;
  RETURN_IF_ERROR(CheckLanguageSupported(kLanguages, Language));
  if (Name == nullptr) return EFI_UNSUPPORTED;
  *Result = Name;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS NamedDriverBinding::Install(EFI_HANDLE Image, const EFI_DRIVER_BINDING_PROTOCOL& Members,
                                       const CHAR16* Name) {
  struct Naming {
    static EFI_STATUS EFIAPI DriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language,
                                        const CHAR16** Result) {
      return GiveName(Language, RecordOf<&NamedDriverBinding::Names>(This).DriverName, Result);
    }
    static EFI_STATUS EFIAPI ControllerName(EFI_COMPONENT_NAME2_PROTOCOL*, EFI_HANDLE, EFI_HANDLE,
                                            const CHAR8*, const CHAR16**) {
      return EFI_UNSUPPORTED;
    }
  };
  Binding = {Members.Supported, Members.Start, Members.Stop, Members.Version, Image, nullptr};
  Names = {Naming::DriverName, Naming::ControllerName, kLanguages};
  DriverName = Name;
  EFI_HANDLE Handle = nullptr;
  RETURN_IF_ERROR(gBS->InstallMultipleProtocolInterfaces(
      &Handle, &EFI_DRIVER_BINDING_PROTOCOL::kGuid, &Binding, &EFI_COMPONENT_NAME2_PROTOCOL::kGuid,
      &Names, nullptr));
  Binding.DriverBindingHandle = Handle;
  return EFI_SUCCESS;
}

// The first unused GUID ends the list.
EFI_STATUS ProtocolSet::Install(EFI_HANDLE& Handle) const {
  if (mCount == 0) return EFI_SUCCESS;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, mGuids[0], mInterfaces[0], mGuids[1],
                                                mInterfaces[1], mGuids[2], mInterfaces[2],
                                                mGuids[3], mInterfaces[3], nullptr);
}

EFI_STATUS ProtocolSet::Uninstall(EFI_HANDLE Handle) const {
  if (mCount == 0) return EFI_SUCCESS;
  return gBS->UninstallMultipleProtocolInterfaces(Handle, mGuids[0], mInterfaces[0], mGuids[1],
                                                  mInterfaces[1], mGuids[2], mInterfaces[2],
                                                  mGuids[3], mInterfaces[3], nullptr);
}

EFI_STATUS ManagedDevice::AddChild(ChildDevice& Child, const CHAR16* Name,
                                   std::initializer_list<const EFI_DEVICE_PATH_PROTOCOL*> Nodes,
                                   const ChildDevice* Above) {
  const EFI_DEVICE_PATH_PROTOCOL* Path =
      Above != nullptr ? Above->Path.Get() : GetHandleDevicePath(mController);
  if (Path == nullptr) return EFI_UNSUPPORTED;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node : Nodes) {
    Child.Path = UtilAppendDevicePathNode(Path, Node);
    if (!Child.Path) return EFI_OUT_OF_RESOURCES;
    Path = Child.Path.Get();
  }
  Child.Name = Name;
  Child.Protocols.Add(*Child.Path);
  mChildren.PushBack(Child);
  return EFI_SUCCESS;
}

ManagedDevice* DeviceDriver::Find(EFI_HANDLE Controller) const {
  return mDevices.FindIf([&](const ManagedDevice& Each) { return Each.mController == Controller; });
}

EFI_STATUS DeviceDriver::Open(EFI_HANDLE Controller, EFI_HANDLE User, UINT32 Attributes,
                              void*& Interface) const {
  return gBS->OpenProtocol(Controller, mTraits.Consumed, &Interface, mBinding.DriverBindingHandle,
                           User, Attributes);
}

void DeviceDriver::Close(EFI_HANDLE Controller, EFI_HANDLE User) const {
  gBS->CloseProtocol(Controller, mTraits.Consumed, mBinding.DriverBindingHandle, User);
}

bool DeviceDriver::IsServing(const ManagedDevice& Device,
                             const EFI_DEVICE_PATH_PROTOCOL* Remaining) const {
  return mTraits.Serves == nullptr || mTraits.Serves(Device, Remaining);
}

EFI_STATUS DeviceDriver::Supported(EFI_HANDLE Controller,
                                   const EFI_DEVICE_PATH_PROTOCOL* Remaining) const {
  const bool NamesChild = Remaining != nullptr && !IsDevicePathEnd(Remaining);
  if (NamesChild && mTraits.Accepts != nullptr && !mTraits.Accepts(Remaining)) {
    return EFI_UNSUPPORTED;
  }
  if (const ManagedDevice* Device = Find(Controller)) {
    if (!IsServing(*Device, Remaining)) return EFI_SUCCESS;
    const auto IsMissing = [](const ChildDevice& Child) { return Child.Handle == nullptr; };
    return Device->mChildren.FindIf(IsMissing) != nullptr ? EFI_SUCCESS : EFI_ALREADY_STARTED;
  }
  void* Interface;
  RETURN_IF_ERROR(Open(Controller, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER, Interface));
  const bool IsSupported = mTraits.Supports(Interface, Controller);
  Close(Controller, Controller);
  return IsSupported ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS DeviceDriver::StartChildren(ManagedDevice& Device) const {
  for (ChildDevice& Child : Device.mChildren) {
    if (Child.Handle != nullptr) continue;
    RETURN_IF_ERROR(Child.Protocols.Install(Child.Handle));
    void* Interface;
    RETURN_IF_ERROR(
        Open(Device.mController, Child.Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, Interface));
  }
  return EFI_SUCCESS;
}

EFI_STATUS DeviceDriver::Start(EFI_HANDLE Controller, const EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  if (ManagedDevice* Running = Find(Controller)) {
    if (IsServing(*Running, Remaining)) return StartChildren(*Running);
    RETURN_IF_ERROR(Stop(Controller, {}));
  }

  void* Interface;
  RETURN_IF_ERROR(Open(Controller, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER, Interface));
  ManagedDevice* const Device = mTraits.Create();
  ScopeExit Undo{[&] {
    mTraits.Destroy(Device);
    Close(Controller, Controller);
  }};
  if (Device == nullptr) return EFI_OUT_OF_RESOURCES;
  Device->mController = Controller;
  RETURN_IF_ERROR(mTraits.Start(*Device, Interface, Remaining));
  RETURN_IF_ERROR(Device->mProtocols.Install(Controller));
  Undo.Dismiss();
  mDevices.PushBack(*Device);
  return StartChildren(*Device);
}

EFI_STATUS DeviceDriver::StopChild(ManagedDevice& Device, EFI_HANDLE Handle) const {
  ChildDevice* const Child =
      Device.mChildren.FindIf([&](const ChildDevice& Each) { return Each.Handle == Handle; });
  if (Child == nullptr) return EFI_INVALID_PARAMETER;
  Close(Device.mController, Handle);
  const EFI_STATUS Status = Child->Protocols.Uninstall(Handle);
  if (EFI_ERROR(Status)) {
    void* Interface;
    Open(Device.mController, Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, Interface);
    return Status;
  }
  Child->Handle = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS DeviceDriver::Stop(EFI_HANDLE Controller, std::span<const EFI_HANDLE> Children) {
  ManagedDevice* const Device = Find(Controller);
  if (Device == nullptr) return EFI_INVALID_PARAMETER;
  for (EFI_HANDLE Child : Children) RETURN_IF_ERROR(StopChild(*Device, Child));
  if (!Children.empty()) return EFI_SUCCESS;

  for (const ChildDevice& Child : Device->mChildren) {
    if (Child.Handle != nullptr) RETURN_IF_ERROR(StopChild(*Device, Child.Handle));
  }
  RETURN_IF_ERROR(Device->mProtocols.Uninstall(Controller));
  mDevices.Remove(*Device);
  mTraits.Destroy(Device);
  Close(Controller, Controller);
  return EFI_SUCCESS;
}

const CHAR16* DeviceDriver::NameOf(EFI_HANDLE Controller, EFI_HANDLE Child) const {
  const ManagedDevice* const Device = Find(Controller);
  if (Device == nullptr) return nullptr;
  if (Child == nullptr) return mTraits.ControllerName;
  const ChildDevice* const Found =
      Device->mChildren.FindIf([&](const ChildDevice& Each) { return Each.Handle == Child; });
  return Found != nullptr ? Found->Name : nullptr;
}

EFI_STATUS DeviceDriver::Install(EFI_HANDLE Image) {
  using Binding = EFI_DRIVER_BINDING_PROTOCOL;
  using Names = EFI_COMPONENT_NAME2_PROTOCOL;
  struct Members {
    static DeviceDriver& Of(Binding* This) { return RecordOf<&DeviceDriver::mBinding>(This); }
    static DeviceDriver& Of(Names* This) { return RecordOf<&DeviceDriver::mNames>(This); }

    static EFI_STATUS EFIAPI Supported(Binding* This, EFI_HANDLE Controller,
                                       const EFI_DEVICE_PATH_PROTOCOL* Remaining) {
      return Of(This).Supported(Controller, Remaining);
    }
    static EFI_STATUS EFIAPI Stop(Binding* This, EFI_HANDLE Controller, UINTN Count,
                                  EFI_HANDLE* Children) {
      return Of(This).Stop(Controller, {Children, Count});
    }
    static EFI_STATUS EFIAPI DriverName(Names* This, const CHAR8* Language, const CHAR16** Name) {
      return GiveName(Language, Of(This).mTraits.DriverName, Name);
    }
    static EFI_STATUS EFIAPI ControllerName(Names* This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                            const CHAR8* Language, const CHAR16** Name) {
      return GiveName(Language, Of(This).NameOf(Controller, Child), Name);
    }
  };

  mBinding = {Members::Supported,
              Forward<&DeviceDriver::mBinding, &DeviceDriver::Start>,
              Members::Stop,
              mTraits.Version,
              Image,
              Image};
  mNames = {Members::DriverName, Members::ControllerName, kLanguages};
  ProtocolSet Protocols;
  Protocols.Add(mBinding);
  Protocols.Add(mNames);
  return Protocols.Install(Image);
}
