// EFI_STATUS, the result of every operation that can fail.
#pragma once

#include <Base/Types.h>

using EFI_STATUS = UINTN;

inline constexpr EFI_STATUS kStatusErrorBit = EFI_STATUS{1} << 63;

constexpr EFI_STATUS EncodeError(UINTN Code) { return kStatusErrorBit | Code; }

// Warnings are not errors.
constexpr bool EFI_ERROR(EFI_STATUS Status) { return (Status & kStatusErrorBit) != 0; }

// Leaves the calling function with the expression's status if that is an error.
#define RETURN_IF_ERROR(...)                                                             \
  do {                                                                                   \
    if (const EFI_STATUS Failure_ = (__VA_ARGS__); EFI_ERROR(Failure_)) return Failure_; \
  } while (false)

inline constexpr EFI_STATUS EFI_SUCCESS = 0;

inline constexpr EFI_STATUS EFI_LOAD_ERROR = EncodeError(1);
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = EncodeError(2);
inline constexpr EFI_STATUS EFI_UNSUPPORTED = EncodeError(3);
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EncodeError(4);
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EncodeError(5);
inline constexpr EFI_STATUS EFI_NOT_READY = EncodeError(6);
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = EncodeError(7);
inline constexpr EFI_STATUS EFI_WRITE_PROTECTED = EncodeError(8);
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EncodeError(9);
inline constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EncodeError(10);
inline constexpr EFI_STATUS EFI_VOLUME_FULL = EncodeError(11);
inline constexpr EFI_STATUS EFI_NO_MEDIA = EncodeError(12);
inline constexpr EFI_STATUS EFI_MEDIA_CHANGED = EncodeError(13);
inline constexpr EFI_STATUS EFI_NOT_FOUND = EncodeError(14);
inline constexpr EFI_STATUS EFI_ACCESS_DENIED = EncodeError(15);
inline constexpr EFI_STATUS EFI_NO_RESPONSE = EncodeError(16);
inline constexpr EFI_STATUS EFI_NO_MAPPING = EncodeError(17);
inline constexpr EFI_STATUS EFI_TIMEOUT = EncodeError(18);
inline constexpr EFI_STATUS EFI_NOT_STARTED = EncodeError(19);
inline constexpr EFI_STATUS EFI_ALREADY_STARTED = EncodeError(20);
inline constexpr EFI_STATUS EFI_ABORTED = EncodeError(21);
inline constexpr EFI_STATUS EFI_ICMP_ERROR = EncodeError(22);
inline constexpr EFI_STATUS EFI_TFTP_ERROR = EncodeError(23);
inline constexpr EFI_STATUS EFI_PROTOCOL_ERROR = EncodeError(24);
inline constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = EncodeError(25);
inline constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EncodeError(26);
inline constexpr EFI_STATUS EFI_CRC_ERROR = EncodeError(27);
inline constexpr EFI_STATUS EFI_END_OF_MEDIA = EncodeError(28);
inline constexpr EFI_STATUS EFI_END_OF_FILE = EncodeError(31);
inline constexpr EFI_STATUS EFI_INVALID_LANGUAGE = EncodeError(32);
inline constexpr EFI_STATUS EFI_COMPROMISED_DATA = EncodeError(33);
// The network errors of the UEFI specification.
inline constexpr EFI_STATUS EFI_NETWORK_UNREACHABLE = EncodeError(100);
inline constexpr EFI_STATUS EFI_HOST_UNREACHABLE = EncodeError(101);
inline constexpr EFI_STATUS EFI_PROTOCOL_UNREACHABLE = EncodeError(102);
inline constexpr EFI_STATUS EFI_PORT_UNREACHABLE = EncodeError(103);
inline constexpr EFI_STATUS EFI_CONNECTION_FIN = EncodeError(104);
inline constexpr EFI_STATUS EFI_CONNECTION_RESET = EncodeError(105);
inline constexpr EFI_STATUS EFI_CONNECTION_REFUSED = EncodeError(106);

inline constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
inline constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
inline constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
inline constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;
inline constexpr EFI_STATUS EFI_WARN_STALE_DATA = 5;
inline constexpr EFI_STATUS EFI_WARN_FILE_SYSTEM = 6;
inline constexpr EFI_STATUS EFI_WARN_RESET_REQUIRED = 7;

// The codes that PI adds.
inline constexpr EFI_STATUS kStatusPiBit = EFI_STATUS{1} << 61;
inline constexpr EFI_STATUS EFI_INTERRUPT_PENDING = EncodeError(kStatusPiBit | 0);
inline constexpr EFI_STATUS EFI_NOT_AVAILABLE_YET = EncodeError(kStatusPiBit | 2);
inline constexpr EFI_STATUS EFI_WARN_INTERRUPT_SOURCE_PENDING = kStatusPiBit | 0;
inline constexpr EFI_STATUS EFI_WARN_INTERRUPT_SOURCE_QUIESCED = kStatusPiBit | 1;
