// What ifconfig shares with its tests: the keywords of a set request and the gateway rule.
#pragma once

#include <Base/Types.h>
#include <Uefi/NetworkAddress.h>

struct IfconfigKeyword {
  const CHAR16* Word;
  UINT32 UseBit;
  UINT32 ConflictBit;
};

// "static" and "dhcp" exclude each other; "dns" goes with either.
inline constexpr IfconfigKeyword kIfconfigKeywords[] = {
    {u"static", 0x1, 0x1}, {u"dhcp", 0x2, 0x1}, {u"dns", 0x8, 0x4}};

inline constexpr UINT32 kIfconfigAccepted = 0, kIfconfigDuplicate = 1, kIfconfigConflict = 2,
                        kIfconfigNotKeyword = 3;

// The keywords seen so far in the running set request, as use and conflict bits.
extern UINT32 IfconfigUsedFlags;
extern UINT32 IfconfigConflictFlags;

// Compares case-sensitively; an accepted keyword's bits are added to the accumulators.
UINT32 IfconfigCheckOption(const CHAR16* Word);

// Mask and gateway in host order. Under a mask of 0.0.0.0 or 255.255.255.255 any gateway goes; else
// never 0.0.0.0 or 255.255.255.255, and under a prefix of 1 to 30 bits no host part of all zeros or
// all ones.
bool IfconfigGatewayValid(UINT32 Mask, UINT32 Gateway);

UINT32 IfconfigHostOrder(const EFI_IPv4_ADDRESS& Address);
