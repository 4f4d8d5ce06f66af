// IPv4 header options: the option kinds and the structural checks beside the ones that
// Ip4Impl.h declares.
#pragma once

#include "Ip4Impl.h"

inline constexpr UINT8 kIp4OptionEnd = 0;
inline constexpr UINT8 kIp4OptionNop = 1;
inline constexpr UINT8 kIp4OptionRecordRoute = 0x07;
inline constexpr UINT8 kIp4OptionLooseSourceRoute = 0x83;
inline constexpr UINT8 kIp4OptionStrictSourceRoute = 0x89;
inline constexpr UINT8 kIp4OptionCopyBit = 0x80;  // The option goes into every fragment.

// Whether each option has a length byte of at least 2 that keeps it within Length. An end of
// options ends the check.
bool Ip4OptionsWellFormed(const UINT8* Options, UINT32 Length);

// Whether a caller's raw datagram starts with a header the driver can send: at least 20 bytes
// and as many as the header length field gives, and well-formed options.
bool Ip4RawHeaderValid(const UINT8* Data, UINT32 Length);
