// The UEFI IPv4 protocol: datagrams to and from one station address, with routes, multicast groups
// and a raw mode in which the caller writes the header itself. Addresses at this boundary are in
// network order.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>
#include <Uefi/NetworkAddress.h>
#include <Uefi/Time.h>

struct EFI_IP4_SERVICE_BINDING_PROTOCOL : EFI_SERVICE_BINDING_PROTOCOL {
  static constexpr EFI_GUID kGuid = "C51711E7-B4BF-404A-BFB8-0A048EF1FFE4"_guid;
};

struct EFI_IP4_CONFIG_DATA {
  UINT8 DefaultProtocol;  // The protocol of sent datagrams and the filter of received ones.
  BOOLEAN AcceptAnyProtocol;
  BOOLEAN AcceptIcmpErrors;
  BOOLEAN AcceptBroadcast;
  BOOLEAN AcceptPromiscuous;
  BOOLEAN UseDefaultAddress;  // Take the address that the configuration protocol gives.
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
  BOOLEAN RawData;         // Transmit takes and Receive gives the whole datagram, header included.
  UINT32 ReceiveTimeout;   // Microseconds; 0: no limit.
  UINT32 TransmitTimeout;  // Microseconds; 0: no limit.
};
static_assert(sizeof(EFI_IP4_CONFIG_DATA) == 28 &&
              offsetof(EFI_IP4_CONFIG_DATA, SubnetMask) == 10 &&
              offsetof(EFI_IP4_CONFIG_DATA, ReceiveTimeout) == 20);

struct EFI_IP4_ROUTE_TABLE {
  EFI_IPv4_ADDRESS SubnetAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS GatewayAddress;  // 0.0.0.0: the subnet is on the link.
};
static_assert(sizeof(EFI_IP4_ROUTE_TABLE) == 12);

struct EFI_IP4_ICMP_TYPE {
  UINT8 Type;
  UINT8 Code;
};
static_assert(sizeof(EFI_IP4_ICMP_TYPE) == 2);

// The tables belong to the caller, who frees them.
struct EFI_IP4_MODE_DATA {
  BOOLEAN IsStarted;
  UINT32 MaxPacketSize;
  EFI_IP4_CONFIG_DATA ConfigData;
  BOOLEAN IsConfigured;
  UINT32 GroupCount;
  EFI_IPv4_ADDRESS* GroupTable;
  UINT32 RouteCount;
  EFI_IP4_ROUTE_TABLE* RouteTable;
  UINT32 IcmpTypeCount;
  EFI_IP4_ICMP_TYPE* IcmpTypeList;
};
static_assert(sizeof(EFI_IP4_MODE_DATA) == 88 && offsetof(EFI_IP4_MODE_DATA, IsConfigured) == 36 &&
              offsetof(EFI_IP4_MODE_DATA, GroupTable) == 48 &&
              offsetof(EFI_IP4_MODE_DATA, IcmpTypeList) == 80);

// The header as it lies on the wire: multi-byte fields in network order, unaligned.
#pragma pack(push, 1)
struct EFI_IP4_HEADER {
  UINT8 HeaderLength : 4;  // In 32-bit words.
  UINT8 Version : 4;
  UINT8 TypeOfService;
  UINT16 TotalLength;
  UINT16 Identification;
  UINT16 Fragmentation;
  UINT8 TimeToLive;
  UINT8 Protocol;
  UINT16 Checksum;
  EFI_IPv4_ADDRESS SourceAddress;
  EFI_IPv4_ADDRESS DestinationAddress;
};
#pragma pack(pop)
static_assert(sizeof(EFI_IP4_HEADER) == 20 && offsetof(EFI_IP4_HEADER, SourceAddress) == 12);

struct EFI_IP4_FRAGMENT_DATA {
  UINT32 FragmentLength;
  void* FragmentBuffer;
};
static_assert(sizeof(EFI_IP4_FRAGMENT_DATA) == 16);

