// The UEFI DHCPv4 protocol: a client that leases an address for one network interface (RFC 2131,
// options of RFC 2132). Addresses are in network order.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <Protocol/ServiceBinding.h>
#include <Uefi/NetworkAddress.h>

struct EFI_DHCP4_SERVICE_BINDING_PROTOCOL : EFI_SERVICE_BINDING_PROTOCOL {
  static constexpr EFI_GUID kGuid = "9D9A39D8-BD42-4A73-A4D5-8EE94BE11380"_guid;
};

enum EFI_DHCP4_STATE : UINT32 {
  Dhcp4Stopped,
  Dhcp4Init,
  Dhcp4Selecting,
  Dhcp4Requesting,
  Dhcp4Bound,
  Dhcp4Renewing,
  Dhcp4Rebinding,
  Dhcp4InitReboot,
  Dhcp4Rebooting,
};

enum EFI_DHCP4_EVENT : UINT32 {
  Dhcp4SendDiscover = 1,
  Dhcp4RcvdOffer,
  Dhcp4SelectOffer,
  Dhcp4SendRequest,
  Dhcp4RcvdAck,
  Dhcp4RcvdNak,
  Dhcp4SendDecline,
  Dhcp4BoundCompleted,
  Dhcp4EnterRenewing,
  Dhcp4EnterRebinding,
  Dhcp4AddressLost,
  Dhcp4Fail,
};

#pragma pack(push, 1)
struct EFI_DHCP4_HEADER {
  UINT8 OpCode;
  UINT8 HwType;
  UINT8 HwAddrLen;
  UINT8 Hops;
  UINT32 Xid;
  UINT16 Seconds;
  UINT16 Reserved;  // The flags: bit 15 asks for a broadcast reply.
  EFI_IPv4_ADDRESS ClientAddr;
  EFI_IPv4_ADDRESS YourAddr;
  EFI_IPv4_ADDRESS ServerAddr;
  EFI_IPv4_ADDRESS GatewayAddr;
  UINT8 ClientHwAddr[16];
  CHAR8 ServerName[64];
  CHAR8 BootFileName[128];
};
static_assert(sizeof(EFI_DHCP4_HEADER) == 236);

// A packet: Size is the buffer, Length the bytes of Dhcp4 in use. Option runs to Length.
struct EFI_DHCP4_PACKET {
  UINT32 Size;
  UINT32 Length;
  struct {
    EFI_DHCP4_HEADER Header;
    UINT32 Magik;  // 0x63825363, network order.
    UINT8 Option[1];
  } Dhcp4;
};
static_assert(sizeof(EFI_DHCP4_PACKET) == 249 && offsetof(EFI_DHCP4_PACKET, Dhcp4) == 8);

struct EFI_DHCP4_PACKET_OPTION {
  UINT8 OpCode;
  UINT8 Length;
  UINT8 Data[1];  // Length bytes.
};
static_assert(sizeof(EFI_DHCP4_PACKET_OPTION) == 3);
#pragma pack(pop)

inline constexpr UINT32 kDhcp4Magik = 0x63538263;  // 99.130.83.99 as a little-endian load.

struct EFI_DHCP4_PROTOCOL;

// Called at each step of the exchange; an error status ends the exchange (EFI_NOT_READY at
// Dhcp4RcvdOffer: go on collecting offers). *NewPacket, when set, replaces the packet to send.
using EFI_DHCP4_CALLBACK = EFI_STATUS(EFIAPI*)(EFI_DHCP4_PROTOCOL* This, void* Context,
                                               EFI_DHCP4_STATE CurrentState,
                                               EFI_DHCP4_EVENT Dhcp4Event, EFI_DHCP4_PACKET* Packet,
                                               EFI_DHCP4_PACKET** NewPacket);

struct EFI_DHCP4_CONFIG_DATA {
  UINT32 DiscoverTryCount;
  UINT32* DiscoverTimeout;  // DiscoverTryCount entries, seconds.
  UINT32 RequestTryCount;
  UINT32* RequestTimeout;
  EFI_IPv4_ADDRESS ClientAddress;  // Not 0.0.0.0: start from INIT-REBOOT with this address.
  EFI_DHCP4_CALLBACK Dhcp4Callback;
  void* CallbackContext;
  UINT32 OptionCount;
  EFI_DHCP4_PACKET_OPTION** OptionList;  // Options added to every packet sent.
};
static_assert(sizeof(EFI_DHCP4_CONFIG_DATA) == 72 &&
              offsetof(EFI_DHCP4_CONFIG_DATA, ClientAddress) == 32 &&
              offsetof(EFI_DHCP4_CONFIG_DATA, OptionList) == 64);

