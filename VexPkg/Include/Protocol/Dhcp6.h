// The UEFI DHCPv6 protocol: a client for one network interface (RFC 8415). Option codes and
// lengths in packets are in network order. Only the information request is used here; the members
// for leases are listed with opaque records.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <Protocol/ServiceBinding.h>
#include <Uefi/NetworkAddress.h>

struct EFI_DHCP6_SERVICE_BINDING_PROTOCOL : EFI_SERVICE_BINDING_PROTOCOL {
  static constexpr EFI_GUID kGuid = "9FB9A8A1-2F4A-43A6-889C-D0F7B6C47AD5"_guid;
};

#pragma pack(push, 1)
struct EFI_DHCP6_HEADER {
  UINT32 TransactionId : 24;
  UINT32 MessageType : 8;
};
static_assert(sizeof(EFI_DHCP6_HEADER) == 4);

// Size is the buffer, Length the bytes of Dhcp6 in use. Option runs to Length.
struct EFI_DHCP6_PACKET {
  UINT32 Size;
  UINT32 Length;
  struct {
    EFI_DHCP6_HEADER Header;
    UINT8 Option[1];
  } Dhcp6;
};
static_assert(offsetof(EFI_DHCP6_PACKET, Dhcp6) == 8);

struct EFI_DHCP6_PACKET_OPTION {
  UINT16 OpCode;  // Network order.
  UINT16 OpLen;   // Network order.
  UINT8 Data[1];
};
static_assert(sizeof(EFI_DHCP6_PACKET_OPTION) == 5);
#pragma pack(pop)

// Seconds: the initial and the largest retransmission time, the most tries, the longest duration.
struct EFI_DHCP6_RETRANSMISSION {
  UINT32 Irt;
  UINT32 Mrc;
  UINT32 Mrt;
  UINT32 Mrd;
};

struct EFI_DHCP6_PROTOCOL;

// Called with each reply to an information request; EFI_SUCCESS ends the exchange, another
// status lets it wait for further replies.
using EFI_DHCP6_INFO_CALLBACK = EFI_STATUS(EFIAPI*)(EFI_DHCP6_PROTOCOL* This, void* Context,
                                                    EFI_DHCP6_PACKET* Packet);

struct EFI_DHCP6_PROTOCOL {
  static constexpr EFI_GUID kGuid = "87C8BAD7-0595-4053-8297-DEDE395F5D5B"_guid;

  using THIS = EFI_DHCP6_PROTOCOL;

  EFI_STATUS(EFIAPI* GetModeData)(THIS* This, void* Dhcp6ModeData, void* Dhcp6ConfigData);
  EFI_STATUS(EFIAPI* Configure)(THIS* This, const void* Dhcp6CfgData);
  EFI_STATUS(EFIAPI* Start)(THIS* This);

  // Asks for configuration without an address. Without TimeoutEvent it returns at the end of the
  // exchange.
  // EFI_NO_MAPPING  The interface has no link-local address yet.
  // EFI_TIMEOUT     No reply was taken.
  EFI_STATUS(EFIAPI* InfoRequest)(THIS* This, BOOLEAN SendClientId,
                                  EFI_DHCP6_PACKET_OPTION* OptionRequest, UINT32 OptionCount,
                                  EFI_DHCP6_PACKET_OPTION** OptionList,
                                  EFI_DHCP6_RETRANSMISSION* Retransmission, EFI_EVENT TimeoutEvent,
                                  EFI_DHCP6_INFO_CALLBACK ReplyCallback, void* CallbackContext);

  EFI_STATUS(EFIAPI* RenewRebind)(THIS* This, BOOLEAN RebindRequest);
  EFI_STATUS(EFIAPI* Decline)(THIS* This, UINT32 AddressCount, EFI_IPv6_ADDRESS* Addresses);
  EFI_STATUS(EFIAPI* Release)(THIS* This, UINT32 AddressCount, EFI_IPv6_ADDRESS* Addresses);
  EFI_STATUS(EFIAPI* Stop)(THIS* This);

  // Points PacketOptionList's entries at the options of Packet.
  // EFI_BUFFER_TOO_SMALL  *OptionCount is set to the count.
  // EFI_INVALID_PARAMETER  A malformed packet.
  EFI_STATUS(EFIAPI* Parse)(THIS* This, EFI_DHCP6_PACKET* Packet, UINT32* OptionCount,
                            EFI_DHCP6_PACKET_OPTION** PacketOptionList);
};
static_assert(sizeof(EFI_DHCP6_PROTOCOL) == 72);
