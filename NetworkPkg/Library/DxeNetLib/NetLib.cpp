// The map, the address classes and the handle lookups of the network drivers.
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/NetLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/SimpleNetwork.h>
#include <Support/PoolPtr.h>

namespace {

constexpr UINTN kMapRefill = 64;

NET_MAP_ITEM* ItemOf(LIST_NODE* Link) { return reinterpret_cast<NET_MAP_ITEM*>(Link); }
static_assert(offsetof(NET_MAP_ITEM, Link) == 0);

void FreeItems(LIST_NODE* Head) {
  while (!IsListEmpty(Head)) {
    LIST_NODE* Link = Head->ForwardLink;
    UnlinkNode(Link);
    ReleasePool(ItemOf(Link));
  }
}

}  // namespace

void NetMapInitialize(NET_MAP* Map) {
  ASSERT_NOT_NULL(Map);
  InitListHead(&Map->Used);
  InitListHead(&Map->Recycled);
  Map->Count = 0;
}

void NetMapRelease(NET_MAP* Map) {
  ASSERT_NOT_NULL(Map);
  while (!IsListEmpty(&Map->Used)) {
    LIST_NODE* Link = Map->Used.ForwardLink;
    UnlinkNode(Link);
    ReleasePool(ItemOf(Link));
    --Map->Count;
  }
  ASSERT((Map->Count == 0) && IsListEmpty(&Map->Used));
  FreeItems(&Map->Recycled);
  ASSERT(IsListEmpty(&Map->Recycled));
}

bool NetMapIsVacant(const NET_MAP* Map) {
  ASSERT_NOT_NULL(Map);
  return Map->Count == 0;
}

EFI_STATUS NetMapAppend(NET_MAP* Map, void* Key, void* Value) {
  ASSERT_TEXT(Map != nullptr && Key != nullptr, "Map != ((void *) 0) && Key != ((void *) 0)");
  if (IsListEmpty(&Map->Recycled)) {
    for (UINTN Index = 0; Index < kMapRefill; ++Index) {
      auto* Item = static_cast<NET_MAP_ITEM*>(AllocPool(sizeof(NET_MAP_ITEM)));
      if (Item == nullptr) break;
      InsertNodeAtHead(&Map->Recycled, &Item->Link);
    }
    if (IsListEmpty(&Map->Recycled)) return EFI_OUT_OF_RESOURCES;
  }
  NET_MAP_ITEM* Item = ItemOf(Map->Recycled.ForwardLink);
  UnlinkNode(&Item->Link);
  Item->Key = Key;
  Item->Value = Value;
  InsertNodeAtTail(&Map->Used, &Item->Link);
  ++Map->Count;
  return EFI_SUCCESS;
}

NET_MAP_ITEM* NetMapLookupKey(NET_MAP* Map, const void* Key) {
  ASSERT_TEXT(Map != nullptr && Key != nullptr, "Map != ((void *) 0) && Key != ((void *) 0)");
  for (LIST_NODE* Link = Map->Used.ForwardLink; Link != &Map->Used; Link = Link->ForwardLink) {
    if (ItemOf(Link)->Key == Key) return ItemOf(Link);
  }
  return nullptr;
}

EFI_STATUS NetMapForEach(NET_MAP* Map, NET_MAP_CALLBACK CallBack, void* Arg) {
  ASSERT_TEXT((Map != nullptr) && (CallBack != nullptr),
              "(Map != ((void *) 0)) && (CallBack != ((void *) 0))");
  for (LIST_NODE* Link = Map->Used.ForwardLink; Link != &Map->Used;) {
    LIST_NODE* Next = Link->ForwardLink;
    const EFI_STATUS Status = CallBack(Map, ItemOf(Link), Arg);
    if (EFI_ERROR(Status)) return Status;
    Link = Next;
  }
  return EFI_SUCCESS;
}

bool NetItemInMap(NET_MAP* Map, NET_MAP_ITEM* Item) {
  for (LIST_NODE* Link = Map->Used.ForwardLink; Link != &Map->Used; Link = Link->ForwardLink) {
    if (ItemOf(Link) == Item) return true;
  }
  return false;
}

void* NetMapTakeItem(NET_MAP* Map, NET_MAP_ITEM* Item) {
  ASSERT_TEXT((Map != nullptr) && (Item != nullptr),
              "(Map != ((void *) 0)) && (Item != ((void *) 0))");
  ASSERT_TEXT(NetItemInMap(Map, Item), "NetItemInMap (Map, Item)");
  UnlinkNode(&Item->Link);
  --Map->Count;
  InsertNodeAtHead(&Map->Recycled, &Item->Link);
  return Item->Key;
}

void* NetMapTakeFirst(NET_MAP* Map) {
  ASSERT_TEXT(Map && !IsListEmpty(&Map->Used), "Map && !IsListEmpty (&Map->Used)");
  return NetMapTakeItem(Map, ItemOf(Map->Used.ForwardLink));
}

