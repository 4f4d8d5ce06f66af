// The IPv4 service binding (instances as children of the controller) and the driver's names.
#include <Library/AllocationLib.h>
#include <Library/PrintLib.h>
#include <Support/PoolPtr.h>
#include <Support/TplGuard.h>

#include "Ip4Impl.h"

namespace {

constexpr CHAR16 kDriverName[] = u"IP4 Network Service Driver";
constexpr UINTN kControllerNameLength = 40;  // 80 bytes.

NameTable mDriverNames;
NameTable mControllerNames;

EFI_STATUS OpenChildMnp(IP4_SERVICE* Service, EFI_HANDLE Child) {
  void* Mnp = nullptr;
  return gBS->OpenProtocol(Service->MnpChild, &EFI_MANAGED_NETWORK_PROTOCOL::kGuid, &Mnp,
                           Service->Image, Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

void CloseChildProtocols(IP4_SERVICE* Service, IP4_INSTANCE* Instance) {
  gBS->CloseProtocol(Service->MnpChild, &EFI_MANAGED_NETWORK_PROTOCOL::kGuid, Service->Image,
                     Instance->Handle);
  if (Instance->Interface != nullptr && Instance->Interface->ArpChild != nullptr) {
    gBS->CloseProtocol(Instance->Interface->ArpChild, &EFI_ARP_PROTOCOL::kGuid, Service->Image,
                       Instance->Handle);
  }
}

// Whether Child opened the service's MNP protocol as a child.
bool IsOurChild(IP4_SERVICE* Service, EFI_HANDLE Child) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(
          Service->MnpChild, &EFI_MANAGED_NETWORK_PROTOCOL::kGuid, &Entries, &Count))) {
    return false;
  }
  bool Found = false;
  for (UINTN Index = 0; Index < Count && !Found; ++Index) {
    Found = Entries[Index].ControllerHandle == Child &&
            (Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0;
  }
  gBS->FreePool(Entries);
  return Found;
}

EFI_STATUS UpdateControllerName(EFI_IP4_PROTOCOL* Ip4) {
  EFI_IP4_MODE_DATA Mode = {};
  RETURN_IF_ERROR(Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr));
  CHAR16 Name[kControllerNameLength];
  if (Mode.IsStarted && Mode.IsConfigured) {
    const UINT8* Octets = Mode.ConfigData.StationAddress.Addr;
    UnicodeFormat(Name, sizeof(Name), u"IPv4 (SrcIP=%d.%d.%d.%d)", Octets[0], Octets[1], Octets[2],
                  Octets[3]);
  } else {
    UnicodeFormat(Name, sizeof(Name), u"IPv4 (Not started)");
  }
  FreeNameTable(mControllerNames);
  RETURN_IF_ERROR(AddNameTableString("eng", gIp4ComponentName.SupportedLanguages, mControllerNames,
                                     Name, true));
  return AddNameTableString("en", gIp4ComponentName2.SupportedLanguages, mControllerNames, Name,
                            false);
}

EFI_STATUS Ip4GetControllerName(EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8* Language,
                                const CHAR8* Supported, bool Iso639, const CHAR16** Name) {
  if (Child == nullptr) return EFI_UNSUPPORTED;
  EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Controller, &EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid,
                                  reinterpret_cast<void**>(&Binding), gIp4DriverBinding.ImageHandle,
                                  Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_UNSUPPORTED;
  }
  if (!IsOurChild(&Ip4ServiceOf(Binding), Child)) return EFI_UNSUPPORTED;
  EFI_IP4_PROTOCOL* Ip4 = nullptr;
  RETURN_IF_ERROR(HandleProtocol(Child, Ip4));
  RETURN_IF_ERROR(UpdateControllerName(Ip4));
  return LookupNameTableString(Language, Supported, mControllerNames, Name, Iso639);
}

EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME_PROTOCOL* This, const CHAR8* Language,
                                const CHAR16** DriverName) {
  return LookupNameTableString(Language, This->SupportedLanguages, mDriverNames, DriverName, true);
}
EFI_STATUS EFIAPI GetDriverName2(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language,
                                 const CHAR16** DriverName) {
  return LookupNameTableString(Language, This->SupportedLanguages, mDriverNames, DriverName, false);
}
EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME_PROTOCOL* This, EFI_HANDLE Controller,
                                    EFI_HANDLE Child, const CHAR8* Language, const CHAR16** Name) {
  return Ip4GetControllerName(Controller, Child, Language, This->SupportedLanguages, true, Name);
}
EFI_STATUS EFIAPI GetControllerName2(EFI_COMPONENT_NAME2_PROTOCOL* This, EFI_HANDLE Controller,
                                     EFI_HANDLE Child, const CHAR8* Language, const CHAR16** Name) {
  return Ip4GetControllerName(Controller, Child, Language, This->SupportedLanguages, false, Name);
}

}  // namespace

