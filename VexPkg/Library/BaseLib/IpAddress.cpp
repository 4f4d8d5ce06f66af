// IPv4 and IPv6 address text, with an optional prefix length after "/".
#include <Library/ConvertLib.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>

#include "Conversion.h"
#include "StringChecks.h"

namespace {

constexpr UINTN kIpv4Bytes = sizeof(EFI_IPv4_ADDRESS);
constexpr UINTN kIpv6Bytes = sizeof(EFI_IPv6_ADDRESS);
constexpr UINTN kMaxIpv4Prefix = 32;
constexpr UINTN kMaxIpv6Prefix = 128;
constexpr UINTN kMaxGroupCharacters = 4;
constexpr UINTN kNoCompression = kIpv6Bytes;

template <typename Char>
constexpr bool IsHexDigit(Char Character) {
  return IsHexDigitChar16(static_cast<std::make_unsigned_t<Char>>(Character));
}

template <typename Char>
EFI_STATUS CheckArguments(const Char* String, const void* Address) {
  ASSERT_CHARACTER_ALIGNED(String);
  SAFE_STRING_CONSTRAINT_CHECK(String != nullptr, EFI_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Address != nullptr, EFI_INVALID_PARAMETER);
  return EFI_SUCCESS;
}

// Text may follow an address only for a caller who asks where it ends.
template <typename Char, typename Address>
EFI_STATUS Finish(const Char* End, const Char** EndPointer, const Address& Parsed, Address* Out,
                  UINTN Prefix, UINT8* PrefixLength) {
  if (EndPointer == nullptr && *End != 0) return EFI_INVALID_PARAMETER;
  if (EndPointer != nullptr) *EndPointer = End;
  CopyMem(Out, &Parsed, sizeof Parsed);
  if (PrefixLength != nullptr) *PrefixLength = static_cast<UINT8>(Prefix);
  return EFI_SUCCESS;
}

template <typename Char>
EFI_STATUS ToIpv4(const Char* String, const Char** EndPointer, EFI_IPv4_ADDRESS* Address,
                  UINT8* PrefixLength) {
  RETURN_IF_ERROR(CheckArguments(String, Address));
  EFI_IPv4_ADDRESS Parsed{};
  UINTN Filled = 0;
  UINTN Prefix = kNoPrefixLength;
  bool InPrefix = false;
  const Char* Cursor = String;
  while (IsDecimalDigit(*Cursor)) {
    UINTN Value = 0;
    if (ParseDecimal(Cursor, &Cursor, &Value) != EFI_SUCCESS) return EFI_INVALID_PARAMETER;
    if (InPrefix) {
      // Only the last of several prefixes counts.
      if (Value > kMaxIpv4Prefix) return EFI_INVALID_PARAMETER;
      Prefix = Value;
      if (*Cursor != '/') break;
      ++Cursor;
      continue;
    }
    if (Value > 0xFF) return EFI_INVALID_PARAMETER;
    Parsed.Addr[Filled++] = static_cast<UINT8>(Value);
    if (Filled < kIpv4Bytes) {
      if (*Cursor != '.') return EFI_INVALID_PARAMETER;
      ++Cursor;
    } else if (*Cursor == '/') {
      ++Cursor;
      InPrefix = true;
    } else {
      break;
    }
  }
  if (Filled < kIpv4Bytes) return EFI_INVALID_PARAMETER;
  return Finish(Cursor, EndPointer, Parsed, Address, Prefix, PrefixLength);
}

// The groups of an IPv6 address read so far, where "::" stands, and the prefix length.
template <typename Char>
struct Ipv6Text {
  // Whether the address goes on after a step, ends there, or is malformed.
  enum class Step { Proceed, Again, Stop, Invalid };

  const Char* Cursor;
  UINT8 Bytes[kIpv6Bytes] = {};
  UINTN Filled = 0;
  UINTN CompressStart = kNoCompression;
  UINTN Prefix = kNoPrefixLength;
  bool ExpectPrefix = false;

  // The second colon of "::", or both at the start. Proceed: a group follows it.
  Step TakeCompression() {
    if (*Cursor != ':' || ExpectPrefix || CompressStart != kNoCompression || Filled >= kIpv6Bytes) {
      return Step::Invalid;
    }
    if (Filled == 0) {
      if (Cursor[1] != ':') return Step::Invalid;
      ++Cursor;
    }
    ++Cursor;
    CompressStart = Filled;
    if (IsHexDigit(*Cursor)) return Step::Proceed;
    if (*Cursor != '/') return Step::Stop;
    ExpectPrefix = true;
    ++Cursor;
    return Step::Again;
  }