struct EFI_DHCP4_MODE_DATA {
  EFI_DHCP4_STATE State;
  EFI_DHCP4_CONFIG_DATA ConfigData;
  EFI_IPv4_ADDRESS ClientAddress;
  EFI_MAC_ADDRESS ClientMacAddress;
  EFI_IPv4_ADDRESS ServerAddress;
  EFI_IPv4_ADDRESS RouterAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 LeaseTime;               // Seconds; 0xFFFFFFFF: infinite.
  EFI_DHCP4_PACKET* ReplyPacket;  // The last ACK, kept by the child; NULL when none.
};
static_assert(sizeof(EFI_DHCP4_MODE_DATA) == 144 &&
              offsetof(EFI_DHCP4_MODE_DATA, ClientAddress) == 80 &&
              offsetof(EFI_DHCP4_MODE_DATA, SubnetMask) == 124 &&
              offsetof(EFI_DHCP4_MODE_DATA, ReplyPacket) == 136);

struct EFI_DHCP4_LISTEN_POINT {
  EFI_IPv4_ADDRESS ListenAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 ListenPort;
};
static_assert(sizeof(EFI_DHCP4_LISTEN_POINT) == 10);

struct EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN {
  EFI_STATUS Status;
  EFI_EVENT CompletionEvent;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  EFI_IPv4_ADDRESS GatewayAddress;
  UINT32 ListenPointCount;
  EFI_DHCP4_LISTEN_POINT* ListenPoints;
  UINT32 TimeoutValue;
  EFI_DHCP4_PACKET* Packet;
  UINT32 ResponseCount;
  EFI_DHCP4_PACKET* ResponseList;
};
static_assert(offsetof(EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN, RemoteAddress) == 16 &&
              offsetof(EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN, ListenPoints) == 32 &&
              sizeof(EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN) == 72);

struct EFI_DHCP4_PROTOCOL {
  static constexpr EFI_GUID kGuid = "8A219718-4EF5-4761-91C8-C0F04BDA9E56"_guid;

  using THIS = EFI_DHCP4_PROTOCOL;

  EFI_STATUS(EFIAPI* GetModeData)(THIS* This, EFI_DHCP4_MODE_DATA* Dhcp4ModeData);

  // Sets the exchange's settings, or with NULL returns to the stopped state.
  // EFI_ACCESS_DENIED  Neither stopped, init, init-reboot nor bound.
  EFI_STATUS(EFIAPI* Configure)(THIS* This, const EFI_DHCP4_CONFIG_DATA* Dhcp4CfgData);

  // Starts the exchange: with an event it returns at once and signals the event at its end; with
  // NULL it returns at the end.
  // EFI_NOT_STARTED      Not configured.   EFI_ALREADY_STARTED  Running or bound already.
  // EFI_NO_RESPONSE      No server answered.   EFI_TIMEOUT   EFI_ABORTED  Stopped meanwhile.
  EFI_STATUS(EFIAPI* Start)(THIS* This, EFI_EVENT CompletionEvent);

  EFI_STATUS(EFIAPI* RenewRebind)(THIS* This, BOOLEAN RebindRequest, EFI_EVENT CompletionEvent);
  EFI_STATUS(EFIAPI* Release)(THIS* This);

  // Ends the exchange and the lease at once.
  EFI_STATUS(EFIAPI* Stop)(THIS* This);

  EFI_STATUS(EFIAPI* Build)(THIS* This, EFI_DHCP4_PACKET* SeedPacket, UINT32 DeleteCount,
                            UINT8* DeleteList, UINT32 AppendCount,
                            EFI_DHCP4_PACKET_OPTION** AppendList, EFI_DHCP4_PACKET** NewPacket);
  EFI_STATUS(EFIAPI* TransmitReceive)(THIS* This, EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN* Token);

  // Points PacketOptionList's entries at the options of Packet.
  // EFI_BUFFER_TOO_SMALL  *OptionCount is set to the count.
  // EFI_INVALID_PARAMETER  A malformed packet.
  EFI_STATUS(EFIAPI* Parse)(THIS* This, EFI_DHCP4_PACKET* Packet, UINT32* OptionCount,
                            EFI_DHCP4_PACKET_OPTION** PacketOptionList);
};
static_assert(sizeof(EFI_DHCP4_PROTOCOL) == 72);
