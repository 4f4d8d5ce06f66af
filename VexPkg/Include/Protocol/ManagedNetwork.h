// The UEFI managed network protocol: many clients sharing one network interface, each with its own
// filters, queues and completion tokens.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>
#include <Uefi/NetworkAddress.h>
#include <Uefi/Time.h>

struct EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL : EFI_SERVICE_BINDING_PROTOCOL {
  static constexpr EFI_GUID kGuid = "F36FF770-A7E1-42CF-9ED2-56F0F271F44C"_guid;
};

struct EFI_MANAGED_NETWORK_CONFIG_DATA {
  UINT32 ReceivedQueueTimeoutValue;  // Microseconds; 0: no limit.
  UINT32 TransmitQueueTimeoutValue;
  UINT16 ProtocolTypeFilter;  // Host order; 0: every type.
  BOOLEAN EnableUnicastReceive;
  BOOLEAN EnableMulticastReceive;
  BOOLEAN EnableBroadcastReceive;
  BOOLEAN EnablePromiscuousReceive;
  BOOLEAN FlushQueuesOnReset;
  BOOLEAN EnableReceiveTimestamps;
  BOOLEAN DisableBackgroundPolling;
};
static_assert(sizeof(EFI_MANAGED_NETWORK_CONFIG_DATA) == 20);

// A received frame. The buffers stay valid until the client signals RecycleEvent.
struct EFI_MANAGED_NETWORK_RECEIVE_DATA {
  EFI_TIME Timestamp;
  EFI_EVENT RecycleEvent;
  UINT32 PacketLength;  // The media header and the data.
  UINT32 HeaderLength;
  UINT32 AddressLength;
  UINT32 DataLength;
  BOOLEAN BroadcastFlag;
  BOOLEAN MulticastFlag;
  BOOLEAN PromiscuousFlag;
  UINT16 ProtocolType;  // Host order.
  void* DestinationAddress;
  void* SourceAddress;
  void* MediaHeader;
  void* PacketData;
};
static_assert(sizeof(EFI_MANAGED_NETWORK_RECEIVE_DATA) == 80 &&
              offsetof(EFI_MANAGED_NETWORK_RECEIVE_DATA, ProtocolType) == 44);

struct EFI_MANAGED_NETWORK_FRAGMENT_DATA {
  UINT32 FragmentLength;
  void* FragmentBuffer;
};
static_assert(sizeof(EFI_MANAGED_NETWORK_FRAGMENT_DATA) == 16);

// With DestinationAddress NULL the first HeaderLength bytes of the fragments are a complete media
// header; otherwise the header is built from the addresses and ProtocolType (host order), and
// HeaderLength is 0. DataLength counts the bytes after the header. FragmentTable holds
// FragmentCount entries: reach them through a pointer.
struct EFI_MANAGED_NETWORK_TRANSMIT_DATA {
  EFI_MAC_ADDRESS* DestinationAddress;
  EFI_MAC_ADDRESS* SourceAddress;  // NULL: the station address.
  UINT16 ProtocolType;
  UINT32 DataLength;
  UINT16 HeaderLength;
  UINT16 FragmentCount;
  EFI_MANAGED_NETWORK_FRAGMENT_DATA FragmentTable[1];
};
static_assert(sizeof(EFI_MANAGED_NETWORK_TRANSMIT_DATA) == 48 &&
              offsetof(EFI_MANAGED_NETWORK_TRANSMIT_DATA, DataLength) == 20 &&
              offsetof(EFI_MANAGED_NETWORK_TRANSMIT_DATA, FragmentTable) == 32);

// Status is set and Event signalled when the request ends.
struct EFI_MANAGED_NETWORK_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  union {
    EFI_MANAGED_NETWORK_RECEIVE_DATA* RxData;
    EFI_MANAGED_NETWORK_TRANSMIT_DATA* TxData;
  } Packet;
};
static_assert(sizeof(EFI_MANAGED_NETWORK_COMPLETION_TOKEN) == 24);

struct EFI_MANAGED_NETWORK_PROTOCOL {
  static constexpr EFI_GUID kGuid = "7AB33A91-ACE5-4326-B572-E7EE33D39F16"_guid;

  using THIS = EFI_MANAGED_NETWORK_PROTOCOL;
  using TOKEN = EFI_MANAGED_NETWORK_COMPLETION_TOKEN;

  // Fills either argument that is not NULL; the interface's mode even when unconfigured.
  // EFI_NOT_STARTED  This child is not configured (the mode is filled all the same).
  EFI_STATUS(EFIAPI* GetModeData)(THIS* This, EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData,
                                  EFI_SIMPLE_NETWORK_MODE* SnpModeData);

  // Sets the child's filters, or with NULL resets it: its tokens end with EFI_ABORTED and its
  // groups are left.
  EFI_STATUS(EFIAPI* Configure)(THIS* This, const EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData);

  // EFI_UNSUPPORTED  Ipv6Flag with an interface that cannot map IPv6 groups.
  EFI_STATUS(EFIAPI* McastIpToMac)(THIS* This, BOOLEAN Ipv6Flag, const EFI_IP_ADDRESS* IpAddress,
                                   EFI_MAC_ADDRESS* MacAddress);

  // Joins or leaves a multicast group; leaving with NULL leaves every group of this child.
  // EFI_ALREADY_STARTED  Joined already.   EFI_NOT_FOUND  Leaving a group not joined.
  EFI_STATUS(EFIAPI* Groups)(THIS* This, BOOLEAN JoinFlag, const EFI_MAC_ADDRESS* MacAddress);

  // EFI_ACCESS_DENIED  The token is queued already.
  EFI_STATUS(EFIAPI* Transmit)(THIS* This, TOKEN* Token);
  EFI_STATUS(EFIAPI* Receive)(THIS* This, TOKEN* Token);

  // Ends Token (NULL: every token of this child) with EFI_ABORTED, signalled before the return.
  // EFI_NOT_FOUND  The token is not queued.
  EFI_STATUS(EFIAPI* Cancel)(THIS* This, TOKEN* Token);

  // Moves frames between the interface and the queues.
  // EFI_NOT_READY  Nothing arrived.   EFI_TIMEOUT  Data in the queues timed out.
  EFI_STATUS(EFIAPI* Poll)(THIS* This);
};
static_assert(sizeof(EFI_MANAGED_NETWORK_PROTOCOL) == 64);
