// The IPsec hand-off beside Ip4IpSecProcess and Ip4IpSecHoldRelease (Ip4Impl.h).
//
// Ip4IpSecProcess passes one datagram through ProcessExt; *Head is in host order before and
// after. A bypassed datagram keeps its packet; a processed one goes on in a new packet over
// IPsec's fragments, and inbound *Head then points at that packet's header (unless IPsec took off
// a tunnel header and left the header all zero). With a transmit wrap the new packet completes
// the user's token; without, the old packet is held until the new one is released. After a
// failure *Packet is the packet the caller holds and releases. ProcessExt's failures are
// returned; EFI_OUT_OF_RESOURCES.
#pragma once

#include <Protocol/IpSec.h>

#include "Ip4Impl.h"

// Swaps the multi-byte fields of a header between host and network order in place.
void Ip4SwapHeaderOrder(IP4_HEADER* Head);

// Whether the 20 fixed bytes of a header are all zero.
bool Ip4HeaderIsZero(const IP4_HEADER* Head);