constinit EFI_DRIVER_BINDING_PROTOCOL gIp4DriverBinding = {
    Ip4DriverBindingSupported, Ip4DriverBindingStart, Ip4DriverBindingStop, 0x0A, nullptr, nullptr};
constinit const EFI_COMPONENT_NAME_PROTOCOL gIp4ComponentName = {GetDriverName, GetControllerName,
                                                                 "eng"};
constinit const EFI_COMPONENT_NAME2_PROTOCOL gIp4ComponentName2 = {GetDriverName2,
                                                                   GetControllerName2, "en"};

EFI_STATUS Ip4InstallNames(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  AddNameTableString("eng", gIp4ComponentName.SupportedLanguages, mDriverNames, kDriverName, true);
  AddNameTableString("en", gIp4ComponentName2.SupportedLanguages, mDriverNames, kDriverName, false);
  return InstallDriverBindingAndComponentName(ImageHandle, SystemTable, gIp4DriverBinding,
                                              ImageHandle, gIp4ComponentName, gIp4ComponentName2);
}

void Ip4FreeControllerNames() { FreeNameTable(mControllerNames); }

EFI_STATUS EFIAPI Ip4ServiceBindingCreateChild(EFI_SERVICE_BINDING_PROTOCOL* This,
                                               EFI_HANDLE* ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  IP4_SERVICE& Service = Ip4ServiceOf(This);
  PoolPtr<IP4_INSTANCE> Instance = PoolPtr<IP4_INSTANCE>::Zeroed(sizeof(IP4_INSTANCE));
  if (Instance == nullptr) return EFI_OUT_OF_RESOURCES;
  Ip4InitProtocol(&Service, Instance.Get());
  RETURN_IF_ERROR(gBS->InstallProtocolInterface(ChildHandle, &EFI_IP4_PROTOCOL::kGuid,
                                                EFI_NATIVE_INTERFACE, &Instance->Protocol));
  Instance->Handle = *ChildHandle;
  const EFI_STATUS Status = OpenChildMnp(&Service, *ChildHandle);
  if (EFI_ERROR(Status)) {
    gBS->UninstallProtocolInterface(*ChildHandle, &EFI_IP4_PROTOCOL::kGuid, &Instance->Protocol);
    Ip4CleanInstance(Instance.Get());
    return Status;
  }
  const TplGuard Raised{TPL_CALLBACK};
  InsertNodeAtTail(&Service.Children, &Instance.Release()->Link);
  ++Service.ChildCount;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4ServiceBindingDestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This,
                                                EFI_HANDLE ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  IP4_SERVICE& Service = Ip4ServiceOf(This);
  EFI_IP4_PROTOCOL* Ip4 = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(ChildHandle, &EFI_IP4_PROTOCOL::kGuid,
                                  reinterpret_cast<void**>(&Ip4), Service.Image, ChildHandle,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_UNSUPPORTED;
  }
  IP4_INSTANCE& Instance = Ip4InstanceOf(Ip4);
  if (Instance.Service != &Service) return EFI_INVALID_PARAMETER;
  {
    const TplGuard Raised{TPL_CALLBACK};
    if (Instance.Destroying) return EFI_SUCCESS;
    Instance.Destroying = true;
    CloseChildProtocols(&Service, &Instance);
  }
  EFI_STATUS Status =
      gBS->UninstallProtocolInterface(ChildHandle, &EFI_IP4_PROTOCOL::kGuid, &Instance.Protocol);
  if (EFI_ERROR(Status)) {
    OpenChildMnp(&Service, ChildHandle);
    Instance.Destroying = false;
    return Status;
  }
  const TplGuard Raised{TPL_CALLBACK};
  Status = Ip4CleanInstance(&Instance);
  if (EFI_ERROR(Status)) {
    gBS->InstallProtocolInterface(&ChildHandle, &EFI_IP4_PROTOCOL::kGuid, EFI_NATIVE_INTERFACE,
                                  &Instance.Protocol);
    return Status;
  }
  UnlinkNode(&Instance.Link);
  --Service.ChildCount;
  ReleasePool(&Instance);
  return EFI_SUCCESS;
}
