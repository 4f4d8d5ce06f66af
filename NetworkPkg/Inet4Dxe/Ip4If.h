// IPv4 interfaces: one station address and subnet on the service's link. An interface owns the
// ARP child of its address, sends packets as Ethernet-type 0x0800 frames through the service's
// managed network child, queues frames while ARP resolves their next hop, and keeps the one
// outstanding receive of the service. Addresses are in host order unless said otherwise.
#pragma once

#include <Base/Status.h>
#include <Library/ListLib.h>
#include <Library/NetBufferLib.h>
#include <Protocol/Arp.h>
#include <Protocol/ManagedNetwork.h>
#include <Support/Record.h>
#include <Uefi/NetworkAddress.h>

struct IP4_SERVICE;
struct IP4_INSTANCE;

inline constexpr UINT16 kIp4EtherType = 0x0800;
inline constexpr UINT32 kIp4AllOnes = 0xFFFFFFFF;

// Link flags of a received frame; several may be set.
inline constexpr UINT32 kIp4LinkBroadcast = 0x1;
inline constexpr UINT32 kIp4LinkMulticast = 0x2;
inline constexpr UINT32 kIp4LinkPromiscuous = 0x4;

// What a destination address is to this host. Local broadcast and above count as a broadcast.
inline constexpr INTN kIp4NotForUs = 0, kIp4Promiscuous = 1, kIp4LocalHost = 2, kIp4Multicast = 3,
                      kIp4LocalBroadcast = 4, kIp4SubnetBroadcast = 5, kIp4NetBroadcast = 6;

// The completion of a frame handed to an interface, and the receive callback. Instance is nullptr
// for the driver's own packets and for every receive.
using IP4_FRAME_DONE = void (*)(IP4_INSTANCE* Instance, NET_BUF* Packet, EFI_STATUS IoStatus,
                                UINT32 LinkFlag, void* Context);

struct IP4_INTERFACE;

// One frame handed to MNP or waiting for ARP. Allocated with room for the packet's views in
// MnpTxData's fragment table, which comes last.
struct IP4_FRAME_TX {
  static constexpr UINT32 kSignature = MakeSignature("IPFT");
  UINT32 Signature;
  LIST_NODE Link;
  IP4_INTERFACE* Interface;
  IP4_SERVICE* Service;
  IP4_INSTANCE* Instance;
  IP4_FRAME_DONE Callback;
  NET_BUF* Packet;
  void* Context;
  EFI_MAC_ADDRESS DstMac;
  EFI_MAC_ADDRESS SrcMac;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN MnpToken;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA MnpTxData;
};

struct IP4_FRAME_RX {
  static constexpr UINT32 kSignature = MakeSignature("IPFR");
  UINT32 Signature;
  IP4_INTERFACE* Interface;
  IP4_INSTANCE* Instance;  // Always nullptr.
  IP4_FRAME_DONE Callback;
  void* Context;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN MnpToken;
};

// Frames waiting for one next hop to be resolved.
struct IP4_ARP_QUEUE {
  static constexpr UINT32 kSignature = MakeSignature("IPFA");
  UINT32 Signature;
  LIST_NODE Link;    // In the interface's ArpQues.
  LIST_NODE Frames;  // IP4_FRAME_TX by Link.
  IP4_INTERFACE* Interface;
  EFI_EVENT Resolved;
  UINT32 NextHop;       // Network order.
  EFI_MAC_ADDRESS Mac;  // All zero until resolved.
};

