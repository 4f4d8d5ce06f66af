// The address types of the network protocols and of their device-path nodes.
#pragma once

#include <Base/Types.h>

struct EFI_MAC_ADDRESS {
  UINT8 Addr[32];  // Padded with zeros.
};

struct EFI_IPv4_ADDRESS {
  UINT8 Addr[4];
};

struct EFI_IPv6_ADDRESS {
  UINT8 Addr[16];
};

// Either kind of IP address, as the network protocols pass it.
union EFI_IP_ADDRESS {
  UINT32 Addr[4];
  EFI_IPv4_ADDRESS v4;
  EFI_IPv6_ADDRESS v6;
};
static_assert(sizeof(EFI_IP_ADDRESS) == 16);
