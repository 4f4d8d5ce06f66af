// The IPv4 driver's entry and its binding to network controllers: one service per controller
// that offers both the managed network and the ARP service bindings, with its timers, its media
// watch and the receive filter it keeps in MNP.
#include <Library/AllocationLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Protocol/IpSec.h>
#include <Protocol/LoadedImage.h>
#include <Support/List.h>
#include <Support/PoolPtr.h>
#include <Support/TplGuard.h>

#include "Ip4Impl.h"

UINT16 mIp4Id = 0;
EFI_IPSEC2_PROTOCOL* IpSecProtocol = nullptr;
bool IpSecInstalled = false;

namespace {

constexpr UINT64 kTickPeriod = 10'000'000;       // 1 s in 100 ns units.
constexpr UINT64 kMediaCheckPeriod = 5'000'000;  // 0.5 s.
constexpr UINT32 kVlanTagLength = 4;

EFI_EVENT mIpSecNotifyEvent = nullptr;

using InterfaceList = ListRange<&IP4_INTERFACE::Link>;
using InstanceList = ListRange<&IP4_INSTANCE::Link>;

constexpr EFI_MANAGED_NETWORK_CONFIG_DATA kMnpConfig = {
    .ReceivedQueueTimeoutValue = 0,
    .TransmitQueueTimeoutValue = 0,
    .ProtocolTypeFilter = kIp4EtherType,
    .EnableUnicastReceive = true,
    .EnableMulticastReceive = true,
    .EnableBroadcastReceive = true,
    .EnablePromiscuousReceive = false,
    .FlushQueuesOnReset = true,
    .EnableReceiveTimestamps = false,
    .DisableBackgroundPolling = false,
};

void EFIAPI OnRestart(EFI_EVENT, void* Context) { NetQueueDeferred(Ip4ReconfigureDpc, Context); }

EFI_STATUS CreateServiceEvents(IP4_SERVICE* Service) {
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ip4ServiceTick,
                                   Service, &Service->TickTimer));
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ip4MediaCheckTick,
                                   Service, &Service->MediaTimer));
  return gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnRestart, Service,
                          &Service->RestartEvent);
}

IP4_SERVICE* CreateService(EFI_HANDLE Controller, EFI_HANDLE Image) {
  auto* Service = static_cast<IP4_SERVICE*>(AllocZeroPool(sizeof(IP4_SERVICE)));
  if (Service == nullptr) return nullptr;
  Service->Signature = IP4_SERVICE::kSignature;
  Service->ServiceBinding = {Ip4ServiceBindingCreateChild, Ip4ServiceBindingDestroyChild};
  Service->State = kIp4ServiceUnstarted;
  InitListHead(&Service->Children);
  InitListHead(&Service->Interfaces);
  for (LIST_NODE& Bucket : Service->Assemble) InitListHead(&Bucket);
  InitListHead(&Service->Igmp.Groups);
  Service->Image = Image;
  Service->Controller = Controller;
  Service->MnpConfig = kMnpConfig;
  Service->MediaPresent = true;
  InitListHead(&Service->Config.Link);
  Service->DefaultRouteTable = Ip4RouteTableCreate();
  return Service;
}

EFI_STATUS OpenServiceMnp(IP4_SERVICE* Service) {
  RETURN_IF_ERROR(NetServiceChildCreate(Service->Controller, Service->Image,
                                        &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::kGuid,
                                        &Service->MnpChild));
  EFI_STATUS Status = gBS->OpenProtocol(Service->MnpChild, &EFI_MANAGED_NETWORK_PROTOCOL::kGuid,
                                        reinterpret_cast<void**>(&Service->Mnp), Service->Image,
                                        Service->Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    Service->Mnp = nullptr;
    return Status;
  }
  RETURN_IF_ERROR(Ip4SyncMnpFilter(Service, true));
  Status = Service->Mnp->GetModeData(Service->Mnp, nullptr, &Service->LinkMode);
  return Status == EFI_NOT_STARTED ? EFI_SUCCESS : Status;
}

EFI_STATUS CreateDefaultInterface(IP4_SERVICE* Service) {
  Service->DefaultInterface = Ip4InterfaceCreate(Service->Mnp, Service->Controller, Service->Image);
  if (Service->DefaultInterface == nullptr) return EFI_OUT_OF_RESOURCES;
  InsertNodeAtHead(&Service->Interfaces, &Service->DefaultInterface->Link);
  return EFI_SUCCESS;
}

