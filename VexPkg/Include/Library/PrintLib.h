// The one formatter of the firmware. Its conversions are not printf's:
//
//   %d %u   decimal                %a     ASCII string          %g   GUID
//   %x      upper-case hex         %s %S  UCS-2 string          %t   EFI_TIME
//   %X      the same, zero-filled  %c     character             %r   status text
//   %p      pointer
//
// Numbers are 32 bits wide unless marked "l" or "L". Flags are "-", "+", " ", "0" and "," (groups
// of three digits); width and precision may be "*". Any other conversion character is printed as it
// stands, and every line feed of a format becomes CR LF.
#pragma once

#include <span>
#include <type_traits>

#include <Base/Guid.h>
#include <Base/Status.h>

inline constexpr UINTN FMT_LEFT_ALIGN = 0x0001;
inline constexpr UINTN FMT_SIGN_PLUS = 0x0002;
inline constexpr UINTN FMT_SIGN_BLANK = 0x0004;
inline constexpr UINTN FMT_THOUSANDS = 0x0008;
inline constexpr UINTN FMT_LONG = 0x0010;
inline constexpr UINTN FMT_ZERO_FILL = 0x0020;
inline constexpr UINTN FMT_OUTPUT_UCS2 = 0x0040;
inline constexpr UINTN FMT_HEX = 0x0080;
inline constexpr UINTN FMT_FORMAT_UCS2 = 0x0100;
inline constexpr UINTN FMT_HAS_WIDTH = 0x0200;
inline constexpr UINTN FMT_HAS_PRECISION = 0x0800;
inline constexpr UINTN FMT_COUNT_ONLY = 0x2000;
inline constexpr UINTN FMT_UNSIGNED = 0x4000;

// Arguments, each widened to 8 bytes. A conversion that finds none left reads zero.
using FormatArguments = std::span<const UINT64>;

// Numbers, enumerations and pointers stand for themselves, an EFI_GUID for its address, and an
// owning string or pointer for what it holds.
template <typename T>
UINT64 ToFormatSlot(const T& Value) {
  if constexpr (std::is_same_v<T, EFI_GUID>) {
    return reinterpret_cast<UINT64>(&Value);
  } else if constexpr (requires { Value.CStr(); }) {
    return reinterpret_cast<UINT64>(Value.CStr());
  } else if constexpr (requires { Value.Get(); }) {
    return ToFormatSlot(Value.Get());
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    // The value may be a member of a packed record.
    std::remove_cv_t<T> Copy;
    __builtin_memcpy(&Copy, const_cast<const std::remove_cv_t<T>*>(&Value), sizeof Copy);
    return static_cast<UINT64>(Copy);
  } else {
    return reinterpret_cast<UINT64>(Value);
  }
}

// The arguments of one call: FormatSlots{Values...} converts to FormatArguments.
template <UINTN kCount>
struct FormatSlots {
  explicit FormatSlots(const auto&... Values) : Slots{ToFormatSlot(Values)..., 0} {}
  operator FormatArguments() const { return {Slots, kCount}; }

  UINT64 Slots[kCount + 1];
};
template <typename... T>
FormatSlots(const T&...) -> FormatSlots<sizeof...(T)>;

// The engine. BufferSize counts characters, the terminator included; what does not fit is dropped.
// Flags choose the character sizes (FMT_OUTPUT_UCS2, FMT_FORMAT_UCS2); with FMT_COUNT_ONLY nothing
// is written. Returns the number of characters before the terminator.
UINTN FormatStringWorker(void* Buffer, UINTN BufferSize, UINTN Flags, const void* Format,
                         FormatArguments Arguments);

// From here on BufferSize counts bytes.
UINTN AsciiVFormat(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, FormatArguments Arguments);
UINTN UnicodeVFormat(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format,
                     FormatArguments Arguments);
UINTN UnicodeVFormatFromAscii(CHAR16* Buffer, UINTN BufferSize, const CHAR8* Format,
                              FormatArguments Arguments);

UINTN AsciiFormat(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, const auto&... Values) {
  return AsciiVFormat(Buffer, BufferSize, Format, FormatSlots{Values...});
}
UINTN UnicodeFormat(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, const auto&... Values) {
  return UnicodeVFormat(Buffer, BufferSize, Format, FormatSlots{Values...});
}
template <UINTN kSize>
UINTN UnicodeFormatFromAscii(CHAR16 (&Buffer)[kSize], const CHAR8* Format, const auto&... Values) {
  return UnicodeVFormatFromAscii(Buffer, sizeof Buffer, Format, FormatSlots{Values...});
}

// Writes Value in decimal or, with FMT_HEX, in hexadecimal, as at most Width characters (0: no
// limit); FMT_ZERO_FILL pads to Width. A buffer that is too small is an assertion, and then
// EFI_BUFFER_TOO_SMALL.
EFI_STATUS UnicodeValueToText(CHAR16* Buffer, UINTN BufferSize, UINTN Flags, INT64 Value,
                              UINTN Width);
