// What ping shares with its tests: the echo message and the checksum.
#pragma once

#include <Base/Types.h>
#include <Uefi/NetworkAddress.h>

inline constexpr UINT32 kPingIpv4 = 1, kPingIpv6 = 2;

// The ICMP echo message's header. The sequence number and time stamp are the sender's own, in
// host order; a reply carries them back unchanged.
struct [[gnu::packed]] PING_ECHO_HEADER {
  UINT8 Type;
  UINT8 Code;
  UINT16 Checksum;
  UINT16 Identifier;
  UINT16 SequenceNumber;
  UINT64 TimeStamp;  // The tick count at sending in the low 32 bits.
};
static_assert(sizeof(PING_ECHO_HEADER) == 16);

// The Internet checksum (RFC 1071) of Length bytes, as it is stored in the message.
UINT16 PingChecksum(const void* Message, UINTN Length);

bool Ip6AddressIsUnspecified(const EFI_IPv6_ADDRESS* Address);
bool Ip6AddressIsLinkLocal(const EFI_IPv6_ADDRESS* Address);

// The texts of the target and source arguments of the running ping; the source is null without one.
extern const CHAR16* PingTargetText;
extern const CHAR16* PingSourceText;
