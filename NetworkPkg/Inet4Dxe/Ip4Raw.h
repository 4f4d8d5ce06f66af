// The raw mode of Transmit: the caller's fragments begin with the IPv4 header it wrote itself.
#pragma once

#include "Ip4Impl.h"

// What a raw transmission sends: the caller's header in host order, its options, and the data
// after the header as a table of its own (the caller's entries, the first one advanced past the
// header and left out when the header fills it, unless it is the only one).
struct IP4_RAW_DATAGRAM {
  IP4_HEADER Head;
  UINT8 Options[kIp4MaxOptionLength];
  UINT32 OptionsLength;
  NET_EXT_FRAGMENT* Fragments;  // Pool; the caller frees it once the data is wrapped.
  UINT32 FragmentCount;
};

// Checks the header at the start of TxData's first fragment and fills Datagram. The caller's table
// is not changed.
// EFI_INVALID_PARAMETER  A first fragment shorter than 20 bytes or than its header length, a
//                        header length below 5, options malformed, or don't-fragment clear.
// EFI_BAD_BUFFER_SIZE    The datagram does not fit MaxPacketSize and its header.
// EFI_OUT_OF_RESOURCES
EFI_STATUS Ip4RawDatagramFrom(const EFI_IP4_TRANSMIT_DATA* TxData, UINT32 MaxPacketSize,
                              IP4_RAW_DATAGRAM* Datagram);
