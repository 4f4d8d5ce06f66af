// The IPv4 driver's records and the routines its sources call in one another: the service of one
// network controller, the protocol instances on it, their transmit and receive tokens, the
// received header and the pieces of a datagram under reassembly, and the multicast groups.
//
// Addresses are in host order inside the driver and in network order at every protocol boundary.
// The protocol members, the deferred procedures and the notifications run at TPL_CALLBACK; the
// lower protocols' completion events notify at TPL_NOTIFY and only queue deferred work.
#pragma once

#include <Base/Status.h>
#include <Library/DpcLib.h>
#include <Library/ListLib.h>
#include <Library/NetBufferLib.h>
#include <Library/NetLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/Ip4.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/SimpleNetwork.h>
#include <Support/Record.h>
#include <Uefi/SystemTable.h>

#include "Ip4Config2Impl.h"
#include "Ip4If.h"
#include "Ip4Route.h"

inline constexpr UINT32 kIp4MinHeaderLength = 20;
inline constexpr UINT32 kIp4MaxHeaderLength = 60;
inline constexpr UINT32 kIp4MaxOptionLength = 40;
inline constexpr UINT32 kIp4MaxPacketSize = 65535;
inline constexpr UINT32 kIp4HeadRoom = 60;  // Kept in front of every packet the driver makes.

inline constexpr UINT16 kIp4HeadDontFragment = 0x4000;
inline constexpr UINT16 kIp4HeadMoreFragments = 0x2000;
inline constexpr UINT16 kIp4HeadOffsetMask = 0x1FFF;

inline constexpr UINT8 kIp4ProtocolIcmp = 1;
inline constexpr UINT8 kIp4ProtocolIgmp = 2;

inline constexpr UINT32 kIp4AllSystemsGroup = 0xE0000001;  // 224.0.0.1
inline constexpr UINT32 kIp4AllRoutersGroup = 0xE0000002;  // 224.0.0.2

inline constexpr UINTN kIp4AssembleBuckets = 31;
inline constexpr INTN kIp4FragmentLife = 120;  // Seconds a datagram may take to be reassembled.

inline constexpr UINT32 kIp4IpSecHeadRoom = 54;  // Taken off MaxPacketSize while IPsec is on.

inline UINT32 Ip4NetToHost(UINT32 Value) { return __builtin_bswap32(Value); }
inline UINT32 Ip4HostToNet(UINT32 Value) { return __builtin_bswap32(Value); }
inline UINT16 Ip4NetToHost16(UINT16 Value) { return __builtin_bswap16(Value); }
inline UINT16 Ip4HostToNet16(UINT16 Value) { return __builtin_bswap16(Value); }
// An address at a protocol boundary in host order, and back.
inline UINT32 Ip4AddressOf(const EFI_IPv4_ADDRESS& Address) {
  return Ip4NetToHost(__builtin_bit_cast(UINT32, Address));
}
inline EFI_IPv4_ADDRESS Ip4AddressFrom(UINT32 HostAddress) {
  return __builtin_bit_cast(EFI_IPv4_ADDRESS, Ip4HostToNet(HostAddress));
}

// Seconds from microseconds, rounded up; 0 stays 0.
inline UINT32 Ip4SecondsOf(UINT32 Microseconds) {
  return static_cast<UINT32>((static_cast<UINT64>(Microseconds) + 999999) / 1000000);
}

// The IPv4 header as the driver holds it: the wire layout, unaligned. Received headers are in
// host order once checked (the checksum as received); callers of Ip4Output fill TypeOfService,
// Fragment, TimeToLive, Protocol, Source and Destination in host order.
#pragma pack(push, 1)
struct IP4_HEADER {
  UINT8 HeaderLength : 4;  // In 32-bit words.
  UINT8 Version : 4;
  UINT8 TypeOfService;
  UINT16 TotalLength;
  UINT16 Identification;
  UINT16 Fragment;
  UINT8 TimeToLive;
  UINT8 Protocol;
  UINT16 Checksum;
  UINT32 Source;
  UINT32 Destination;
};
#pragma pack(pop)
static_assert(sizeof(IP4_HEADER) == 20 && offsetof(IP4_HEADER, Source) == 12);

inline IP4_HEADER* Ip4HeaderOf(NET_BUF* Packet) {
  return reinterpret_cast<IP4_HEADER*>(Packet->Ip.RawHead);
}

