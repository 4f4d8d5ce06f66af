// ICMP beside Ip4IcmpReceive (Ip4Impl.h): the classes of message types.
#pragma once

#include "Ip4Impl.h"

inline constexpr UINT8 kIcmpEchoReply = 0, kIcmpRedirect = 5, kIcmpEchoRequest = 8;

enum class IcmpClass : UINT8 { Invalid, Query, Error };

// Types above 16 are invalid.
IcmpClass Ip4IcmpClassOf(UINT8 Type);