// A received datagram, valid until the caller signals RecycleSignal. FragmentTable holds
// FragmentCount entries: reach them through a pointer.
struct EFI_IP4_RECEIVE_DATA {
  EFI_TIME TimeStamp;
  EFI_EVENT RecycleSignal;
  UINT32 HeaderLength;
  EFI_IP4_HEADER* Header;
  UINT32 OptionsLength;
  void* Options;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_IP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(sizeof(EFI_IP4_RECEIVE_DATA) == 80 &&
              offsetof(EFI_IP4_RECEIVE_DATA, RecycleSignal) == 16 &&
              offsetof(EFI_IP4_RECEIVE_DATA, DataLength) == 56 &&
              offsetof(EFI_IP4_RECEIVE_DATA, FragmentTable) == 64);

struct EFI_IP4_OVERRIDE_DATA {
  EFI_IPv4_ADDRESS SourceAddress;
  EFI_IPv4_ADDRESS GatewayAddress;
  UINT8 Protocol;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
};
static_assert(sizeof(EFI_IP4_OVERRIDE_DATA) == 12);

// In raw mode the fragments begin with the header, and DestinationAddress, OverrideData and the
// options are not used.
struct EFI_IP4_TRANSMIT_DATA {
  EFI_IPv4_ADDRESS DestinationAddress;
  EFI_IP4_OVERRIDE_DATA* OverrideData;  // NULL: the instance's configuration.
  UINT32 OptionsLength;
  void* OptionsBuffer;
  UINT32 TotalDataLength;
  UINT32 FragmentCount;
  EFI_IP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(sizeof(EFI_IP4_TRANSMIT_DATA) == 56 &&
              offsetof(EFI_IP4_TRANSMIT_DATA, OverrideData) == 8 &&
              offsetof(EFI_IP4_TRANSMIT_DATA, TotalDataLength) == 32 &&
              offsetof(EFI_IP4_TRANSMIT_DATA, FragmentTable) == 40);

// Status is set and Event signalled when the request ends.
struct EFI_IP4_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  union {
    EFI_IP4_RECEIVE_DATA* RxData;
    EFI_IP4_TRANSMIT_DATA* TxData;
  } Packet;
};
static_assert(sizeof(EFI_IP4_COMPLETION_TOKEN) == 24);

struct EFI_IP4_PROTOCOL {
  static constexpr EFI_GUID kGuid = "41D94CD2-35B6-455A-8258-D4E51334AADD"_guid;

  using THIS = EFI_IP4_PROTOCOL;

  // Fills each argument that is not NULL; the tables of Ip4ModeData are the caller's to free.
  // EFI_INVALID_PARAMETER  This is NULL.   EFI_OUT_OF_RESOURCES
  EFI_STATUS(EFIAPI* GetModeData)(THIS* This, EFI_IP4_MODE_DATA* Ip4ModeData,
                                  EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData,
                                  EFI_SIMPLE_NETWORK_MODE* SnpModeData);

  // Configures the instance, or with NULL resets it: its tokens end with EFI_ABORTED.
  // EFI_NO_MAPPING         UseDefaultAddress, and the address is not known yet.
  // EFI_INVALID_PARAMETER  A bad station address or mask.
  // EFI_ALREADY_STARTED    Configured already with another station address.
  // EFI_UNSUPPORTED        The interface already has another address.
  EFI_STATUS(EFIAPI* Configure)(THIS* This, const EFI_IP4_CONFIG_DATA* IpConfigData);

  // Joins or leaves a class-D group; leaving with NULL leaves every group.
  // EFI_NOT_STARTED  Not configured.   EFI_ALREADY_STARTED  Joined already.
  // EFI_NOT_FOUND    Leaving a group not joined.
  EFI_STATUS(EFIAPI* Groups)(THIS* This, BOOLEAN JoinFlag, const EFI_IPv4_ADDRESS* GroupAddress);

  // Adds or deletes a route of the instance's table.
  // EFI_ACCESS_DENIED  The route exists already.   EFI_NOT_FOUND  Deleting a route not there.
  EFI_STATUS(EFIAPI* Routes)(THIS* This, BOOLEAN DeleteRoute, const EFI_IPv4_ADDRESS* SubnetAddress,
                             const EFI_IPv4_ADDRESS* SubnetMask,
                             const EFI_IPv4_ADDRESS* GatewayAddress);

  // EFI_ACCESS_DENIED  The token or its event is queued already.
  // EFI_NOT_FOUND      No route to the destination.   EFI_BAD_BUFFER_SIZE  Too long.
  EFI_STATUS(EFIAPI* Transmit)(THIS* This, EFI_IP4_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* Receive)(THIS* This, EFI_IP4_COMPLETION_TOKEN* Token);

  // Ends Token (NULL: every token) with EFI_ABORTED, signalled before the return.
  // EFI_NOT_FOUND  The token is not queued.
  EFI_STATUS(EFIAPI* Cancel)(THIS* This, EFI_IP4_COMPLETION_TOKEN* Token);

  // EFI_NOT_READY  Nothing arrived.
  EFI_STATUS(EFIAPI* Poll)(THIS* This);
};
static_assert(sizeof(EFI_IP4_PROTOCOL) == 64);