// The per-packet record of input and delivery, kept in the packet's ProtocolData.
// Start + Length == End.
struct IP4_CLIP_INFO {
  UINTN LinkFlag;
  INTN CastType;
  INTN Start;  // Offset of this piece in the datagram.
  INTN End;
  INTN Length;
  UINT32 Life;        // Seconds left in an instance's receive queue.
  EFI_STATUS Status;  // EFI_SUCCESS, or EFI_ICMP_ERROR for an ICMP error message.
};
static_assert(sizeof(IP4_CLIP_INFO) <= kNetProtocolDataSize);

inline IP4_CLIP_INFO* Ip4ClipInfoOf(NET_BUF* Packet) {
  return reinterpret_cast<IP4_CLIP_INFO*>(Packet->ProtocolData);
}

// One datagram under reassembly.
struct IP4_ASSEMBLE_ENTRY {
  LIST_NODE Link;  // In the service's Assemble bucket.
  UINT32 Dst;
  UINT32 Src;
  UINT16 Id;
  UINT8 Protocol;
  INTN TotalLen;        // Data length of the datagram; 0 until its last fragment is seen.
  INTN CurLen;          // Data bytes held.
  LIST_NODE Fragments;  // NET_BUF by Link, ordered by Start.
  IP4_HEADER* Head;     // The header of the fragment at offset 0, host order.
  IP4_CLIP_INFO* Info;  // That fragment's clip information.
  INTN Life;
};

// One multicast group the service is a member of.
struct IP4_GROUP {
  LIST_NODE Link;
  INTN RefCnt;  // Joining instances; 1 for the all-systems group.
  UINT32 Address;
  INTN DelayTime;  // Seconds until a report is due; 0 when none is.
  BOOLEAN ReportedByUs;
  EFI_MAC_ADDRESS Mac;
};

struct IP4_IGMP_SERVICE_DATA {
  INTN V1RouterPresent;  // Seconds left during which a version 1 router is assumed.
  LIST_NODE Groups;      // IP4_GROUP.
};

struct IP4_SERVICE {
  static constexpr UINT32 kSignature = MakeSignature("IP4S");
  UINT32 Signature;
  EFI_SERVICE_BINDING_PROTOCOL ServiceBinding;
  INTN State;
  UINTN ChildCount;
  LIST_NODE Children;    // IP4_INSTANCE by Link.
  LIST_NODE Interfaces;  // IP4_INTERFACE by Link.
  IP4_INTERFACE* DefaultInterface;
  IP4_ROUTE_TABLE* DefaultRouteTable;
  LIST_NODE Assemble[kIp4AssembleBuckets];  // IP4_ASSEMBLE_ENTRY.
  IP4_IGMP_SERVICE_DATA Igmp;
  EFI_HANDLE Image;
  EFI_HANDLE Controller;
  EFI_HANDLE MnpChild;
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp;
  EFI_MANAGED_NETWORK_CONFIG_DATA MnpConfig;
  EFI_SIMPLE_NETWORK_MODE LinkMode;
  EFI_EVENT TickTimer;
  EFI_EVENT MediaTimer;
  EFI_EVENT RestartEvent;
  BOOLEAN AddressChanging;
  BOOLEAN MediaPresent;
  IP4_CONFIG2_STATE Config;
  CHAR16* MacText;
  UINT32 MaxPacketSize;  // The largest payload: the link's MTU less the header.
  UINT32 BaseMaxPacketSize;
};

// Service states.
inline constexpr INTN kIp4ServiceUnstarted = 0, kIp4ServiceStarted = 1, kIp4ServiceConfigured = 2,
                      kIp4ServiceDestroy = 3;

struct IP4_INSTANCE {
  static constexpr UINT32 kSignature = MakeSignature("IP4P");
  UINT32 Signature;
  EFI_IP4_PROTOCOL Protocol;
  EFI_HANDLE Handle;
  INTN State;
  BOOLEAN Destroying;
  IP4_SERVICE* Service;
  LIST_NODE Link;  // In the service's Children.
  NET_MAP RxTokens;
  NET_MAP TxTokens;     // Key: the token; value: its IP4_TX_WRAP.
  LIST_NODE Received;   // NET_BUF by Link, waiting for a receive token.
  LIST_NODE Delivered;  // IP4_RX_WRAP handed to the user, under RecycleLock.
  EFI_LOCK RecycleLock;
  IP4_INTERFACE* Interface;
  LIST_NODE InterfaceLink;  // In the interface's IpInstances.
  IP4_ROUTE_TABLE* RouteTable;
  EFI_IP4_ROUTE_TABLE* ModeRoutes;
  UINT32 ModeRouteCount;
  UINT32* Groups;  // Network order.
  UINT32 GroupCount;
  EFI_IP4_CONFIG_DATA ConfigData;
};

