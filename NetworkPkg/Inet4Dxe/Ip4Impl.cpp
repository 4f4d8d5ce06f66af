// The IPv4 protocol instances: set-up and clean-up, and the members GetModeData, Configure,
// Groups, Routes, Cancel and Poll. Transmit is in Ip4Transmit.cpp, Receive and the delivery of
// received datagrams in Ip4Deliver.cpp.
#include "Ip4Impl.h"

#include <Library/AllocationLib.h>
#include <Library/MemoryLib.h>
#include <Support/List.h>
#include <Support/PoolPtr.h>
#include <Support/TplGuard.h>

namespace {

constexpr EFI_IP4_ICMP_TYPE kSupportedIcmpTypes[] = {
    {0, 0}, {3, 0}, {3, 1}, {3, 2},  {3, 3},  {3, 4},  {3, 5},  {3, 6},
    {3, 7}, {3, 8}, {3, 9}, {3, 10}, {3, 11}, {3, 12}, {4, 0},  {5, 0},
    {5, 1}, {5, 2}, {5, 3}, {8, 0},  {11, 0}, {11, 1}, {12, 0},
};
static_assert(std::size(kSupportedIcmpTypes) == 23);

constexpr EFI_IP4_PROTOCOL kIp4ProtocolTemplate = {
    Ip4GetModeData, Ip4Configure, Ip4Groups, Ip4Routes, Ip4Transmit, Ip4Receive, Ip4Cancel, Ip4Poll,
};

// The tokens that a map holds now: cancelling one may complete and remove others, so the walks
// below look each one up again before they touch it.
struct TokenSnapshot {
  PoolPtr<void*> Keys;
  UINTN Count = 0;
};

EFI_STATUS TakeSnapshot(NET_MAP* Map, TokenSnapshot& Snapshot) {
  if (Map->Count == 0) return EFI_SUCCESS;
  Snapshot.Keys = PoolPtr<void*>{static_cast<void**>(AllocPool(Map->Count * sizeof(void*)))};
  if (Snapshot.Keys == nullptr) return EFI_OUT_OF_RESOURCES;
  for (LIST_NODE* Link = Map->Used.ForwardLink; Link != &Map->Used; Link = Link->ForwardLink) {
    Snapshot.Keys[Snapshot.Count++] = RecordOf<&NET_MAP_ITEM::Link>(Link).Key;
  }
  return EFI_SUCCESS;
}

void CancelTransmit(IP4_INSTANCE* Instance, NET_MAP_ITEM* Item) {
  auto* Wrap = static_cast<IP4_TX_WRAP*>(Item->Value);
  Ip4InterfaceCancelPacket(Instance->Interface, Wrap->Packet, EFI_ABORTED);
}

void CancelReceive(IP4_INSTANCE* Instance, NET_MAP_ITEM* Item) {
  auto* Token = static_cast<EFI_IP4_COMPLETION_TOKEN*>(NetMapTakeItem(&Instance->RxTokens, Item));
  Token->Status = EFI_ABORTED;
  Token->Packet.RxData = nullptr;
  gBS->SignalEvent(Token->Event);
}

EFI_STATUS CancelOneToken(IP4_INSTANCE* Instance, EFI_IP4_COMPLETION_TOKEN* Token) {
  if (NET_MAP_ITEM* Item = NetMapLookupKey(&Instance->TxTokens, Token)) {
    CancelTransmit(Instance, Item);
    return EFI_SUCCESS;
  }
  if (NET_MAP_ITEM* Item = NetMapLookupKey(&Instance->RxTokens, Token)) {
    CancelReceive(Instance, Item);
    NetDispatchDeferred();
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS CancelAllTokens(IP4_INSTANCE* Instance) {
  TokenSnapshot Sent;
  TokenSnapshot Waiting;
  RETURN_IF_ERROR(TakeSnapshot(&Instance->TxTokens, Sent));
  RETURN_IF_ERROR(TakeSnapshot(&Instance->RxTokens, Waiting));
  for (UINTN Index = 0; Index < Sent.Count; ++Index) {
    if (NET_MAP_ITEM* Item = NetMapLookupKey(&Instance->TxTokens, Sent.Keys[Index])) {
      CancelTransmit(Instance, Item);
    }
  }
  for (UINTN Index = 0; Index < Waiting.Count; ++Index) {
    if (NET_MAP_ITEM* Item = NetMapLookupKey(&Instance->RxTokens, Waiting.Keys[Index])) {
      CancelReceive(Instance, Item);
    }
  }
  NetDispatchDeferred();
  const bool AllGone = NetMapIsVacant(&Instance->TxTokens) && NetMapIsVacant(&Instance->RxTokens);
  return AllGone ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Token nullptr: every token.
EFI_STATUS CancelTokens(IP4_INSTANCE* Instance, EFI_IP4_COMPLETION_TOKEN* Token) {
  return Token != nullptr ? CancelOneToken(Instance, Token) : CancelAllTokens(Instance);
}

void ReleaseRouteChain(IP4_ROUTE_TABLE* Table) {
  if (Table->Next != nullptr) Ip4RouteTableRelease(Table->Next);
  Ip4RouteTableRelease(Table);
}

// Delivered packets stay with the user until their recycle events; the wraps lose their instance
// so that a later recycle touches nothing of it.
void DetachDelivered(IP4_INSTANCE* Instance) {
  AcquireTplLock(&Instance->RecycleLock);
  while (!IsListEmpty(&Instance->Delivered)) {
    auto& Wrap = RecordOf<&IP4_RX_WRAP::Link>(GetFirstNode(&Instance->Delivered));
    UnlinkNode(&Wrap.Link);
    InitListHead(&Wrap.Link);
    Wrap.Instance = nullptr;
  }
  ReleaseTplLock(&Instance->RecycleLock);
}

void ReleaseReceived(IP4_INSTANCE* Instance) {
  while (!IsListEmpty(&Instance->Received)) {
    NET_BUF* Packet = NetBufFromLink(GetFirstNode(&Instance->Received));
    UnlinkNode(&Packet->Link);
    NetBufRelease(Packet);
  }
}

void CloseChildArp(IP4_INSTANCE* Instance, IP4_INTERFACE* Interface) {
  if (Interface->ArpChild == nullptr) return;
  gBS->CloseProtocol(Interface->ArpChild, &EFI_ARP_PROTOCOL::kGuid, Instance->Service->Image,
                     Instance->Handle);
}

void ReleaseInterface(IP4_INSTANCE* Instance) {
  IP4_INTERFACE* Interface = Instance->Interface;
  if (Interface == nullptr) return;
  UnlinkNode(&Instance->InterfaceLink);
  InitListHead(&Instance->InterfaceLink);
  CloseChildArp(Instance, Interface);
  Ip4InterfaceRelease(Interface, Instance);
  Instance->Interface = nullptr;
}

// ---- Configure ----

// An interface of the service with this address and mask, with a reference for the caller, or a
// new one linked at the tail of Interfaces.
EFI_STATUS TakeStationInterface(IP4_SERVICE* Service, UINT32 Address, UINT32 Mask,
                                IP4_INTERFACE** Result) {
  for (IP4_INTERFACE& Interface : ListRange<&IP4_INTERFACE::Link>{Service->Interfaces}) {
    if (Interface.Configured && Interface.Address == Address && Interface.SubnetMask == Mask) {
      ++Interface.RefCnt;
      *Result = &Interface;
      return EFI_SUCCESS;
    }
  }
  IP4_INTERFACE* Interface = Ip4InterfaceCreate(Service->Mnp, Service->Controller, Service->Image);
  if (Interface == nullptr) return EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(Ip4InterfaceSetAddress(Interface, Address, Mask))) {
    Ip4InterfaceRelease(Interface, nullptr);
    return EFI_DEVICE_ERROR;
  }
  InsertNodeAtTail(&Service->Interfaces, &Interface->Link);
  *Result = Interface;
  return EFI_SUCCESS;
}

EFI_STATUS UseStationAddress(IP4_INSTANCE* Instance, const EFI_IP4_CONFIG_DATA* Config,
                             IP4_ROUTE_TABLE* Table) {
  const UINT32 Address = Ip4AddressOf(Config->StationAddress);
  const UINT32 Mask = Ip4AddressOf(Config->SubnetMask);
  IP4_INTERFACE* Interface = nullptr;
  RETURN_IF_ERROR(TakeStationInterface(Instance->Service, Address, Mask, &Interface));
  Instance->Interface = Interface;
  const EFI_STATUS Status = Ip4RouteAdd(Table, Address & Mask, Mask, 0);
  if (EFI_ERROR(Status) && Status != EFI_ACCESS_DENIED) {
    Ip4InterfaceRelease(Interface, Instance);
    Instance->Interface = nullptr;
    return Status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS UseDefaultAddress(IP4_INSTANCE* Instance, IP4_ROUTE_TABLE* Table) {
  IP4_SERVICE* Service = Instance->Service;
  if (Service->State == kIp4ServiceUnstarted && Service->Config.Policy != Ip4Config2PolicyDhcp) {
    EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyDhcp;
    RETURN_IF_ERROR(Service->Config.Protocol.SetData(
        &Service->Config.Protocol, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy));
  }
  if (Service->DefaultInterface == nullptr || Service->DefaultRouteTable == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  ++Service->DefaultInterface->RefCnt;
  ++Service->DefaultRouteTable->RefCnt;
  Table->Next = Service->DefaultRouteTable;
  Instance->Interface = Service->DefaultInterface;
  return EFI_SUCCESS;
}

EFI_STATUS ConfigureFresh(IP4_INSTANCE* Instance, const EFI_IP4_CONFIG_DATA* Config) {
  IP4_ROUTE_TABLE* Table = Ip4RouteTableCreate();
  if (Table == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status = Config->UseDefaultAddress ? UseDefaultAddress(Instance, Table)
                                                : UseStationAddress(Instance, Config, Table);
  if (EFI_ERROR(Status)) {
    ReleaseRouteChain(Table);
    return Status;
  }
  IP4_INTERFACE* Interface = Instance->Interface;
  if (Interface->ArpChild != nullptr) {
    void* Arp = nullptr;
    Status = gBS->OpenProtocol(Interface->ArpChild, &EFI_ARP_PROTOCOL::kGuid, &Arp,
                               Instance->Service->Image, Instance->Handle,
                               EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    if (EFI_ERROR(Status)) {
      Ip4InterfaceRelease(Interface, Instance);
      Instance->Interface = nullptr;
      ReleaseRouteChain(Table);
      return Status;
    }
  }
  InsertNodeAtTail(&Interface->IpInstances, &Instance->InterfaceLink);
  Instance->RouteTable = Table;
  Instance->ConfigData = *Config;
  Instance->State = kIp4InstanceConfigured;
  return Config->UseDefaultAddress && !Interface->Configured ? EFI_NO_MAPPING : EFI_SUCCESS;
}

// A configured instance takes new filters only; its station stays.
EFI_STATUS Reconfigure(IP4_INSTANCE* Instance, const EFI_IP4_CONFIG_DATA* Config) {
  const EFI_IP4_CONFIG_DATA& Old = Instance->ConfigData;
  if (Config->UseDefaultAddress != Old.UseDefaultAddress) return EFI_ALREADY_STARTED;
  if (!Config->UseDefaultAddress &&
      (Ip4AddressOf(Config->StationAddress) != Ip4AddressOf(Old.StationAddress) ||
       Ip4AddressOf(Config->SubnetMask) != Ip4AddressOf(Old.SubnetMask))) {
    return EFI_ALREADY_STARTED;
  }
  if (Ip4InstanceHasNoMapping(Instance)) return EFI_NO_MAPPING;
  if (EFI_ERROR(CancelTokens(Instance, nullptr))) return EFI_DEVICE_ERROR;
  Instance->ConfigData = *Config;
  return EFI_SUCCESS;
}

// ---- GetModeData ----

void AppendRoutes(const IP4_ROUTE_TABLE* Table, UINTN Prefix, EFI_IP4_ROUTE_TABLE* Routes,
                  UINT32& Used) {
  for (const IP4_ROUTE_ENTRY& Route : ListRange<&IP4_ROUTE_ENTRY::Link>{Table->Prefixes[Prefix]}) {
    Routes[Used++] = {Ip4AddressFrom(Route.Dest & Route.Netmask), Ip4AddressFrom(Route.Netmask),
                      Ip4AddressFrom(Route.NextHop)};
  }
}

EFI_STATUS BuildModeRoutes(IP4_INSTANCE* Instance) {
  if (Instance->ModeRoutes != nullptr) ReleasePool(Instance->ModeRoutes);
  Instance->ModeRoutes = nullptr;
  Instance->ModeRouteCount = 0;
  const IP4_ROUTE_TABLE* Table = Instance->RouteTable;
  const IP4_ROUTE_TABLE* Next = Table->Next;
  const UINT32 Count = Table->RouteCount + (Next != nullptr ? Next->RouteCount : 0);
  if (Count == 0) return EFI_SUCCESS;
  auto* Routes = static_cast<EFI_IP4_ROUTE_TABLE*>(AllocPool(Count * sizeof(EFI_IP4_ROUTE_TABLE)));
  if (Routes == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT32 Used = 0;
  for (UINTN Prefix = kIp4RoutePrefixes; Prefix-- > 0;) {
    AppendRoutes(Table, Prefix, Routes, Used);
    if (Next != nullptr) AppendRoutes(Next, Prefix, Routes, Used);
  }
  Instance->ModeRoutes = Routes;
  Instance->ModeRouteCount = Used;
  return EFI_SUCCESS;
}

EFI_STATUS FillModeData(IP4_INSTANCE* Instance, EFI_IP4_MODE_DATA* Mode) {
  *Mode = {};
  Mode->IsStarted = Instance->State == kIp4InstanceConfigured;
  Mode->MaxPacketSize = Instance->Service->MaxPacketSize;
  Mode->ConfigData = Instance->ConfigData;
  Mode->GroupCount = Instance->GroupCount;
  Mode->GroupTable = reinterpret_cast<EFI_IPv4_ADDRESS*>(Instance->Groups);
  Mode->IcmpTypeCount = std::size(kSupportedIcmpTypes);
  Mode->IcmpTypeList = const_cast<EFI_IP4_ICMP_TYPE*>(kSupportedIcmpTypes);
  if (!Mode->IsStarted) return EFI_SUCCESS;
  const IP4_INTERFACE* Interface = Instance->Interface;
  Mode->ConfigData.StationAddress = Ip4AddressFrom(Interface->Address);
  Mode->ConfigData.SubnetMask = Ip4AddressFrom(Interface->SubnetMask);
  Mode->IsConfigured = Interface->Configured;
  RETURN_IF_ERROR(BuildModeRoutes(Instance));
  Mode->RouteCount = Instance->ModeRouteCount;
  Mode->RouteTable = Instance->ModeRoutes;
  return EFI_SUCCESS;
}

bool IsContiguousMask(UINT32 Mask) { return NetMaskToPrefixLength(Mask) <= 32; }

EFI_STATUS CheckGateway(const IP4_INTERFACE* Interface, UINT32 Gateway) {
  if (Gateway == 0) return EFI_SUCCESS;
  if (Interface->SubnetMask != kIp4AllOnes &&
      ((Gateway ^ Interface->Address) & Interface->SubnetMask) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Ip4CastOnInterface(Gateway, Interface) >= kIp4LocalBroadcast) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

}  // namespace

bool Ip4InstanceHasNoMapping(const IP4_INSTANCE* Instance) {
  return Instance->ConfigData.UseDefaultAddress && Instance->Interface != nullptr &&
         !Instance->Interface->Configured;
}

void Ip4InitProtocol(IP4_SERVICE* Service, IP4_INSTANCE* Instance) {
  ZeroMem(Instance, sizeof(*Instance));
  Instance->Signature = IP4_INSTANCE::kSignature;
  Instance->Protocol = kIp4ProtocolTemplate;
  Instance->State = kIp4InstanceUnconfigured;
  Instance->Destroying = false;
  Instance->Service = Service;
  InitListHead(&Instance->Link);
  NetMapInitialize(&Instance->RxTokens);
  NetMapInitialize(&Instance->TxTokens);
  InitListHead(&Instance->Received);
  InitListHead(&Instance->Delivered);
  InitListHead(&Instance->InterfaceLink);
  Instance->RecycleLock = EFI_LOCK{TPL_NOTIFY};
}

EFI_STATUS Ip4CleanInstance(IP4_INSTANCE* Instance) {
  if (EFI_ERROR(CancelTokens(Instance, nullptr))) return EFI_DEVICE_ERROR;
  if (Instance->GroupCount != 0 && EFI_ERROR(Ip4GroupsUpdate(Instance, false, nullptr))) {
    return EFI_DEVICE_ERROR;
  }
  DetachDelivered(Instance);
  ReleaseReceived(Instance);
  ReleaseInterface(Instance);
  if (Instance->RouteTable != nullptr) {
    ReleaseRouteChain(Instance->RouteTable);
    Instance->RouteTable = nullptr;
  }
  if (Instance->ModeRoutes != nullptr) ReleasePool(Instance->ModeRoutes);
  Instance->ModeRoutes = nullptr;
  Instance->ModeRouteCount = 0;
  if (Instance->Groups != nullptr) ReleasePool(Instance->Groups);
  Instance->Groups = nullptr;
  Instance->GroupCount = 0;
  NetMapRelease(&Instance->TxTokens);
  NetMapRelease(&Instance->RxTokens);
  return EFI_SUCCESS;
}

bool Ip4IsValidStation(UINT32 Address, UINT32 SubnetMask) {
  if (SubnetMask == 0) return Address == 0;
  if (!IsContiguousMask(SubnetMask)) return false;
  if (NetIp4AddressClass(Address) > kIp4AddressClassC) return false;
  return NetIp4IsUnicastAddress(Address, SubnetMask);
}

EFI_STATUS EFIAPI Ip4GetModeData(EFI_IP4_PROTOCOL* This, EFI_IP4_MODE_DATA* Ip4ModeData,
                                 EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData,
                                 EFI_SIMPLE_NETWORK_MODE* SnpModeData) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  IP4_INSTANCE& Instance = Ip4InstanceOf(This);
  const TplGuard Raised{TPL_CALLBACK};
  if (Ip4ModeData != nullptr) RETURN_IF_ERROR(FillModeData(&Instance, Ip4ModeData));
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp = Instance.Service->Mnp;
  return Mnp->GetModeData(Mnp, MnpConfigData, SnpModeData);
}

EFI_STATUS EFIAPI Ip4Configure(EFI_IP4_PROTOCOL* This, const EFI_IP4_CONFIG_DATA* IpConfigData) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  IP4_INSTANCE& Instance = Ip4InstanceOf(This);
  if (IpConfigData != nullptr && !IpConfigData->UseDefaultAddress &&
      !Ip4IsValidStation(Ip4AddressOf(IpConfigData->StationAddress),
                         Ip4AddressOf(IpConfigData->SubnetMask))) {
    return EFI_INVALID_PARAMETER;
  }
  const TplGuard Raised{TPL_CALLBACK};
  EFI_STATUS Status = EFI_SUCCESS;
  if (IpConfigData == nullptr) {
    Status = Ip4CleanInstance(&Instance);
    Instance.State = kIp4InstanceUnconfigured;
  } else if (Instance.State == kIp4InstanceConfigured) {
    Status = Reconfigure(&Instance, IpConfigData);
    if (Status == EFI_ALREADY_STARTED || Status == EFI_NO_MAPPING) return Status;
  } else {
    Status = ConfigureFresh(&Instance, IpConfigData);
    if (EFI_ERROR(Status) && Status != EFI_NO_MAPPING) return Status;
  }
  Ip4SyncMnpFilter(Instance.Service, false);
  return Status;
}

EFI_STATUS EFIAPI Ip4Groups(EFI_IP4_PROTOCOL* This, BOOLEAN JoinFlag,
                            const EFI_IPv4_ADDRESS* GroupAddress) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  if (JoinFlag || GroupAddress != nullptr) {
    if (GroupAddress == nullptr || !Ip4IsMulticast(Ip4AddressOf(*GroupAddress))) {
      return EFI_INVALID_PARAMETER;
    }
  }
  IP4_INSTANCE& Instance = Ip4InstanceOf(This);
  const TplGuard Raised{TPL_CALLBACK};
  if (Instance.State != kIp4InstanceConfigured) return EFI_NOT_STARTED;
  if (Ip4InstanceHasNoMapping(&Instance)) return EFI_NO_MAPPING;
  return Ip4GroupsUpdate(&Instance, JoinFlag, GroupAddress);
}

EFI_STATUS EFIAPI Ip4Routes(EFI_IP4_PROTOCOL* This, BOOLEAN DeleteRoute,
                            const EFI_IPv4_ADDRESS* SubnetAddress,
                            const EFI_IPv4_ADDRESS* SubnetMask,
                            const EFI_IPv4_ADDRESS* GatewayAddress) {
  if (This == nullptr || SubnetAddress == nullptr || SubnetMask == nullptr ||
      GatewayAddress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_INSTANCE& Instance = Ip4InstanceOf(This);
  const TplGuard Raised{TPL_CALLBACK};
  if (Instance.State != kIp4InstanceConfigured) return EFI_NOT_STARTED;
  if (Ip4InstanceHasNoMapping(&Instance)) return EFI_NO_MAPPING;
  const UINT32 Dest = Ip4AddressOf(*SubnetAddress);
  const UINT32 Mask = Ip4AddressOf(*SubnetMask);
  const UINT32 Gateway = Ip4AddressOf(*GatewayAddress);
  if (!IsContiguousMask(Mask)) return EFI_INVALID_PARAMETER;
  RETURN_IF_ERROR(CheckGateway(Instance.Interface, Gateway));
  return DeleteRoute ? Ip4RouteDelete(Instance.RouteTable, Dest, Mask, Gateway)
                     : Ip4RouteAdd(Instance.RouteTable, Dest, Mask, Gateway);
}

EFI_STATUS EFIAPI Ip4Cancel(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN* Token) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  IP4_INSTANCE& Instance = Ip4InstanceOf(This);
  const TplGuard Raised{TPL_CALLBACK};
  if (Instance.State != kIp4InstanceConfigured) return EFI_NOT_STARTED;
  if (Ip4InstanceHasNoMapping(&Instance)) return EFI_NO_MAPPING;
  return CancelTokens(&Instance, Token);
}

EFI_STATUS EFIAPI Ip4Poll(EFI_IP4_PROTOCOL* This) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  IP4_INSTANCE& Instance = Ip4InstanceOf(This);
  if (Instance.State != kIp4InstanceConfigured) return EFI_NOT_STARTED;
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp = Instance.Service->Mnp;
  return Mnp->Poll(Mnp);
}
