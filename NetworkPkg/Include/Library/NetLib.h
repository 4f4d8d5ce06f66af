// The support routines of the network drivers: a key/value map for token and instance
// bookkeeping, IPv4 address classes, service-binding children, and what a network interface's
// handle tells of its MAC address, VLAN and controller. IPv4 addresses here are 32-bit values in
// host order, the first octet in the top byte.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <Library/ListLib.h>
#include <Uefi/NetworkAddress.h>

// Items are kept for reuse once removed, and freed only by NetMapRelease. Keys are compared as
// pointers.
struct NET_MAP {
  LIST_NODE Used;      // In insertion order.
  LIST_NODE Recycled;  // The item removed last first.
  UINTN Count;
};

struct NET_MAP_ITEM {
  LIST_NODE Link;
  void* Key;
  void* Value;
};

using NET_MAP_CALLBACK = EFI_STATUS (*)(NET_MAP* Map, NET_MAP_ITEM* Item, void* Arg);

void NetMapInitialize(NET_MAP* Map);
void NetMapRelease(NET_MAP* Map);
bool NetMapIsVacant(const NET_MAP* Map);

// Appends Key (not nullptr) and Value at the tail.
// EFI_OUT_OF_RESOURCES  No item could be had.
EFI_STATUS NetMapAppend(NET_MAP* Map, void* Key, void* Value);

NET_MAP_ITEM* NetMapLookupKey(NET_MAP* Map, const void* Key);

// Calls CallBack for each item in order. It may remove the item it is given; its first error
// ends the walk and is returned.
EFI_STATUS NetMapForEach(NET_MAP* Map, NET_MAP_CALLBACK CallBack, void* Arg);

// Remove an item (which must be in the map; the map must not be empty) and return its key.
void* NetMapTakeItem(NET_MAP* Map, NET_MAP_ITEM* Item);
void* NetMapTakeFirst(NET_MAP* Map);

bool NetItemInMap(NET_MAP* Map, NET_MAP_ITEM* Item);

// Links NewEntry right in front of PostEntry.
void NetListPutBefore(LIST_NODE* PostEntry, LIST_NODE* NewEntry);

// 0 to 32; 33 for a mask that is not contiguous.
INTN NetMaskToPrefixLength(UINT32 NetMask);

inline constexpr INTN kIp4AddressClassA = 1, kIp4AddressClassB = 2, kIp4AddressClassC = 3,
                      kIp4AddressClassD = 4, kIp4AddressClassE = 5;
INTN NetIp4AddressClass(UINT32 Address);

// Never 0.0.0.0 or 255.255.255.255; on a prefix longer than 30 bits (or a mask that is not
// contiguous) any other address; else an address whose host part is neither 0 nor all ones.
bool NetIp4IsUnicastAddress(UINT32 Address, UINT32 NetMask);

// Open the service binding named by ServiceBindingGuid on Controller and call CreateChild or
// DestroyChild; a failing open is returned as it is.
EFI_STATUS NetServiceChildCreate(EFI_HANDLE Controller, EFI_HANDLE Image,
                                 const EFI_GUID* ServiceBindingGuid, EFI_HANDLE* ChildHandle);
EFI_STATUS NetServiceChildDestroy(EFI_HANDLE Controller, EFI_HANDLE Image,
                                  const EFI_GUID* ServiceBindingGuid, EFI_HANDLE ChildHandle);

// The network controller below a driver's child: the controller of the first opener of
// ProtocolGuid on Controller that opened it by driver. nullptr when there is none.
EFI_HANDLE NetFindNicHandle(EFI_HANDLE Controller, const EFI_GUID* ProtocolGuid);

// The MAC address of the interface that ServiceHandle stands for: from its simple network
// protocol, the one along its device path, or a managed network child made for the purpose.
EFI_STATUS NetReadMacAddress(EFI_HANDLE ServiceHandle, EFI_MAC_ADDRESS* MacAddress,
                             UINTN* AddressSize);

// The address as upper-case hexadecimal digits, followed by "\" and four digits of the VLAN ID
// when there is one. The caller frees *MacString.
// EFI_OUT_OF_RESOURCES
EFI_STATUS NetFormatMacText(EFI_HANDLE ServiceHandle, EFI_HANDLE ImageHandle, CHAR16** MacString);

// The VLAN ID of the first VLAN node of the handle's device path; 0 when there is none.
UINT16 NetReadVlanId(EFI_HANDLE ServiceHandle);

// The Unload of a network driver: disconnects the controllers of each of the image's driver
// bindings and uninstalls the bindings and their component names.
EFI_STATUS EFIAPI NetDriverDefaultUnload(EFI_HANDLE ImageHandle);

struct EFI_SIMPLE_NETWORK_PROTOCOL;

// The handle with the simple network protocol below ServiceHandle: itself, or the one found along
// its device path. nullptr when neither works.
EFI_HANDLE NetFindSnpHandle(EFI_HANDLE ServiceHandle, EFI_SIMPLE_NETWORK_PROTOCOL** Snp);

// Whether a cable is in, asking the interface itself. An initialized interface is shut down and
// initialized again, its receive filters and multicast list restored; a started or stopped one is
// left in its state.
// EFI_INVALID_PARAMETER  No simple network.   EFI_UNSUPPORTED  It cannot detect media.
// EFI_DEVICE_ERROR       A state it cannot be probed in. GetStatus's and the transitions' errors
EFI_STATUS NetLibProbeMedia(EFI_HANDLE ServiceHandle, bool* MediaPresent);

// The media state from the adapter information protocol, polled every 0.1 s while it is
// EFI_NOT_READY for up to Timeout (100 ns units); without that protocol, from NetLibProbeMedia.
// *MediaState: EFI_SUCCESS, EFI_NO_MEDIA or EFI_NOT_READY.
// EFI_TIMEOUT  Still EFI_NOT_READY.   EFI_INVALID_PARAMETER  No simple network.
EFI_STATUS NetMediaStateWait(EFI_HANDLE ServiceHandle, UINT64 Timeout, EFI_STATUS* MediaState);