inline constexpr INTN kIp4InstanceUnconfigured = 0, kIp4InstanceConfigured = 1;

// A user's transmission.
struct IP4_TX_WRAP {
  IP4_INSTANCE* Instance;
  EFI_IP4_COMPLETION_TOKEN* Token;
  EFI_EVENT IpSecRecycle;
  NET_BUF* Packet;
  BOOLEAN Sent;
  INTN Life;
};

// A datagram handed to the user. Allocated with room for the packet's views in RxData's fragment
// table, which comes last.
struct IP4_RX_WRAP {
  LIST_NODE Link;  // In the instance's Delivered.
  IP4_INSTANCE* Instance;
  NET_BUF* Packet;
  EFI_IP4_RECEIVE_DATA RxData;
};

// Data that IPsec handed back for a packet that is not a user transmission.
struct IP4_IPSEC_HOLD {
  EFI_EVENT IpSecRecycle;
  NET_BUF* Packet;
};

struct EFI_IPSEC2_PROTOCOL;

// Driver-wide state.
extern UINT16 mIp4Id;  // Identification of the next datagram.
extern EFI_IPSEC2_PROTOCOL* IpSecProtocol;
extern bool IpSecInstalled;
extern EFI_DRIVER_BINDING_PROTOCOL gIp4DriverBinding;
extern const EFI_COMPONENT_NAME_PROTOCOL gIp4ComponentName;
extern const EFI_COMPONENT_NAME2_PROTOCOL gIp4ComponentName2;

inline IP4_SERVICE& Ip4ServiceOf(EFI_SERVICE_BINDING_PROTOCOL* ServiceBinding) {
  return RecordOf<&IP4_SERVICE::ServiceBinding>(ServiceBinding);
}
inline IP4_SERVICE& Ip4ServiceOfConfig(IP4_CONFIG2_STATE* State) {
  return RecordOf<&IP4_SERVICE::Config>(State);
}
inline IP4_INSTANCE& Ip4InstanceOf(EFI_IP4_PROTOCOL* Protocol) {
  return RecordOf<&IP4_INSTANCE::Protocol>(Protocol);
}

// Whether the instance uses the default address and its interface has none yet.
bool Ip4InstanceHasNoMapping(const IP4_INSTANCE* Instance);

// ---- Driver binding and service -------------------------------------------------------------

EFI_STATUS Inet4DxeImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
void EFIAPI Ip4IpSecInstalledNotify(EFI_EVENT Event, void* Context);
EFI_STATUS EFIAPI Ip4DriverBindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This,
                                            EFI_HANDLE Controller,
                                            const EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI Ip4DriverBindingStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                        const EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI Ip4DriverBindingStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                       UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer);
EFI_STATUS EFIAPI Ip4ServiceBindingCreateChild(EFI_SERVICE_BINDING_PROTOCOL* This,
                                               EFI_HANDLE* ChildHandle);
EFI_STATUS EFIAPI Ip4ServiceBindingDestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This,
                                                EFI_HANDLE ChildHandle);