struct IP4_INTERFACE {
  static constexpr UINT32 kSignature = MakeSignature("IPIF");
  UINT32 Signature;
  LIST_NODE Link;  // In the service's Interfaces.
  INTN RefCnt;     // The instances and the service that hold it.
  UINT32 Address;
  UINT32 SubnetMask;
  UINT32 SubnetBroadcast;
  UINT32 NetBroadcast;
  BOOLEAN Configured;
  EFI_HANDLE Controller;
  EFI_HANDLE Image;
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp;  // The service's.
  EFI_ARP_PROTOCOL* Arp;              // nullptr while the address is 0.0.0.0.
  EFI_HANDLE ArpChild;
  LIST_NODE ArpQues;     // IP4_ARP_QUEUE.
  LIST_NODE SentFrames;  // IP4_FRAME_TX handed to MNP.
  IP4_FRAME_RX* PendingReceive;
  EFI_MAC_ADDRESS Mac;
  EFI_MAC_ADDRESS BroadcastMac;
  UINT32 MacLength;
  LIST_NODE IpInstances;  // IP4_INSTANCE by InterfaceLink.
  BOOLEAN Promiscuous;    // One of its instances receives promiscuously.
};

// Whether a queued or sent frame is to be cancelled.
using IP4_FRAME_TO_CANCEL = bool (*)(IP4_FRAME_TX* Frame, void* Context);

// Unconfigured, address 0, reference count 1, the link addresses from MNP's mode data. nullptr
// when Mnp is nullptr, memory runs out or MNP GetModeData fails.
IP4_INTERFACE* Ip4InterfaceCreate(EFI_MANAGED_NETWORK_PROTOCOL* Mnp, EFI_HANDLE Controller,
                                  EFI_HANDLE Image);

// Sets the address and makes the ARP child for it (none for 0.0.0.0).
// ARP child creation, open and Configure failures are returned.
EFI_STATUS Ip4InterfaceSetAddress(IP4_INTERFACE* Interface, UINT32 Address, UINT32 SubnetMask);

// Cancels the frames of Instance (nullptr: the driver's own) with EFI_ABORTED and drops one
// reference; the last also cancels the receive, destroys the ARP child, unlinks and frees.
EFI_STATUS Ip4InterfaceRelease(IP4_INTERFACE* Interface, IP4_INSTANCE* Instance);

// Sends Packet to NextHop; Callback(Context) reports the link result, unless this fails.
// EFI_NO_MAPPING  A unicast next hop and no ARP child.   EFI_OUT_OF_RESOURCES  ARP and MNP errors
EFI_STATUS Ip4InterfaceSend(IP4_INTERFACE* Interface, IP4_INSTANCE* Instance, NET_BUF* Packet,
                            UINT32 NextHop, IP4_FRAME_DONE Callback, void* Context,
                            IP4_SERVICE* Service);

// Arms the service's receive. EFI_ALREADY_STARTED  One is outstanding.   EFI_OUT_OF_RESOURCES
EFI_STATUS Ip4InterfaceReceive(IP4_INTERFACE* Interface, IP4_FRAME_DONE Callback, void* Context);
void Ip4InterfaceStopReceive(IP4_INTERFACE* Interface);

// Completes the frames that FrameToCancel accepts (nullptr: all) with IoStatus.
void Ip4InterfaceCancelFrames(IP4_INTERFACE* Interface, EFI_STATUS IoStatus,
                              IP4_FRAME_TO_CANCEL FrameToCancel, void* Context);
// The frames of Packet and of every fragment made from it.
void Ip4InterfaceCancelPacket(IP4_INTERFACE* Interface, NET_BUF* Packet, EFI_STATUS IoStatus);

// kIp4LocalHost, kIp4SubnetBroadcast, kIp4NetBroadcast or kIp4NotForUs.
INTN Ip4CastOnInterface(UINT32 Address, const IP4_INTERFACE* Interface);
// The first configured interface whose subnet holds the address, or nullptr.
IP4_INTERFACE* Ip4InterfaceOnNet(IP4_SERVICE* Service, UINT32 Address);
// The first configured interface with this address, or nullptr.
IP4_INTERFACE* Ip4InterfaceByAddress(IP4_SERVICE* Service, UINT32 Address);

// The link address of a multicast group. MNP McastIpToMac's status.
EFI_STATUS Ip4GroupMac(EFI_MANAGED_NETWORK_PROTOCOL* Mnp, UINT32 Group, EFI_MAC_ADDRESS* Mac);

inline bool Ip4IsMulticast(UINT32 Address) { return (Address & 0xF0000000) == 0xE0000000; }