// Steps of Start up to the configuration state; the service is released by the caller on error.
EFI_STATUS BuildService(IP4_SERVICE* Service) {
  if (Service->DefaultRouteTable == nullptr) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(CreateServiceEvents(Service));
  RETURN_IF_ERROR(OpenServiceMnp(Service));
  RETURN_IF_ERROR(Ip4IgmpJoinAllSystems(Service));
  RETURN_IF_ERROR(NetFormatMacText(Service->Controller, Service->Image, &Service->MacText));
  RETURN_IF_ERROR(CreateDefaultInterface(Service));
  RETURN_IF_ERROR(Ip4Config2StateInit(&Service->Config));
  Service->MaxPacketSize = Service->LinkMode.MaxPacketSize - kIp4MinHeaderLength;
  if (NetReadVlanId(Service->Controller) != 0) Service->MaxPacketSize -= kVlanTagLength;
  Service->BaseMaxPacketSize = Service->MaxPacketSize;
  return EFI_SUCCESS;
}

constexpr EFI_IP4_CONFIG2_DATA_TYPE kAppliedAtStart[] = {
    Ip4Config2DataTypePolicy, Ip4Config2DataTypeManualAddress, Ip4Config2DataTypeGateway,
    Ip4Config2DataTypeDnsServer};

// The stored items as read again, each applied through the protocol: the address items only
// under the static policy.
EFI_STATUS ApplyStoredConfig(IP4_SERVICE* Service) {
  IP4_CONFIG2_STATE& Config = Service->Config;
  // The items that the state read at its start are read again: free what they hold first.
  for (IP4_CONFIG2_ITEM& Item : Config.Items) {
    if ((Item.Attribute & kIp4ConfigDataSizeFixed) != 0 || Item.Data == nullptr) continue;
    ReleasePool(Item.Data);
    Item = {Item.SetData, Item.GetData, EFI_NOT_FOUND, Item.Attribute, Item.EventMap, nullptr, 0};
  }
  const EFI_STATUS Read = Ip4Config2VariableLoad(&Config);
  if (EFI_ERROR(Read) && Read != EFI_NOT_FOUND) return Read;
  for (const EFI_IP4_CONFIG2_DATA_TYPE Type : kAppliedAtStart) {
    const IP4_CONFIG2_ITEM& Item = Config.Items[Type];
    if (Item.DataSize != 0 && Item.Data != nullptr) {
      // SetData may free the item's own buffer before it reads the new data.
      PoolPtr<UINT8> Copy = PoolPtr<UINT8>::CopyOf(Item.Data, Item.DataSize);
      if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
      const EFI_STATUS Status =
          Config.Protocol.SetData(&Config.Protocol, Type, Item.DataSize, Copy.Get());
      if (EFI_ERROR(Status) && Status != EFI_NOT_READY) return Status;
    }
    if (Type == Ip4Config2DataTypePolicy && Config.Policy == Ip4Config2PolicyDhcp) break;
  }
  return EFI_SUCCESS;
}

UINT16 SeedIdentification() {
  EFI_TIME Time = {};
  gRT->GetTime(&Time, nullptr);
  UINT32 Seed = ((UINT32{Time.Hour} << 24) | (UINT32{Time.Day} << 16) | (UINT32{Time.Minute} << 8) |
                 Time.Second) ^
                Time.Nanosecond ^ (UINT32{Time.Year} << 7);
  UINT64 Count = 0;
  gBS->GetNextMonotonicCount(&Count);
  Seed += static_cast<UINT32>(Count);
  UINT32 Random = Seed * 1103515245U + 12345U;
  if (Random == 0xFFFFFFFF) Random = 0;
  return static_cast<UINT16>(Random);
}

EFI_STATUS InstallService(IP4_SERVICE* Service) {
  return gBS->InstallMultipleProtocolInterfaces(
      &Service->Controller, &EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid, &Service->ServiceBinding,
      &EFI_IP4_CONFIG2_PROTOCOL::kGuid, &Service->Config.Protocol, nullptr);
}

EFI_STATUS UninstallService(IP4_SERVICE* Service) {
  return gBS->UninstallMultipleProtocolInterfaces(
      Service->Controller, &EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid, &Service->ServiceBinding,
      &EFI_IP4_CONFIG2_PROTOCOL::kGuid, &Service->Config.Protocol, nullptr);
}

