// Text forms of addresses, LUNs and ISIDs as the form shows them, and the parsers of what the user
// or a keyword enters.
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/PrintLib.h>
#include <Library/StringLib.h>

#include "IScsiConfig.h"
#include "IScsiDriver.h"

namespace {

constexpr CHAR16 kHexDigits[] = u"0123456789ABCDEF";
constexpr CHAR16 kListPrefix[] = u"attempt:";
constexpr UINTN kListPrefixLength = 8;

// Appends to Text without passing its end; the text stays terminated.
struct TextWriter {
  void Start() {
    if (Length != 0) Text[0] = 0;
  }
  void Put(CHAR16 Char) {
    if (Used + 1 < Length) Text[Used++] = Char;
    Text[Used] = 0;
  }
  void Hex(UINTN Value, bool Lower) {
    CHAR16 Digits[8];
    UINTN Count = 0;
    do {
      const CHAR16 Digit = kHexDigits[Value & 0xF];
      Digits[Count++] = (Lower && Digit >= u'A') ? static_cast<CHAR16>(Digit + 0x20) : Digit;
      Value >>= 4;
    } while (Value != 0 && Count < 8);
    while (Count != 0) Put(Digits[--Count]);
  }
  CHAR16* Text;
  UINTN Length;
  UINTN Used = 0;
};

void Ip6ToText(const EFI_IPv6_ADDRESS& Address, TextWriter& Out) {
  bool Compressed = false, InRun = false;
  for (UINTN Group = 0; Group < 8; ++Group) {
    const UINT8 High = Address.Addr[2 * Group], Low = Address.Addr[2 * Group + 1];
    if (High == 0 && Low == 0 && !Compressed) {
      if (!InRun) {
        if (Group == 0) Out.Put(u':');
        Out.Put(u':');
      }
      InRun = true;
      continue;
    }
    if (InRun) Compressed = true;
    InRun = false;
    if (High == 0) {
      Out.Hex(Low, true);
    } else {
      Out.Hex(High, true);
      if (Low < 0x10) Out.Put(u'0');
      Out.Hex(Low, true);
    }
    if (Group != 7) Out.Put(u':');
  }
}

bool TakenBefore(const UINT8* Numbers, UINTN Count, UINT8 Number) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Numbers[Index] == Number) return true;
  }
  return false;
}

}  // namespace

void IScsiIpToText(const EFI_IP_ADDRESS& Address, bool Ipv6, CHAR16* Text, UINTN TextLength) {
  TextWriter Out{Text, TextLength};
  Out.Start();
  if (Ipv6) {
    Ip6ToText(Address.v6, Out);
    return;
  }
  CHAR16 Four[16];
  const UINT8* Bytes = Address.v4.Addr;
  UnicodeFormatFromAscii(Four, "%d.%d.%d.%d", UINTN{Bytes[0]}, UINTN{Bytes[1]}, UINTN{Bytes[2]},
                         UINTN{Bytes[3]});
  for (const CHAR16* At = Four; *At != 0; ++At) Out.Put(*At);
}

void IScsiMacToText(CHAR16* Text, UINTN TextLength, UINT16 VlanId, UINT32 Length,
                    const UINT8* Bytes) {
  TextWriter Out{Text, TextLength};
  Out.Start();
  for (UINT32 Index = 0; Index < Length; ++Index) {
    if (Index != 0) Out.Put(u':');
    Out.Put(kHexDigits[Bytes[Index] >> 4]);
    Out.Put(kHexDigits[Bytes[Index] & 0xF]);
  }
  if (VlanId == 0) return;
  CHAR16 Vlan[8];
  UnicodeFormatFromAscii(Vlan, "\\%04x", UINTN{VlanId});
  for (const CHAR16* At = Vlan; *At != 0; ++At) Out.Put(*At);
}

