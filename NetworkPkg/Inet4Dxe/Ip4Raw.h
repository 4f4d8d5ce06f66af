// The raw mode of Transmit: the caller's fragments begin with the IPv4 header it wrote itself.
// IP4_RAW_DATAGRAM and Ip4RawDatagramFrom are declared in Ip4Impl.h.
#pragma once

#include "Ip4Impl.h"
