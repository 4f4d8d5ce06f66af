// Text to numbers, bytes, GUIDs and IP addresses. A null or overlong string is
// EFI_INVALID_PARAMETER everywhere. EndPointer and PrefixLength are optional.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <Uefi/NetworkAddress.h>

// These skip blanks and tabs, and stop at the first character that is no digit; text without digits
// gives 0. Hexadecimal text may begin with "0x". An overflow is EFI_UNSUPPORTED, with all ones in
// Data and EndPointer at the digit that caused it.
EFI_STATUS StrDecimalToUintnS(const CHAR16* String, const CHAR16** EndPointer, UINTN* Data);
EFI_STATUS AsciiStrDecimalToUintnS(const CHAR8* String, const CHAR8** EndPointer, UINTN* Data);
EFI_STATUS StrHexToUint64S(const CHAR16* String, const CHAR16** EndPointer, UINT64* Data);
EFI_STATUS AsciiStrHexToUint64S(const CHAR8* String, const CHAR8** EndPointer, UINT64* Data);
inline EFI_STATUS AsciiStrHexToUintnS(const CHAR8* String, const CHAR8** EndPointer, UINTN* Data) {
  return AsciiStrHexToUint64S(String, EndPointer, Data);
}

// The value alone: all ones on overflow, 0 for a refused string.
UINTN AsciiStrDecimalToUintnS(const CHAR8* String);

// Length hexadecimal digits, high nibble first. Buffer is untouched on failure.
//   EFI_INVALID_PARAMETER  Length is odd
//   EFI_BUFFER_TOO_SMALL   MaxBufferSize is below Length / 2
//   EFI_UNSUPPORTED        a character is no hexadecimal digit
EFI_STATUS StrHexToBytes(const CHAR16* String, UINTN Length, UINT8* Buffer, UINTN MaxBufferSize);

// The 36 characters of the registry format, else EFI_UNSUPPORTED. What follows them is not
// examined.
EFI_STATUS StrToGuid(const CHAR16* String, EFI_GUID* Guid);

inline constexpr UINT8 kNoPrefixLength = 0xFF;

// An address with an optional "/prefix". Anything else is EFI_INVALID_PARAMETER and leaves the
// outputs alone. Text may follow the address only when EndPointer is given.
EFI_STATUS StrToIpv4Address(const CHAR16* String, const CHAR16** EndPointer,
                            EFI_IPv4_ADDRESS* Address, UINT8* PrefixLength = nullptr);
EFI_STATUS StrToIpv6Address(const CHAR16* String, const CHAR16** EndPointer,
                            EFI_IPv6_ADDRESS* Address, UINT8* PrefixLength = nullptr);
EFI_STATUS AsciiStrToIpv4Address(const CHAR8* String, const CHAR8** EndPointer,
                                 EFI_IPv4_ADDRESS* Address, UINT8* PrefixLength = nullptr);
EFI_STATUS AsciiStrToIpv6Address(const CHAR8* String, const CHAR8** EndPointer,
                                 EFI_IPv6_ADDRESS* Address, UINT8* PrefixLength = nullptr);