// Steps of Start once the protocols are installed.
EFI_STATUS RunService(IP4_SERVICE* Service) {
  RETURN_IF_ERROR(ApplyStoredConfig(Service));
  if (Service->DefaultInterface != nullptr) {
    const EFI_STATUS Status =
        Ip4InterfaceReceive(Service->DefaultInterface, Ip4AcceptFrame, Service);
    if (EFI_ERROR(Status) && Status != EFI_ALREADY_STARTED) return Status;
  }
  RETURN_IF_ERROR(gBS->SetTimer(Service->TickTimer, TimerPeriodic, kTickPeriod));
  return gBS->SetTimer(Service->MediaTimer, TimerPeriodic, kMediaCheckPeriod);
}

EFI_STATUS StartService(IP4_SERVICE* Service) {
  RETURN_IF_ERROR(BuildService(Service));
  RETURN_IF_ERROR(InstallService(Service));
  const EFI_STATUS Status = RunService(Service);
  if (EFI_ERROR(Status)) UninstallService(Service);
  return Status;
}

void CloseTimer(EFI_EVENT& Timer) {
  if (Timer == nullptr) return;
  gBS->SetTimer(Timer, TimerCancel, 0);
  gBS->CloseEvent(Timer);
  Timer = nullptr;
}

void CloseServiceMnp(IP4_SERVICE* Service) {
  if (Service->MnpChild == nullptr) return;
  if (Service->Mnp != nullptr) {
    gBS->CloseProtocol(Service->MnpChild, &EFI_MANAGED_NETWORK_PROTOCOL::kGuid, Service->Image,
                       Service->Controller);
    Service->Mnp = nullptr;
  }
  NetServiceChildDestroy(Service->Controller, Service->Image,
                         &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::kGuid, Service->MnpChild);
  Service->MnpChild = nullptr;
}

EFI_STATUS OpenService(EFI_HANDLE Controller, EFI_HANDLE Agent, IP4_SERVICE** Service) {
  EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Controller, &EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid,
                                  reinterpret_cast<void**>(&Binding), Agent, Controller,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_DEVICE_ERROR;
  }
  *Service = &Ip4ServiceOf(Binding);
  return EFI_SUCCESS;
}

bool InBuffer(EFI_HANDLE Handle, UINTN Count, const EFI_HANDLE* Buffer) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Buffer[Index] == Handle) return true;
  }
  return false;
}

// One walk over Children destroying the listed ones; true when something went.
bool DestroyListedOnce(IP4_SERVICE* Service, UINTN Count, const EFI_HANDLE* Buffer,
                       EFI_STATUS& Status) {
  for (IP4_INSTANCE& Instance : InstanceList{Service->Children}) {
    if (!InBuffer(Instance.Handle, Count, Buffer)) continue;
    const UINTN Before = Service->ChildCount;
    const EFI_STATUS Destroyed =
        Service->ServiceBinding.DestroyChild(&Service->ServiceBinding, Instance.Handle);
    if (EFI_ERROR(Destroyed) && !EFI_ERROR(Status)) Status = Destroyed;
    // The list may have changed under the walk.
    if (Service->ChildCount != Before) return true;
  }
  return false;
}

EFI_STATUS DestroyListedChildren(IP4_SERVICE* Service, UINTN Count, const EFI_HANDLE* Buffer) {
  EFI_STATUS Status = EFI_SUCCESS;
  while (DestroyListedOnce(Service, Count, Buffer, Status)) {
  }
  return Status;
}

// ARP is going away below the default interface: the service starts again without an address.
void ReplaceDefaultInterface(IP4_SERVICE* Service) {
  Ip4InterfaceStopReceive(Service->DefaultInterface);
  Ip4InterfaceRelease(Service->DefaultInterface, nullptr);
  Service->DefaultInterface = nullptr;
  if (Service->DefaultRouteTable != nullptr) Ip4RouteTableRelease(Service->DefaultRouteTable);
  Service->DefaultRouteTable = Ip4RouteTableCreate();
  if (Service->DefaultRouteTable != nullptr && !EFI_ERROR(CreateDefaultInterface(Service))) {
    Ip4InterfaceReceive(Service->DefaultInterface, Ip4AcceptFrame, Service);
  }
  Service->State = kIp4ServiceUnstarted;
}