void NetListPutBefore(LIST_NODE* PostEntry, LIST_NODE* NewEntry) {
  ASSERT_TEXT(PostEntry != nullptr && NewEntry != nullptr,
              "PostEntry != ((void *) 0) && NewEntry != ((void *) 0)");
  NewEntry->ForwardLink = PostEntry;
  NewEntry->BackLink = PostEntry->BackLink;
  PostEntry->BackLink->ForwardLink = NewEntry;
  PostEntry->BackLink = NewEntry;
}

INTN NetMaskToPrefixLength(UINT32 NetMask) {
  for (INTN Length = 0; Length <= 32; ++Length) {
    const UINT32 Mask = Length == 0 ? 0 : ~UINT32{0} << (32 - Length);
    if (Mask == NetMask) return Length;
  }
  return 33;
}

INTN NetIp4AddressClass(UINT32 Address) {
  const UINT8 Top = static_cast<UINT8>(Address >> 24);
  if ((Top & 0x80) == 0) return kIp4AddressClassA;
  if ((Top & 0xC0) == 0x80) return kIp4AddressClassB;
  if ((Top & 0xE0) == 0xC0) return kIp4AddressClassC;
  if ((Top & 0xF0) == 0xE0) return kIp4AddressClassD;
  return kIp4AddressClassE;
}

bool NetIp4IsUnicastAddress(UINT32 Address, UINT32 NetMask) {
  ASSERT(NetMask != 0);
  if (Address == 0 || Address == 0xFFFFFFFF) return false;
  const INTN MaskLength = NetMaskToPrefixLength(NetMask);
  ASSERT((MaskLength >= 0) && (MaskLength <= 33));
  if (MaskLength > 30) return true;
  const UINT32 Host = Address & ~NetMask;
  return Host != 0 && Host != ~NetMask;
}

namespace {

EFI_STATUS OpenServiceBinding(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID* Guid,
                              EFI_SERVICE_BINDING_PROTOCOL*& Service) {
  return gBS->OpenProtocol(Controller, Guid, reinterpret_cast<void**>(&Service), Image, Controller,
                           EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}

}  // namespace

EFI_STATUS NetServiceChildCreate(EFI_HANDLE Controller, EFI_HANDLE Image,
                                 const EFI_GUID* ServiceBindingGuid, EFI_HANDLE* ChildHandle) {
  EFI_SERVICE_BINDING_PROTOCOL* Service = nullptr;
  RETURN_IF_ERROR(OpenServiceBinding(Controller, Image, ServiceBindingGuid, Service));
  return Service->CreateChild(Service, ChildHandle);
}

EFI_STATUS NetServiceChildDestroy(EFI_HANDLE Controller, EFI_HANDLE Image,
                                  const EFI_GUID* ServiceBindingGuid, EFI_HANDLE ChildHandle) {
  EFI_SERVICE_BINDING_PROTOCOL* Service = nullptr;
  RETURN_IF_ERROR(OpenServiceBinding(Controller, Image, ServiceBindingGuid, Service));
  return Service->DestroyChild(Service, ChildHandle);
}

EFI_HANDLE NetFindNicHandle(EFI_HANDLE Controller, const EFI_GUID* ProtocolGuid) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, ProtocolGuid, &Entries, &Count))) {
    return nullptr;
  }
  // The driver that opened the protocol by driver sits on the NIC; the openers by child
  // controller are the upper children.
  EFI_HANDLE Nic = nullptr;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if ((Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      Nic = Entries[Index].ControllerHandle;
      break;
    }
  }
  gBS->FreePool(Entries);
  return Nic;
}

namespace {

// The mode of the simple network protocol on the handle, or along its device path.
EFI_SIMPLE_NETWORK_MODE* FindSnpMode(EFI_HANDLE ServiceHandle) {
  EFI_SIMPLE_NETWORK_PROTOCOL* Snp = nullptr;
  if (!EFI_ERROR(HandleProtocol(ServiceHandle, Snp))) return Snp->Mode;
  const EFI_DEVICE_PATH_PROTOCOL* Path = GetHandleDevicePath(ServiceHandle);
  if (Path == nullptr) return nullptr;
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&EFI_SIMPLE_NETWORK_PROTOCOL::kGuid, &Path, &Handle))) {
    return nullptr;
  }
  if (EFI_ERROR(HandleProtocol(Handle, Snp))) return nullptr;
  return Snp->Mode;
}

EFI_STATUS ReadModeThroughMnp(EFI_HANDLE ServiceHandle, EFI_SIMPLE_NETWORK_MODE& Mode) {
  EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL* Service = nullptr;
  RETURN_IF_ERROR(HandleProtocol(ServiceHandle, Service));
  EFI_HANDLE Child = nullptr;
  RETURN_IF_ERROR(Service->CreateChild(Service, &Child));
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp = nullptr;
  EFI_STATUS Status = HandleProtocol(Child, Mnp);
  if (!EFI_ERROR(Status)) {
    Status = Mnp->GetModeData(Mnp, nullptr, &Mode);
    if (Status == EFI_NOT_STARTED) Status = EFI_SUCCESS;
  }
  const EFI_STATUS Destroyed = Service->DestroyChild(Service, Child);
  return EFI_ERROR(Status) ? Status : Destroyed;
}

}  // namespace

