// IPv4 output: the interface and next hop of a datagram, its fragments and their headers.
// Ip4Output, Ip4PrependHeader, Ip4CopyOptions and Ip4SystemPacketDone are declared in Ip4Impl.h.
//
// Ip4Output calls Callback(Context) once with the link result; on a failure it returns it is not
// called for the part that failed, and the fragments already handed to the link are cancelled
// with that status. For a user transmission (Context is its IP4_TX_WRAP) IPsec may replace the
// wrap's packet: after a failure the caller releases the wrap's Packet. Ip4PrependHeader gives
// EFI_BAD_BUFFER_SIZE when the options do not fit a header and EFI_OUT_OF_RESOURCES when the
// packet has no head room.
#pragma once

#include "Ip4Impl.h"
