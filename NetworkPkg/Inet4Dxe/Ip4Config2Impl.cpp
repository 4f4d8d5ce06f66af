// The IPv4 configuration protocol: the five data items of each service, the policy that decides
// the default address, and the variable that keeps the items.
#include <utility>

#include <Library/AllocationLib.h>
#include <Library/MemoryLib.h>
#include <Library/PrintLib.h>
#include <Support/ByteReader.h>
#include <Support/List.h>
#include <Support/TplGuard.h>

#include "Ip4Config2Nv.h"
#include "Ip4ConfigVariable.h"
#include "Ip4Impl.h"

LIST_NODE mIp4ConfigStates = {&mIp4ConfigStates, &mIp4ConfigStates};

namespace {

constexpr UINTN kRouteRecordSize = sizeof(EFI_IP4_ROUTE_TABLE);

IP4_CONFIG2_STATE* StateOf(EFI_IP4_CONFIG2_PROTOCOL* This) {
  return &RecordOf<&IP4_CONFIG2_STATE::Protocol>(This);
}

void FreeIfSet(const void* Buffer) {
  if (Buffer != nullptr) ReleasePool(Buffer);
}

void SignalItemEvents(IP4_CONFIG2_ITEM& Item) {
  NetMapForEach(
      &Item.EventMap,
      [](NET_MAP*, NET_MAP_ITEM* Entry, void*) {
        gBS->SignalEvent(static_cast<EFI_EVENT>(Entry->Key));
        return EFI_SUCCESS;
      },
      nullptr);
}

// Frees an item's own data: it holds none afterwards.
void ClearItem(IP4_CONFIG2_ITEM& Item) {
  if ((Item.Attribute & kIp4ConfigDataSizeFixed) == 0) {
    FreeIfSet(std::exchange(Item.Data, nullptr));
    Item.DataSize = 0;
  }
  Item.Status = EFI_NOT_FOUND;
}

// Replaces an item's own data by a copy of Data. EFI_OUT_OF_RESOURCES leaves the item as it was.
EFI_STATUS StoreItemCopy(IP4_CONFIG2_ITEM& Item, UINTN DataSize, const void* Data) {
  void* const Copy = AllocCopyPool(DataSize, Data);
  if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
  FreeIfSet(std::exchange(Item.Data, Copy));
  Item.DataSize = DataSize;
  return EFI_SUCCESS;
}

bool IsPolicyDhcp(const IP4_CONFIG2_STATE* State) { return State->Policy == Ip4Config2PolicyDhcp; }

// DNS servers are kept in the variable only while they were set by hand.
void MarkDnsVolatility(IP4_CONFIG2_STATE* State) {
  UINT8& Attribute = State->Items[Ip4Config2DataTypeDnsServer].Attribute;
  Attribute = IsPolicyDhcp(State) ? Attribute | kIp4ConfigDataVolatile
                                  : Attribute & ~kIp4ConfigDataVolatile;
}

// ---- The default interface ------------------------------------------------------------------

// A fresh default interface and route table in place of the old ones, which instances that hold
// them keep. On failure the service is left without them.
EFI_STATUS ReplaceDefaultInterface(IP4_SERVICE* Service) {
  if (Service->DefaultInterface != nullptr) {
    Ip4InterfaceStopReceive(Service->DefaultInterface);
    Ip4InterfaceRelease(std::exchange(Service->DefaultInterface, nullptr), nullptr);
  }
  if (Service->DefaultRouteTable != nullptr) {
    Ip4RouteTableRelease(std::exchange(Service->DefaultRouteTable, nullptr));
  }
  IP4_ROUTE_TABLE* const Table = Ip4RouteTableCreate();
  IP4_INTERFACE* const Interface =
      Table == nullptr ? nullptr
                       : Ip4InterfaceCreate(Service->Mnp, Service->Controller, Service->Image);
  if (Interface == nullptr) {
    if (Table != nullptr) Ip4RouteTableRelease(Table);
    return EFI_OUT_OF_RESOURCES;
  }
  Service->DefaultRouteTable = Table;
  Service->DefaultInterface = Interface;
  InsertNodeAtHead(&Service->Interfaces, &Interface->Link);
  Ip4InterfaceReceive(Interface, Ip4AcceptFrame, Service);
  return EFI_SUCCESS;
}

void ForgetAddressState(IP4_SERVICE* Service) {
  if (Service->State == kIp4ServiceStarted || Service->State == kIp4ServiceConfigured) {
    Service->State = kIp4ServiceUnstarted;
  }
}

// The instances already on the interface get its new ARP child.
EFI_STATUS OpenArpForInstances(IP4_SERVICE* Service, IP4_INTERFACE* Interface) {
  if (Interface->ArpChild == nullptr) return EFI_SUCCESS;
  for (IP4_INSTANCE& Instance : ListRange<&IP4_INSTANCE::InterfaceLink>{Interface->IpInstances}) {
    void* Arp = nullptr;
    RETURN_IF_ERROR(gBS->OpenProtocol(Interface->ArpChild, &EFI_ARP_PROTOCOL::kGuid, &Arp,
                                      Service->Image, Instance.Handle,
                                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
  }
  return EFI_SUCCESS;
}

// ---- Items ----------------------------------------------------------------------------------

// Route records after the interface information, for prefix lengths 32 down to 0.
void FillRouteRecords(const IP4_ROUTE_TABLE* Table, EFI_IP4_ROUTE_TABLE* Records) {
  UINTN Count = 0;
  for (INTN Length = kIp4RoutePrefixes - 1; Length >= 0 && Count < Table->RouteCount; --Length) {
    for (const IP4_ROUTE_ENTRY& Route :
         ListRange<&IP4_ROUTE_ENTRY::Link>{Table->Prefixes[Length]}) {
      if (Count == Table->RouteCount) break;
      const EFI_IP4_ROUTE_TABLE Record{Ip4AddressFrom(Route.Dest & Route.Netmask),
                                       Ip4AddressFrom(Route.Netmask),
                                       Ip4AddressFrom(Route.NextHop)};
      CopyMem(&Records[Count++], &Record, sizeof(Record));
    }
  }
}

EFI_STATUS Ip4Config2GetIfInfo(IP4_CONFIG2_STATE* State, UINTN* DataSize, void* Data) {
  const IP4_SERVICE& Service = Ip4ServiceOfConfig(State);
  const IP4_ROUTE_TABLE* const Table = Service.DefaultRouteTable;
  const UINT32 Routes = Table != nullptr ? Table->RouteCount : 0;
  const UINTN Needed = sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) + kRouteRecordSize * Routes;
  if (*DataSize < Needed || Data == nullptr) {
    *DataSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto* const Info = static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO*>(Data);
  CopyMem(Info, &State->InterfaceInfo, sizeof(*Info));
  const IP4_INTERFACE* const Interface = Service.DefaultInterface;
  Info->StationAddress = Ip4AddressFrom(Interface != nullptr ? Interface->Address : 0);
  Info->SubnetMask = Ip4AddressFrom(Interface != nullptr ? Interface->SubnetMask : 0);
  Info->RouteTableSize = Routes;
  Info->RouteTable = nullptr;
  if (Routes != 0) {
    Info->RouteTable = reinterpret_cast<EFI_IP4_ROUTE_TABLE*>(Info + 1);
    FillRouteRecords(Table, Info->RouteTable);
  }
  return EFI_SUCCESS;
}

// The manual address, gateway and DNS items go when the policy changes.
void ClearAddressItems(IP4_CONFIG2_STATE* State) {
  for (const UINTN Type :
       {Ip4Config2DataTypeManualAddress, Ip4Config2DataTypeGateway, Ip4Config2DataTypeDnsServer}) {
    ClearItem(State->Items[Type]);
    SignalItemEvents(State->Items[Type]);
  }
}

void CloseDhcp(IP4_CONFIG2_STATE* State) {
  if (State->Dhcp4Handle != nullptr) Ip4DhcpDestroy(State);
  if (State->DhcpEvent != nullptr) gBS->CloseEvent(std::exchange(State->DhcpEvent, nullptr));
}

EFI_STATUS Ip4Config2SetPolicy(IP4_CONFIG2_STATE* State, UINTN DataSize, void* Data) {
  if (DataSize != sizeof(EFI_IP4_CONFIG2_POLICY)) return EFI_BAD_BUFFER_SIZE;
  UINT32 Policy = 0;
  CopyMem(&Policy, Data, sizeof(Policy));
  if (Policy >= Ip4Config2PolicyMax) return EFI_INVALID_PARAMETER;
  IP4_SERVICE* const Service = &Ip4ServiceOfConfig(State);
  if (Policy == State->Policy) {
    // DHCP that has not given an address yet is started again.
    if (Policy == Ip4Config2PolicyStatic || State->DhcpSuccess) return EFI_ABORTED;
  } else {
    ClearAddressItems(State);
    if (Policy == Ip4Config2PolicyStatic) CloseDhcp(State);
    // A new DHCP period: an address of an earlier one does not count.
    State->DhcpSuccess = false;
  }
  State->Policy = Policy;
  MarkDnsVolatility(State);
  Ip4PolicyChanged(Service, Policy);
  return EFI_SUCCESS;
}

EFI_STATUS ClearManualAddress(IP4_CONFIG2_STATE* State) {
  IP4_SERVICE* const Service = &Ip4ServiceOfConfig(State);
  ClearItem(State->Items[Ip4Config2DataTypeManualAddress]);
  Ip4AssembleTableRelease(Service);
  const EFI_STATUS Status = ReplaceDefaultInterface(Service);
  ForgetAddressState(Service);
  return Status;
}

EFI_STATUS Ip4Config2SetManualAddress(IP4_CONFIG2_STATE* State, UINTN DataSize, void* Data) {
  if (DataSize % sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS) != 0) return EFI_BAD_BUFFER_SIZE;
  if (State->Policy != Ip4Config2PolicyStatic) return EFI_WRITE_PROTECTED;
  if (Data == nullptr) return ClearManualAddress(State);
  EFI_IP4_CONFIG2_MANUAL_ADDRESS First;
  CopyMem(&First, Data, sizeof(First));
  const UINT32 Address = Ip4AddressOf(First.Address);
  const UINT32 Mask = Ip4AddressOf(First.SubnetMask);
  if (!Ip4IsValidStation(Address, Mask)) return EFI_INVALID_PARAMETER;
  IP4_CONFIG2_ITEM& Item = State->Items[Ip4Config2DataTypeManualAddress];
  RETURN_IF_ERROR(StoreItemCopy(Item, DataSize, Data));
  Item.Status = EFI_NOT_READY;
  IP4_SERVICE* const Service = &Ip4ServiceOfConfig(State);
  Service->AddressChanging = true;
  Item.Status = Ip4SetDefaultAddress(Service, Address, Mask);
  if (EFI_ERROR(Item.Status) && Item.Status != EFI_NOT_READY) {
    FreeIfSet(std::exchange(Item.Data, nullptr));
    Item.DataSize = 0;
  }
  return Item.Status;
}

// A gateway list is checked whole before the old gateways' routes go.
EFI_STATUS CheckGateways(const IP4_SERVICE* Service, ByteSpan Gateways) {
  const IP4_INTERFACE* const Interface = Service->DefaultInterface;
  const UINT32 Mask = Interface != nullptr ? Interface->SubnetMask : 0;
  const UINT32 Network = Interface != nullptr ? Interface->Address & Mask : 0;
  ByteReader Reader{Gateways};
  for (UINTN At = 0; At < Gateways.size(); At += sizeof(UINT32)) {
    const UINT32 Gateway = Ip4NetToHost(*Reader.ReadAt<UINT32>(At));
    if (Mask != 0 && ((Gateway & Mask) != Network || !NetIp4IsUnicastAddress(Gateway, Mask))) {
      return EFI_INVALID_PARAMETER;
    }
    for (UINTN Earlier = 0; Earlier < At; Earlier += sizeof(UINT32)) {
      if (*Reader.ReadAt<UINT32>(Earlier) == *Reader.ReadAt<UINT32>(At)) {
        return EFI_INVALID_PARAMETER;
      }
    }
  }
  return EFI_SUCCESS;
}

// Adds or deletes the default route through each gateway of the list.
void RouteThroughGateways(IP4_SERVICE* Service, ByteSpan Gateways, bool Add) {
  if (Service->DefaultRouteTable == nullptr) return;
  ByteReader Reader{Gateways};
  for (UINTN At = 0; At + sizeof(UINT32) <= Gateways.size(); At += sizeof(UINT32)) {
    const UINT32 Gateway = Ip4NetToHost(*Reader.ReadAt<UINT32>(At));
    if (Add) {
      Ip4RouteAdd(Service->DefaultRouteTable, 0, 0, Gateway);
    } else {
      Ip4RouteDelete(Service->DefaultRouteTable, 0, 0, Gateway);
    }
  }
}

ByteSpan ItemBytes(const IP4_CONFIG2_ITEM& Item) {
  return {static_cast<const UINT8*>(Item.Data), Item.Data != nullptr ? Item.DataSize : 0};
}

EFI_STATUS Ip4Config2SetGateway(IP4_CONFIG2_STATE* State, UINTN DataSize, void* Data) {
  if (DataSize % sizeof(EFI_IPv4_ADDRESS) != 0) return EFI_BAD_BUFFER_SIZE;
  if (State->Policy != Ip4Config2PolicyStatic) return EFI_WRITE_PROTECTED;
  IP4_SERVICE* const Service = &Ip4ServiceOfConfig(State);
  IP4_CONFIG2_ITEM& Item = State->Items[Ip4Config2DataTypeGateway];
  const ByteSpan Gateways{static_cast<const UINT8*>(Data), Data != nullptr ? DataSize : 0};
  RETURN_IF_ERROR(CheckGateways(Service, Gateways));
  void* Copy = nullptr;
  if (Data != nullptr) {
    Copy = AllocCopyPool(DataSize, Data);
    if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  RouteThroughGateways(Service, ItemBytes(Item), false);
  // Data may be the item's own, which goes now.
  ClearItem(Item);
  if (Copy == nullptr) return EFI_SUCCESS;
  RouteThroughGateways(Service, {static_cast<const UINT8*>(Copy), DataSize}, true);
  Item.Data = Copy;
  Item.DataSize = DataSize;
  Item.Status = EFI_SUCCESS;
  return EFI_SUCCESS;
}

EFI_STATUS Ip4Config2SetDnsServer(IP4_CONFIG2_STATE* State, UINTN DataSize, void* Data) {
  if (State->Policy != Ip4Config2PolicyStatic) return EFI_WRITE_PROTECTED;
  IP4_CONFIG2_ITEM& Item = State->Items[Ip4Config2DataTypeDnsServer];
  Item.Attribute &= ~kIp4ConfigDataVolatile;
  if (Data == nullptr) {
    ClearItem(Item);
    return EFI_SUCCESS;
  }
  if (DataSize % sizeof(EFI_IPv4_ADDRESS) != 0) return EFI_BAD_BUFFER_SIZE;
  return Ip4DnsUpdate(State, DataSize, Data);
}

// ---- Protocol members -----------------------------------------------------------------------

EFI_STATUS EFIAPI Ip4Config2SetData(EFI_IP4_CONFIG2_PROTOCOL* This,
                                    EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN DataSize,
                                    void* Data) {
  if (This == nullptr || (Data == nullptr) != (DataSize == 0)) return EFI_INVALID_PARAMETER;
  if (DataType >= Ip4Config2DataTypeMaximum) return EFI_UNSUPPORTED;
  IP4_CONFIG2_STATE* const State = StateOf(This);
  const TplGuard Guard{TPL_CALLBACK};
  IP4_CONFIG2_ITEM& Item = State->Items[DataType];
  if (Item.Status == EFI_NOT_READY) return EFI_ACCESS_DENIED;
  if (Item.SetData == nullptr) return EFI_WRITE_PROTECTED;
  const EFI_STATUS Status = Item.SetData(State, DataSize, Data);
  if (Status == EFI_ABORTED) {
    SignalItemEvents(Item);
    return EFI_SUCCESS;
  }
  if (!EFI_ERROR(Status)) {
    SignalItemEvents(Item);
    Ip4Config2VariableSave(State);
  }
  return Status;
}

EFI_STATUS EFIAPI Ip4Config2GetData(EFI_IP4_CONFIG2_PROTOCOL* This,
                                    EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN* DataSize,
                                    void* Data) {
  if (This == nullptr || DataSize == nullptr || (*DataSize != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataType >= Ip4Config2DataTypeMaximum) return EFI_NOT_FOUND;
  IP4_CONFIG2_STATE* const State = StateOf(This);
  const TplGuard Guard{TPL_CALLBACK};
  IP4_CONFIG2_ITEM& Item = State->Items[DataType];
  if (EFI_ERROR(Item.Status)) return Item.Status;
  if (Item.GetData != nullptr) return Item.GetData(State, DataSize, Data);
  const UINTN Given = *DataSize;
  *DataSize = Item.DataSize;
  if (Given < Item.DataSize) return EFI_BUFFER_TOO_SMALL;
  if (Item.DataSize != 0) CopyMem(Data, Item.Data, Item.DataSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4Config2RegisterDataNotify(EFI_IP4_CONFIG2_PROTOCOL* This,
                                               EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                               EFI_EVENT Event) {
  if (This == nullptr || Event == nullptr) return EFI_INVALID_PARAMETER;
  if (DataType >= Ip4Config2DataTypeMaximum) return EFI_UNSUPPORTED;
  const TplGuard Guard{TPL_CALLBACK};
  NET_MAP& Events = StateOf(This)->Items[DataType].EventMap;
  if (NetMapLookupKey(&Events, Event) != nullptr) return EFI_ACCESS_DENIED;
  return NetMapAppend(&Events, Event, nullptr);
}

EFI_STATUS EFIAPI Ip4Config2UnregisterDataNotify(EFI_IP4_CONFIG2_PROTOCOL* This,
                                                 EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                 EFI_EVENT Event) {
  if (This == nullptr || Event == nullptr) return EFI_INVALID_PARAMETER;
  if (DataType >= Ip4Config2DataTypeMaximum) return EFI_NOT_FOUND;
  const TplGuard Guard{TPL_CALLBACK};
  NET_MAP& Events = StateOf(This)->Items[DataType].EventMap;
  NET_MAP_ITEM* const Found = NetMapLookupKey(&Events, Event);
  if (Found == nullptr) return EFI_NOT_FOUND;
  NetMapTakeItem(&Events, Found);
  return EFI_SUCCESS;
}

// ---- Set-up ---------------------------------------------------------------------------------

// The lowest index that no other state holds; the state goes in front of the first with a higher
// one, which keeps the list ordered.
void TakeIfIndex(IP4_CONFIG2_STATE* State) {
  UINT16 Index = 0;
  LIST_NODE* Before = &mIp4ConfigStates;
  for (IP4_CONFIG2_STATE& Other : ListRange<&IP4_CONFIG2_STATE::Link>{mIp4ConfigStates}) {
    if (Other.IfIndex > Index) {
      Before = &Other.Link;
      break;
    }
    Index = static_cast<UINT16>(Other.IfIndex + 1);
  }
  State->IfIndex = Index;
  NetListPutBefore(Before, &State->Link);
}

void SetUpItem(IP4_CONFIG2_ITEM& Item, IP4_CONFIG2_SET_DATA SetData, EFI_STATUS Status,
               UINT8 Attribute) {
  Item.SetData = SetData;
  Item.Status = Status;
  Item.Attribute = Attribute;
  NetMapInitialize(&Item.EventMap);
}

void SetUpItems(IP4_CONFIG2_STATE* State) {
  IP4_CONFIG2_ITEM* const Items = State->Items;
  IP4_CONFIG2_ITEM& Info = Items[Ip4Config2DataTypeInterfaceInfo];
  SetUpItem(Info, nullptr, EFI_SUCCESS, kIp4ConfigDataSizeFixed | kIp4ConfigDataVolatile);
  Info.GetData = Ip4Config2GetIfInfo;
  Info.Data = &State->InterfaceInfo;
  Info.DataSize = sizeof(State->InterfaceInfo);
  IP4_CONFIG2_ITEM& Policy = Items[Ip4Config2DataTypePolicy];
  SetUpItem(Policy, Ip4Config2SetPolicy, EFI_SUCCESS, kIp4ConfigDataSizeFixed);
  Policy.Data = &State->Policy;
  Policy.DataSize = sizeof(State->Policy);
  SetUpItem(Items[Ip4Config2DataTypeManualAddress], Ip4Config2SetManualAddress, EFI_NOT_FOUND, 0);
  SetUpItem(Items[Ip4Config2DataTypeGateway], Ip4Config2SetGateway, EFI_NOT_FOUND, 0);
  SetUpItem(Items[Ip4Config2DataTypeDnsServer], Ip4Config2SetDnsServer, EFI_NOT_FOUND, 0);
}

void SetUpInterfaceInfo(IP4_CONFIG2_STATE* State) {
  const IP4_SERVICE& Service = Ip4ServiceOfConfig(State);
  EFI_IP4_CONFIG2_INTERFACE_INFO& Info = State->InterfaceInfo;
  UnicodeFormatFromAscii(Info.Name, "eth%d", State->IfIndex);
  Info.IfType = Service.LinkMode.IfType;
  Info.HwAddressSize = Service.LinkMode.HwAddressSize;
  CopyMem(&Info.HwAddress, &Service.LinkMode.CurrentAddress, sizeof(Info.HwAddress));
}

}  // namespace

// ---- Default address and policy -------------------------------------------------------------

EFI_STATUS Ip4SetDefaultAddress(IP4_SERVICE* Service, UINT32 StationAddress, UINT32 SubnetMask) {
  IP4_INTERFACE* Interface = Service->DefaultInterface;
  if (Interface != nullptr && Interface->Configured && Interface->Address == StationAddress &&
      Interface->SubnetMask == SubnetMask) {
    Service->State = kIp4ServiceConfigured;
    return EFI_SUCCESS;
  }
  if (Service->AddressChanging || Interface == nullptr) {
    RETURN_IF_ERROR(ReplaceDefaultInterface(Service));
    Interface = Service->DefaultInterface;
  }
  if (Service->State == kIp4ServiceConfigured) Service->State = kIp4ServiceUnstarted;
  RETURN_IF_ERROR(Ip4InterfaceSetAddress(Interface, StationAddress, SubnetMask));
  RETURN_IF_ERROR(OpenArpForInstances(Service, Interface));
  if (Service->DefaultRouteTable != nullptr) {
    Ip4RouteAdd(Service->DefaultRouteTable, StationAddress & SubnetMask, SubnetMask, 0);
  }
  Service->State = kIp4ServiceConfigured;
  Service->AddressChanging = false;
  return EFI_SUCCESS;
}

void Ip4PolicyChanged(IP4_SERVICE* Service, UINT32 NewPolicy) {
  Ip4AssembleTableRelease(Service);
  if (EFI_ERROR(ReplaceDefaultInterface(Service))) return;
  ForgetAddressState(Service);
  if (NewPolicy == Ip4Config2PolicyDhcp) Ip4DhcpStart(&Service->Config);
}

EFI_STATUS Ip4DnsUpdate(IP4_CONFIG2_STATE* State, UINTN DataSize, const void* Data) {
  const ByteSpan Servers{static_cast<const UINT8*>(Data), DataSize};
  ByteReader Reader{Servers};
  for (UINTN At = 0; At < DataSize; At += sizeof(UINT32)) {
    const UINT32 Server = *Reader.ReadAt<UINT32>(At);
    if (Server == 0 || Server == 0xFFFFFFFF) return EFI_INVALID_PARAMETER;
  }
  IP4_CONFIG2_ITEM& Item = State->Items[Ip4Config2DataTypeDnsServer];
  if (Item.Data != nullptr && Item.DataSize == DataSize) {
    const ByteSpan Stored = ItemBytes(Item);
    bool AllKnown = true;
    for (UINTN At = 0; At < DataSize && AllKnown; At += sizeof(UINT32)) {
      AllKnown = false;
      for (UINTN Old = 0; Old < Stored.size() && !AllKnown; Old += sizeof(UINT32)) {
        AllKnown = CompareMem(Servers.data() + At, Stored.data() + Old, sizeof(UINT32)) == 0;
      }
    }
    if (AllKnown) {
      Item.Status = EFI_SUCCESS;
      return EFI_ABORTED;
    }
  }
  RETURN_IF_ERROR(StoreItemCopy(Item, DataSize, Data));
  Item.Status = EFI_SUCCESS;
  return EFI_SUCCESS;
}

// ---- The variable ---------------------------------------------------------------------------

EFI_STATUS Ip4Config2VariableSave(IP4_CONFIG2_STATE* State) {
  IP4_CONFIG_STORED_ITEM Stored[Ip4Config2DataTypeMaximum];
  UINTN Count = 0;
  for (UINT32 Type = 0; Type < Ip4Config2DataTypeMaximum; ++Type) {
    const IP4_CONFIG2_ITEM& Item = State->Items[Type];
    if ((Item.Attribute & kIp4ConfigDataVolatile) != 0 || EFI_ERROR(Item.Status)) continue;
    Stored[Count++] = {static_cast<EFI_IP4_CONFIG2_DATA_TYPE>(Type), ItemBytes(Item)};
  }
  return Ip4ConfigVariableWrite(Ip4ServiceOfConfig(State).MacText, {Stored, Count});
}

EFI_STATUS Ip4Config2VariableLoad(IP4_CONFIG2_STATE* State) {
  Ip4ConfigStoredItems Stored;
  RETURN_IF_ERROR(Ip4ConfigVariableRead(Ip4ServiceOfConfig(State).MacText, Stored));
  for (UINT32 Type = 0; Type < Ip4Config2DataTypeMaximum; ++Type) {
    const PoolBytes& Data = Stored[Type];
    IP4_CONFIG2_ITEM& Item = State->Items[Type];
    if (Data.empty()) continue;
    if ((Item.Attribute & kIp4ConfigDataSizeFixed) != 0) {
      // The decoder refuses a fixed-size record of another size.
      if (Data.size() != Item.DataSize) continue;
      CopyMem(Item.Data, Data.data(), Data.size());
    } else if (EFI_ERROR(StoreItemCopy(Item, Data.size(), Data.data()))) {
      continue;
    }
    Item.Status = EFI_SUCCESS;
  }
  MarkDnsVolatility(State);
  return EFI_SUCCESS;
}

// ---- Life cycle -----------------------------------------------------------------------------

EFI_STATUS Ip4Config2StateInit(IP4_CONFIG2_STATE* State) {
  ZeroMem(State, sizeof(*State));
  State->Signature = IP4_CONFIG2_STATE::kSignature;
  TakeIfIndex(State);
  SetUpItems(State);
  SetUpInterfaceInfo(State);
  State->Configured = true;
  EFI_STATUS Status = Ip4Config2VariableLoad(State);
  if (Status == EFI_NOT_FOUND) Status = Ip4Config2VariableSave(State);
  RETURN_IF_ERROR(Status);
  State->Protocol = {Ip4Config2SetData, Ip4Config2GetData, Ip4Config2RegisterDataNotify,
                     Ip4Config2UnregisterDataNotify};
  return Ip4FormPublish(State);
}

void Ip4Config2StateRelease(IP4_CONFIG2_STATE* State) {
  if (!State->Configured) return;
  CloseDhcp(State);
  if (State->DhcpServiceNotify != nullptr) {
    gBS->CloseEvent(std::exchange(State->DhcpServiceNotify, nullptr));
  }
  for (IP4_CONFIG2_ITEM& Item : State->Items) {
    if ((Item.Attribute & kIp4ConfigDataSizeFixed) == 0) {
      FreeIfSet(std::exchange(Item.Data, nullptr));
      Item.DataSize = 0;
    }
    NetMapRelease(&Item.EventMap);
  }
  Ip4FormUnload(State);
  UnlinkNode(&State->Link);
  State->Configured = false;
}