EFI_STATUS StopService(IP4_SERVICE* Service) {
  const INTN State = Service->State;
  const EFI_STATUS Status = Ip4ServiceRelease(Service);
  if (EFI_ERROR(Status)) {
    Service->State = State;
    return Status;
  }
  UninstallService(Service);
  Ip4FreeControllerNames();
  ReleasePool(Service);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4DriverUnload(EFI_HANDLE ImageHandle) {
  RETURN_IF_ERROR(NetDriverDefaultUnload(ImageHandle));
  // No later install of the IPsec protocol may call into the unloaded image.
  if (mIpSecNotifyEvent != nullptr) {
    gBS->CloseEvent(mIpSecNotifyEvent);
    mIpSecNotifyEvent = nullptr;
  }
  return EFI_SUCCESS;
}

}  // namespace

void EFIAPI Ip4IpSecInstalledNotify(EFI_EVENT Event, void*) {
  if (EFI_ERROR(gBS->LocateProtocol(&EFI_IPSEC2_PROTOCOL::kGuid, nullptr,
                                    reinterpret_cast<void**>(&IpSecProtocol)))) {
    IpSecProtocol = nullptr;
    return;
  }
  gBS->CloseEvent(Event);
  if (Event == mIpSecNotifyEvent) mIpSecNotifyEvent = nullptr;
  IpSecInstalled = true;
}

