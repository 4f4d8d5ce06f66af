// Dotted-decimal text.
#include "Ip4Text.h"

#include <bit>

#include <Library/PrintLib.h>

// Converts IPv4 addresses between their four octets and dotted-decimal text, and turns a mask into
// a prefix length. One scanner reads a single address and reports where it stopped: the
// single-address parser insists on the terminator there, while the list parser goes on from that
// place. Both parse into a local and hand the result over only once the whole text has passed.
void Ip4AddressToText(const EFI_IPv4_ADDRESS& Address, CHAR16 (&Text)[kIp4AddressTextLength]) {
  UnicodeFormatFromAscii(Text, "%d.%d.%d.%d", Address.Addr[0], Address.Addr[1], Address.Addr[2],
                         Address.Addr[3]);
}

namespace {

// Reads one address that ends at a space or the terminator; End is set past it.
bool ReadAddress(const CHAR16* Text, EFI_IPv4_ADDRESS& Address, const CHAR16*& End) {
  UINTN Octet = 0;
  UINT32 Value = 0;
  const CHAR16* At = Text;
  for (;; ++At) {
    const CHAR16 Char = *At;
    if (Char >= u'0' && Char <= u'9') {
      Value = Value * 10 + (Char - u'0');
      // Tested at every digit, so Value stays small and cannot wrap however many digits follow.
      if (Value > 255) return false;
      continue;
    }
    if (Char == u'.') {
      if (Octet == 3) {
        // The one "." tolerated after the fourth octet.
        Address.Addr[Octet++] = static_cast<UINT8>(Value);
        ++At;
        if (*At != 0 && *At != u' ') return false;
        End = At;
        return true;
      }
      if (Octet > 3) return false;
      Address.Addr[Octet++] = static_cast<UINT8>(Value);
      Value = 0;
      continue;
    }
    if (Char != 0 && Char != u' ') return false;
    if (Octet != 3) return false;
    Address.Addr[3] = static_cast<UINT8>(Value);
    End = At;
    return true;
  }
}

}  // namespace

EFI_STATUS Ip4TextToAddress(const CHAR16* Text, EFI_IPv4_ADDRESS& Address) {
  EFI_IPv4_ADDRESS Parsed{};
  const CHAR16* End = nullptr;
  if (Text == nullptr || !ReadAddress(Text, Parsed, End) || *End != 0) {
    return EFI_INVALID_PARAMETER;
  }
  Address = Parsed;
  return EFI_SUCCESS;
}

EFI_STATUS Ip4TextToAddressList(const CHAR16* Text, PoolVector<EFI_IPv4_ADDRESS>& List) {
  List = {};
  PoolVector<EFI_IPv4_ADDRESS> Parsed;
  for (const CHAR16* At = Text; At != nullptr && *At != 0;) {
    if (*At == u' ') {
      ++At;
      continue;
    }
    EFI_IPv4_ADDRESS Address{};
    const CHAR16* End = nullptr;
    if (!ReadAddress(At, Address, End)) return EFI_INVALID_PARAMETER;
    RETURN_IF_ERROR(Parsed.Append(Address));
    At = End;
  }
  List = std::move(Parsed);
  return EFI_SUCCESS;
}

UINTN Ip4FormMaskLength(const EFI_IPv4_ADDRESS& Mask) {
  const UINT32 HostOrder = UINT32{Mask.Addr[0]} << 24 | UINT32{Mask.Addr[1]} << 16 |
                           UINT32{Mask.Addr[2]} << 8 | Mask.Addr[3];
  const UINT32 Rest = ~HostOrder;
  if ((Rest & (Rest + 1)) != 0) return 0;
  return 32 - static_cast<UINTN>(std::popcount(Rest));
}