// Brings MNP's promiscuous receive in line with the instances. MNP Configure's status.
EFI_STATUS Ip4SyncMnpFilter(IP4_SERVICE* Service, bool Force);
// Releases all the service holds but the record.
EFI_STATUS Ip4ServiceRelease(IP4_SERVICE* Service);
void EFIAPI Ip4ServiceTick(EFI_EVENT Event, void* Context);
void EFIAPI Ip4MediaCheckTick(EFI_EVENT Event, void* Context);
void EFIAPI Ip4ReconfigureDpc(void* Context);
// Installs the driver binding with both component names.
EFI_STATUS Ip4InstallNames(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
void Ip4FreeControllerNames();

// ---- Protocol instances --------------------------------------------------------------------

// The set-up of a fresh instance at CreateChild.
void Ip4InitProtocol(IP4_SERVICE* Service, IP4_INSTANCE* Instance);
// Tokens, groups, queued packets, interface and route table. Delivered packets are detached:
// their later recycle frees only packet, event and wrap.
// EFI_DEVICE_ERROR  Tokens that could not be cancelled or groups that could not be left.
EFI_STATUS Ip4CleanInstance(IP4_INSTANCE* Instance);
bool Ip4IsValidStation(UINT32 Address, UINT32 SubnetMask);

EFI_STATUS EFIAPI Ip4GetModeData(EFI_IP4_PROTOCOL* This, EFI_IP4_MODE_DATA* Ip4ModeData,
                                 EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData,
                                 EFI_SIMPLE_NETWORK_MODE* SnpModeData);
EFI_STATUS EFIAPI Ip4Configure(EFI_IP4_PROTOCOL* This, const EFI_IP4_CONFIG_DATA* IpConfigData);
EFI_STATUS EFIAPI Ip4Groups(EFI_IP4_PROTOCOL* This, BOOLEAN JoinFlag,
                            const EFI_IPv4_ADDRESS* GroupAddress);
EFI_STATUS EFIAPI Ip4Routes(EFI_IP4_PROTOCOL* This, BOOLEAN DeleteRoute,
                            const EFI_IPv4_ADDRESS* SubnetAddress,
                            const EFI_IPv4_ADDRESS* SubnetMask,
                            const EFI_IPv4_ADDRESS* GatewayAddress);
EFI_STATUS EFIAPI Ip4Transmit(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN* Token);
EFI_STATUS EFIAPI Ip4Receive(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN* Token);
EFI_STATUS EFIAPI Ip4Cancel(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN* Token);
EFI_STATUS EFIAPI Ip4Poll(EFI_IP4_PROTOCOL* This);

// ---- Transmit tokens -----------------------------------------------------------------------

// The output completion of a user transmission (IP4_FRAME_DONE, Context = the wrap).
void Ip4TxPacketDone(IP4_INSTANCE* Instance, NET_BUF* Packet, EFI_STATUS IoStatus, UINT32 LinkFlag,
                     void* Context);
// The free routine of a user's data (Arg = the wrap): completes the token when it was sent.
void EFIAPI Ip4TxWrapRelease(void* Arg);
// One second of a transmit token's time-out, through NetMapForEach on TxTokens.
EFI_STATUS Ip4SentTokenTick(NET_MAP* Map, NET_MAP_ITEM* Item, void* Context);
// Ip4SentTokenTick for each transmit token of the instance; safe against tokens that complete
// while others are cancelled.
void Ip4TransmitTick(IP4_INSTANCE* Instance);

// ---- Receive delivery ----------------------------------------------------------------------

// Offers a datagram (header stripped, host order) to the instances and delivers; consumes it.
// EFI_NOT_FOUND  No instance took it.
EFI_STATUS Ip4Demultiplex(IP4_SERVICE* Service, IP4_HEADER* Head, NET_BUF* Packet, UINT8* Option,
                          UINT32 OptionLen);
EFI_STATUS Ip4DeliverToInstance(IP4_INSTANCE* Instance);
IP4_RX_WRAP* Ip4MakeRxWrap(IP4_INSTANCE* Instance, NET_BUF* Packet);
void EFIAPI Ip4RxWrapRecycle(EFI_EVENT Event, void* Context);
// One second of the instance's received packets' time-out.
void Ip4ReceivedPacketTick(IP4_INSTANCE* Instance);

// ---- Output --------------------------------------------------------------------------------

// Sends one datagram; Callback(Context) is called once with the link status unless this fails.
// EFI_NO_MAPPING  No interface.   EFI_NOT_FOUND  No route.   EFI_BAD_BUFFER_SIZE  Raw data too
// long to send whole.   EFI_OUT_OF_RESOURCES  Link-layer failures.
EFI_STATUS Ip4Output(IP4_SERVICE* Service, IP4_INSTANCE* Instance, NET_BUF* Packet,
                     IP4_HEADER* Head, UINT8* Option, UINT32 OptLen, UINT32 GateWay,
                     IP4_FRAME_DONE Callback, void* Context);
// Puts the wire header, and the options that belong to the fragment's place, in front.
EFI_STATUS Ip4PrependHeader(NET_BUF* Packet, IP4_HEADER* Head, UINT8* Option, UINT32 OptLen);
// The option bytes of a fragment; *BufferLen is set to their padded length.
EFI_STATUS Ip4CopyOptions(UINT8* Option, UINT32 OptionLen, bool FirstFragment, UINT8* Buffer,
                          UINT32* BufferLen);
// The completion of the driver's own packets and of fragments: releases the packet.
void Ip4SystemPacketDone(IP4_INSTANCE* Instance, NET_BUF* Packet, EFI_STATUS IoStatus,
                         UINT32 LinkFlag, void* Context);

// ---- Input and reassembly ------------------------------------------------------------------

// The receive callback of the service (Context = the service): checks, reassembles, dispatches
// and re-arms the receive.
void Ip4AcceptFrame(IP4_INSTANCE* Instance, NET_BUF* Packet, EFI_STATUS IoStatus, UINT32 Flag,
                    void* Context);
EFI_STATUS Ip4PreProcessPacket(IP4_SERVICE* Service, NET_BUF** Packet, IP4_HEADER* Head,
                               UINT8* Option, UINT32 OptionLen, UINT32 Flag);
INTN Ip4HostCast(IP4_SERVICE* Service, UINT32 Dst, UINT32 Src);
bool Ip4OptionsValid(const UINT8* Option, UINT32 OptionLen, bool Rcvd);
void Ip4AssembleEntryRelease(IP4_ASSEMBLE_ENTRY* Entry);
// Frees every entry of every bucket.
void Ip4AssembleTableRelease(IP4_SERVICE* Service);
// One second of reassembly time.
void Ip4AssembleTick(IP4_SERVICE* Service);

// ---- IPsec ---------------------------------------------------------------------------------

inline constexpr UINT32 kIp4IpSecInbound = 0, kIp4IpSecOutbound = 1;

EFI_STATUS Ip4IpSecProcess(IP4_SERVICE* Service, IP4_HEADER** Head, NET_BUF** Netbuf,
                           UINT8** Options, UINT32* OptionsLength, UINT32 Direction,
                           IP4_TX_WRAP* TxWrap);
void EFIAPI Ip4IpSecHoldRelease(void* Arg);

// ---- ICMP and IGMP -------------------------------------------------------------------------

void Ip4IcmpReceive(IP4_SERVICE* Service, IP4_HEADER* Head, NET_BUF* Packet);
void Ip4IgmpReceive(IP4_SERVICE* Service, IP4_HEADER* Head, NET_BUF* Packet);
EFI_STATUS Ip4IgmpJoin(IP4_INSTANCE* Instance, UINT32 Address);
EFI_STATUS Ip4IgmpLeave(IP4_INSTANCE* Instance, UINT32 Address);
// Joins or leaves (Group nullptr: leaves all) for an instance; Group in network order.
EFI_STATUS Ip4GroupsUpdate(IP4_INSTANCE* Instance, bool JoinFlag, const EFI_IPv4_ADDRESS* Group);
EFI_STATUS Ip4IgmpSend(IP4_SERVICE* Service, UINT32 Dst, UINT8 Type, UINT32 Group);
EFI_STATUS Ip4IgmpReport(IP4_SERVICE* Service, UINT32 Group);
void Ip4IgmpTick(IP4_SERVICE* Service);
// Joins 224.0.0.1 at the link layer at service start (never reported, never left).
EFI_STATUS Ip4IgmpJoinAllSystems(IP4_SERVICE* Service);
// Frees the service's group records at its release; MNP is not told.
void Ip4IgmpReleaseGroups(IP4_SERVICE* Service);

// ---- Raw transmission ----------------------------------------------------------------------

// What a raw transmission sends: the caller's header in host order, its options, and the data
// after the header as a table of its own (the caller's entries, the first one advanced past the
// header and left out when the header fills it, unless it is the only one).
struct IP4_RAW_DATAGRAM {
  IP4_HEADER Head;
  UINT8 Options[kIp4MaxOptionLength];
  UINT32 OptionsLength;
  NET_EXT_FRAGMENT* Fragments;  // Pool; the caller frees it once the data is wrapped.
  UINT32 FragmentCount;
};

// The raw mode of Transmit: checks the header at the start of TxData's first fragment and fills
// Datagram (gateway 0). The caller's table is not changed, so nothing is to be restored.
// EFI_INVALID_PARAMETER  A first fragment shorter than 20 bytes or than its header length, a
//                        header length below 5, options malformed, or don't-fragment clear.
// EFI_BAD_BUFFER_SIZE    The datagram does not fit MaxPacketSize and its header.
// EFI_OUT_OF_RESOURCES
EFI_STATUS Ip4RawDatagramFrom(const EFI_IP4_TRANSMIT_DATA* TxData, UINT32 MaxPacketSize,
                              IP4_RAW_DATAGRAM* Datagram);