EFI_STATUS NetReadMacAddress(EFI_HANDLE ServiceHandle, EFI_MAC_ADDRESS* MacAddress,
                             UINTN* AddressSize) {
  EFI_SIMPLE_NETWORK_MODE Copy{};
  EFI_SIMPLE_NETWORK_MODE* Mode = FindSnpMode(ServiceHandle);
  if (Mode == nullptr) {
    RETURN_IF_ERROR(ReadModeThroughMnp(ServiceHandle, Copy));
    Mode = &Copy;
  }
  const UINTN Size = Mode->HwAddressSize <= sizeof(MacAddress->Addr) ? Mode->HwAddressSize
                                                                     : sizeof(MacAddress->Addr);
  *AddressSize = Size;
  for (UINTN Index = 0; Index < Size; ++Index) {
    MacAddress->Addr[Index] = Mode->CurrentAddress.Addr[Index];
  }
  return EFI_SUCCESS;
}

EFI_STATUS NetFormatMacText(EFI_HANDLE ServiceHandle, EFI_HANDLE, CHAR16** MacString) {
  EFI_MAC_ADDRESS Mac{};
  UINTN Size = 0;
  RETURN_IF_ERROR(NetReadMacAddress(ServiceHandle, &Mac, &Size));
  auto* Text = static_cast<CHAR16*>(AllocZeroPool((2 * Size + 6) * sizeof(CHAR16)));
  if (Text == nullptr) return EFI_OUT_OF_RESOURCES;
  constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  CHAR16* Cursor = Text;
  for (UINTN Index = 0; Index < Size; ++Index) {
    *Cursor++ = kDigits[Mac.Addr[Index] >> 4];
    *Cursor++ = kDigits[Mac.Addr[Index] & 0xF];
  }
  const UINT16 VlanId = NetReadVlanId(ServiceHandle);
  if (VlanId != 0) {
    *Cursor++ = u'\\';
    for (int Shift = 12; Shift >= 0; Shift -= 4) *Cursor++ = kDigits[(VlanId >> Shift) & 0xF];
  }
  *Cursor = 0;
  *MacString = Text;
  return EFI_SUCCESS;
}

UINT16 NetReadVlanId(EFI_HANDLE ServiceHandle) {
  const EFI_DEVICE_PATH_PROTOCOL* Path = GetHandleDevicePath(ServiceHandle);
  if (Path == nullptr) return 0;
  for (const auto* Node = reinterpret_cast<const UINT8*>(Path);;) {
    if (DevicePathType(Node) == END_DEVICE_PATH_TYPE &&
        DevicePathSubType(Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return 0;
    }
    const UINTN Length = GetDevicePathNodeLength(Node);
    if (DevicePathType(Node) == MESSAGING_DEVICE_PATH && DevicePathSubType(Node) == MSG_VLAN_DP &&
        Length >= 6) {
      return static_cast<UINT16>(Node[4] | Node[5] << 8);
    }
    if (Length < 4) return 0;  // A damaged path would never end.
    Node += Length;
  }
}

EFI_STATUS EFIAPI NetDriverDefaultUnload(EFI_HANDLE ImageHandle) {
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  RETURN_IF_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles));
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_DRIVER_BINDING_PROTOCOL* Binding = nullptr;
    if (EFI_ERROR(HandleProtocol(Handles[Index], Binding)) || Binding->ImageHandle != ImageHandle) {
      continue;
    }
    for (UINTN Controller = 0; Controller < Count; ++Controller) {
      gBS->DisconnectController(Handles[Controller], Binding->DriverBindingHandle, nullptr);
    }
    const EFI_HANDLE BindingHandle = Binding->DriverBindingHandle;
    gBS->UninstallProtocolInterface(BindingHandle, &EFI_DRIVER_BINDING_PROTOCOL::kGuid, Binding);
    EFI_COMPONENT_NAME_PROTOCOL* Name = nullptr;
    if (!EFI_ERROR(HandleProtocol(Handles[Index], Name))) {
      gBS->UninstallProtocolInterface(BindingHandle, &EFI_COMPONENT_NAME_PROTOCOL::kGuid, Name);
      EFI_COMPONENT_NAME2_PROTOCOL* Name2 = nullptr;
      if (!EFI_ERROR(HandleProtocol(Handles[Index], Name2))) {
        gBS->UninstallProtocolInterface(BindingHandle, &EFI_COMPONENT_NAME2_PROTOCOL::kGuid, Name2);
      }
    }
  }
  gBS->FreePool(Handles);
  return EFI_SUCCESS;
}