  bool TakePrefix() {
    UINTN Value = 0;
    const Char* End = Cursor;
    if (ParseDecimal(Cursor, &End, &Value) != EFI_SUCCESS || End == Cursor ||
        Value > kMaxIpv6Prefix) {
      return false;
    }
    Prefix = Value;
    Cursor = End;
    return true;
  }

  // A group of at most four hexadecimal digits, and the separator after it.
  Step TakeGroup() {
    UINT64 Group = 0;
    const Char* End = Cursor;
    if (ParseHex(Cursor, &End, &Group) != EFI_SUCCESS ||
        static_cast<UINTN>(End - Cursor) > kMaxGroupCharacters) {
      return Step::Invalid;
    }
    ASSERT_TEXT(Filled + 1 < kIpv6Bytes,
                "AddressIndex + 1 < (sizeof (Address->Addr) / sizeof ((Address->Addr)[0]))");
    Bytes[Filled++] = static_cast<UINT8>(Group >> 8);
    Bytes[Filled++] = static_cast<UINT8>(Group);
    Cursor = End;
    if (*Cursor == '/') {
      ExpectPrefix = true;
      ++Cursor;
      return Step::Again;
    }
    if (*Cursor == ':' && Filled != kIpv6Bytes) {
      ++Cursor;
      return Step::Again;
    }
    return Step::Stop;
  }

  // Eight groups, or fewer and "::" to stand for the rest.
  bool IsComplete() const {
    return CompressStart == kNoCompression ? Filled == kIpv6Bytes : Filled < kIpv6Bytes;
  }

  EFI_IPv6_ADDRESS Expanded() const {
    EFI_IPv6_ADDRESS Parsed{};
    const UINTN Start = CompressStart == kNoCompression ? kIpv6Bytes : CompressStart;
    CopyMem(Parsed.Addr, Bytes, Start);
    CopyMem(Parsed.Addr + kIpv6Bytes - (Filled - Start), Bytes + Start, Filled - Start);
    return Parsed;
  }
};

template <typename Char>
EFI_STATUS ToIpv6(const Char* String, const Char** EndPointer, EFI_IPv6_ADDRESS* Address,
                  UINT8* PrefixLength) {
  RETURN_IF_ERROR(CheckArguments(String, Address));
  using Step = typename Ipv6Text<Char>::Step;
  Ipv6Text<Char> Text{.Cursor = String};
  for (;;) {
    if (!IsHexDigit(*Text.Cursor)) {
      const Step Taken = Text.TakeCompression();
      if (Taken == Step::Invalid) return EFI_INVALID_PARAMETER;
      if (Taken == Step::Stop) break;
      if (Taken == Step::Again) continue;
    }
    if (Text.ExpectPrefix) {
      if (!Text.TakePrefix()) return EFI_INVALID_PARAMETER;
      break;
    }
    const Step Taken = Text.TakeGroup();
    if (Taken == Step::Invalid) return EFI_INVALID_PARAMETER;
    if (Taken == Step::Stop) break;
  }
  if (!Text.IsComplete()) return EFI_INVALID_PARAMETER;
  return Finish(Text.Cursor, EndPointer, Text.Expanded(), Address, Text.Prefix, PrefixLength);
}

}  // namespace

EFI_STATUS StrToIpv4Address(const CHAR16* String, const CHAR16** EndPointer,
                            EFI_IPv4_ADDRESS* Address, UINT8* PrefixLength) {
  return ToIpv4(String, EndPointer, Address, PrefixLength);
}
EFI_STATUS AsciiStrToIpv4Address(const CHAR8* String, const CHAR8** EndPointer,
                                 EFI_IPv4_ADDRESS* Address, UINT8* PrefixLength) {
  return ToIpv4(String, EndPointer, Address, PrefixLength);
}
EFI_STATUS StrToIpv6Address(const CHAR16* String, const CHAR16** EndPointer,
                            EFI_IPv6_ADDRESS* Address, UINT8* PrefixLength) {
  return ToIpv6(String, EndPointer, Address, PrefixLength);
}
EFI_STATUS AsciiStrToIpv6Address(const CHAR8* String, const CHAR8** EndPointer,
                                 EFI_IPv6_ADDRESS* Address, UINT8* PrefixLength) {
  return ToIpv6(String, EndPointer, Address, PrefixLength);
}