void IScsiIsidToText(CHAR16 (&Text)[13], const UINT8* Isid) {
  for (UINTN Index = 0; Index < kIScsiIsidSize; ++Index) {
    Text[2 * Index] = kHexDigits[Isid[Index] >> 4];
    Text[2 * Index + 1] = kHexDigits[Isid[Index] & 0xF];
  }
  Text[12] = 0;
}

void IScsiLunToText(const UINT8* Lun, CHAR16 (&Text)[21]) {
  TextWriter Out{Text, 21};
  Out.Start();
  UINTN Groups = 4;
  while (Groups > 1 && Lun[2 * (Groups - 1)] == 0 && Lun[2 * (Groups - 1) + 1] == 0) --Groups;
  for (UINTN Group = 0; Group < Groups; ++Group) {
    if (Group != 0) Out.Put(u'-');
    Out.Hex((UINTN{Lun[2 * Group]} << 8) | Lun[2 * Group + 1], false);
  }
}

EFI_STATUS IScsiParseIsid(UINT8* Isid, const CHAR16* Text) {
  const UINTN Length = StrnLenS(Text, 14);
  bool Hex = Length == 6 || Length == 12;
  for (UINTN Index = Length - 6; Hex && Index < Length; ++Index) {
    Hex = IsHexDigitChar16(Text[Index]);
  }
  if (!Hex) {
    IScsiPopUp(
        u"Error! Only last 3 bytes are configurable, please input 6 hex numbers for last 3 bytes "
        u"only or 12 hex numbers for full SSID!\n");
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16* Digits = Text + Length - 6;
  UINT8 Bytes[3];
  for (UINTN Index = 0; Index < 3; ++Index) {
    Bytes[Index] = static_cast<UINT8>((HexCharToValue(Digits[2 * Index]) << 4) |
                                      HexCharToValue(Digits[2 * Index + 1]));
  }
  CopyMem(Isid + 3, Bytes, sizeof(Bytes));
  return EFI_SUCCESS;
}

EFI_STATUS IScsiParseAttemptList(const CHAR16* Text, IScsiListMode Mode, UINT8* Numbers) {
  if (Text == nullptr || *Text == 0) return EFI_INVALID_PARAMETER;
  UINT8 Parsed[kIScsiMaxAttempts] = {};
  UINTN Count = 0;
  while (*Text != 0) {
    if (Count == kIScsiMaxAttempts || StrnCompare(Text, kListPrefix, kListPrefixLength) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    Text += kListPrefixLength;
    if (!IsDecimalDigit(*Text)) return EFI_INVALID_PARAMETER;
    const UINT8 Number = static_cast<UINT8>(*Text++ - u'0');
    const bool Loaded = IScsiFindAttemptByIndex(Number) != nullptr;
    if (Number == 0 || Number > kIScsiMaxAttempts || TakenBefore(Parsed, Count, Number) ||
        Loaded != (Mode == IScsiListMode::Existing)) {
      return EFI_INVALID_PARAMETER;
    }
    Parsed[Count++] = Number;
    if (*Text != 0) ++Text;  // The separator.
  }
  CopyMem(Numbers, Parsed, sizeof(Parsed));
  return EFI_SUCCESS;
}

bool IScsiTargetIpIsUsable(UINT8 IpMode, const EFI_IP_ADDRESS& Address) {
  if (IpMode == kIScsiIpMode4) {
    UINT32 Value;
    CopyMem(&Value, Address.v4.Addr, sizeof(Value));
    return Value != 0 && Value != 0xFFFFFFFF;
  }
  if (IpMode == kIScsiIpMode6) {
    const UINT8* Bytes = Address.v6.Addr;
    if (Bytes[0] == 0xFF) return false;
    for (UINTN Index = 0; Index < 15; ++Index) {
      if (Bytes[Index] != 0) return true;
    }
    return Bytes[15] >= 2;
  }
  WriteDebugMessage(DEBUG_ERROR, "IpMode %d is invalid when configuring the iSCSI target IP!\n",
                    UINTN{IpMode});
  return false;
}