EFI_STATUS EFIAPI Ip4DriverBindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This,
                                            EFI_HANDLE Controller,
                                            const EFI_DEVICE_PATH_PROTOCOL*) {
  RETURN_IF_ERROR(
      gBS->OpenProtocol(Controller, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::kGuid, nullptr,
                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
  return gBS->OpenProtocol(Controller, &EFI_ARP_SERVICE_BINDING_PROTOCOL::kGuid, nullptr,
                           This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

EFI_STATUS EFIAPI Ip4DriverBindingStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                        const EFI_DEVICE_PATH_PROTOCOL*) {
  if (!EFI_ERROR(gBS->OpenProtocol(Controller, &EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid, nullptr,
                                   This->DriverBindingHandle, Controller,
                                   EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return EFI_ALREADY_STARTED;
  }
  IP4_SERVICE* Service = CreateService(Controller, This->DriverBindingHandle);
  if (Service == nullptr) return EFI_OUT_OF_RESOURCES;
  const EFI_STATUS Status = StartService(Service);
  if (EFI_ERROR(Status)) {
    Ip4ServiceRelease(Service);
    ReleasePool(Service);
    return Status;
  }
  mIp4Id = SeedIdentification();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4DriverBindingStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                       UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer) {
  bool DhcpOnly = false;
  EFI_HANDLE Nic = NetFindNicHandle(Controller, &EFI_MANAGED_NETWORK_PROTOCOL::kGuid);
  if (Nic == nullptr) Nic = NetFindNicHandle(Controller, &EFI_ARP_PROTOCOL::kGuid);
  if (Nic == nullptr) {
    Nic = NetFindNicHandle(Controller, &EFI_DHCP4_PROTOCOL::kGuid);
    DhcpOnly = Nic != nullptr;
  }
  if (Nic == nullptr) return EFI_SUCCESS;
  IP4_SERVICE* Service = nullptr;
  RETURN_IF_ERROR(OpenService(Nic, This->DriverBindingHandle, &Service));
  if (DhcpOnly) {
    const EFI_STATUS Status = Ip4DhcpDestroy(&Service->Config);
    if (Service->Config.DhcpEvent != nullptr) {
      gBS->CloseEvent(Service->Config.DhcpEvent);
      Service->Config.DhcpEvent = nullptr;
    }
    return Status;
  }
  if (NumberOfChildren != 0) {
    return DestroyListedChildren(Service, NumberOfChildren, ChildHandleBuffer);
  }
  if (Service->DefaultInterface != nullptr && Controller == Service->DefaultInterface->ArpChild) {
    ReplaceDefaultInterface(Service);
    return EFI_SUCCESS;
  }
  if (IsListEmpty(&Service->Children)) return StopService(Service);
  return EFI_SUCCESS;
}

EFI_STATUS Ip4SyncMnpFilter(IP4_SERVICE* Service, bool Force) {
  const BOOLEAN Old = Service->MnpConfig.EnablePromiscuousReceive;
  if (!Force) {
    bool Promiscuous = false;
    for (IP4_INTERFACE& Interface : InterfaceList{Service->Interfaces}) {
      Interface.Promiscuous = false;
      for (IP4_INSTANCE& Instance :
           ListRange<&IP4_INSTANCE::InterfaceLink>{Interface.IpInstances}) {
        if (Instance.ConfigData.AcceptPromiscuous) Interface.Promiscuous = true;
      }
      Promiscuous = Promiscuous || Interface.Promiscuous;
    }
    if (Promiscuous == static_cast<bool>(Old)) return EFI_SUCCESS;
    Service->MnpConfig.EnablePromiscuousReceive = Promiscuous;
  }
  const EFI_STATUS Status = Service->Mnp->Configure(Service->Mnp, &Service->MnpConfig);
  if (EFI_ERROR(Status) && !Force) Service->MnpConfig.EnablePromiscuousReceive = Old;
  return Status;
}

EFI_STATUS Ip4ServiceRelease(IP4_SERVICE* Service) {
  Service->State = kIp4ServiceDestroy;
  CloseTimer(Service->TickTimer);
  CloseTimer(Service->MediaTimer);
  if (Service->DefaultInterface != nullptr) {
    RETURN_IF_ERROR(Ip4InterfaceRelease(Service->DefaultInterface, nullptr));
    Service->DefaultInterface = nullptr;
  }
  if (Service->DefaultRouteTable != nullptr) {
    Ip4RouteTableRelease(Service->DefaultRouteTable);
    Service->DefaultRouteTable = nullptr;
  }
  Ip4AssembleTableRelease(Service);
  Ip4IgmpReleaseGroups(Service);
  CloseServiceMnp(Service);
  if (Service->RestartEvent != nullptr) {
    gBS->CloseEvent(Service->RestartEvent);
    Service->RestartEvent = nullptr;
  }
  Service->AddressChanging = false;
  if (Service->MacText != nullptr) ReleasePool(Service->MacText);
  Service->MacText = nullptr;
  Ip4Config2StateRelease(&Service->Config);
  return EFI_SUCCESS;
}

void EFIAPI Ip4ServiceTick(EFI_EVENT, void* Context) {
  auto* Service = static_cast<IP4_SERVICE*>(Context);
  Ip4AssembleTick(Service);
  for (IP4_INSTANCE& Instance : InstanceList{Service->Children}) {
    Ip4ReceivedPacketTick(&Instance);
    Ip4TransmitTick(&Instance);
  }
  Ip4IgmpTick(Service);
}

void EFIAPI Ip4MediaCheckTick(EFI_EVENT, void* Context) {
  auto* Service = static_cast<IP4_SERVICE*>(Context);
  EFI_SIMPLE_NETWORK_MODE Mode;
  const EFI_STATUS Status = Service->Mnp->GetModeData(Service->Mnp, nullptr, &Mode);
  if (EFI_ERROR(Status) && Status != EFI_NOT_STARTED) return;
  const bool WasPresent = Service->MediaPresent;
  Service->MediaPresent = Mode.MediaPresent;
  if (!WasPresent && Mode.MediaPresent && Service->Config.Policy == Ip4Config2PolicyDhcp) {
    gBS->SignalEvent(Service->RestartEvent);
    NetDispatchDeferred();
  }
}

void EFIAPI Ip4ReconfigureDpc(void* Context) {
  auto* Service = static_cast<IP4_SERVICE*>(Context);
  if (Service->State == kIp4ServiceDestroy) return;
  Service->State = kIp4ServiceUnstarted;
  Service->AddressChanging = true;
  Ip4DhcpStart(&Service->Config);
}

EFI_STATUS Inet4DxeImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  NetDeferredLibInit();
  EFI_LOADED_IMAGE_PROTOCOL* LoadedImage = nullptr;
  if (!EFI_ERROR(HandleProtocol(ImageHandle, LoadedImage))) LoadedImage->Unload = Ip4DriverUnload;
  void* Registration = nullptr;
  mIpSecNotifyEvent = CreateProtocolNotifyEvent(EFI_IPSEC2_PROTOCOL::kGuid, TPL_CALLBACK,
                                                Ip4IpSecInstalledNotify, nullptr, &Registration);
  return Ip4InstallNames(ImageHandle, SystemTable);
}

UEFI_IMAGE_ENTRY(Inet4DxeImageEntry)
