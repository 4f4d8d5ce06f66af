// Narrowing, address checks and help texts for the page and the keywords.
#include "IScsiConfigEdit.h"

#include <Library/ConvertLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryLib.h>
#include <Library/NetLib.h>
#include <Library/PrintLib.h>
#include <Library/StringLib.h>

#include "IScsiAttemptStore.h"
#include "IScsiDriver.h"
#include "IScsiLogin.h"

namespace {

constexpr UINTN kAddressTextSize = 16;

UINT32 HostOrder(const EFI_IPv4_ADDRESS& Address) {
  return (UINT32{Address.Addr[0]} << 24) | (UINT32{Address.Addr[1]} << 16) |
         (UINT32{Address.Addr[2]} << 8) | Address.Addr[3];
}

bool ParseIpv4(const CHAR16* Text, EFI_IPv4_ADDRESS& Address) {
  CHAR8 Narrow[kAddressTextSize];
  IScsiNarrow(Text, kAddressTextSize, Narrow, sizeof(Narrow));
  const CHAR8* End = nullptr;
  return !EFI_ERROR(AsciiStrToIpv4Address(Narrow, &End, &Address)) && End != nullptr && *End == 0;
}

const CHAR16* ModeText(UINT8 Enabled) {
  if (Enabled == kIScsiEnabled) return u"Enabled";
  return Enabled == kIScsiEnabledForMpio ? u"Enabled for MPIO" : u"Disabled";
}

const CHAR16* IpModeText(UINT8 IpMode) {
  if (IpMode == kIScsiIpMode6) return u"IP6";
  return IpMode == kIScsiIpModeAutoconfig ? u"Autoconfigure" : u"IP4";
}

}  // namespace

void IScsiNarrow(const CHAR16* Source, UINTN SourceLength, CHAR8* Target, UINTN TargetSize) {
  UINTN Index = 0;
  for (; Index + 1 < TargetSize && Index < SourceLength && Source[Index] != 0; ++Index) {
    Target[Index] = Source[Index] < 0x80 ? static_cast<CHAR8>(Source[Index]) : '?';
  }
  Target[Index] = 0;
}

void IScsiWiden(const CHAR8* Source, UINTN SourceSize, CHAR16* Target, UINTN TargetLength) {
  UINTN Index = 0;
  for (; Index + 1 < TargetLength && Index < SourceSize && Source[Index] != 0; ++Index) {
    Target[Index] = static_cast<UINT8>(Source[Index]);
  }
  Target[Index] = 0;
}

EFI_STATUS IScsiCheckAddress(IScsiAddressKind Kind, const CHAR16* Text,
                             const ISCSI_ATTEMPT_RECORD& Attempt, EFI_IPv4_ADDRESS& Address) {
  const EFI_IPv4_ADDRESS& Mask = Attempt.SessionConfigData.SubnetMask;
  const bool Parsed = ParseIpv4(Text, Address);
  const UINT32 Value = HostOrder(Address);
  switch (Kind) {
    case IScsiAddressKind::Local:
      if (Parsed && (Mask.Addr[0] == 0 || NetIp4IsUnicastAddress(Value, HostOrder(Mask)))) {
        return EFI_SUCCESS;
      }
      IScsiPopUp(u"Invalid IP address!");
      return EFI_INVALID_PARAMETER;
    case IScsiAddressKind::Mask:
      if (Parsed && (Value == 0 || IScsiPrefixLengthOfMask(Address) != 0)) return EFI_SUCCESS;
      IScsiPopUp(u"Invalid Subnet Mask!");
      return EFI_INVALID_PARAMETER;
    case IScsiAddressKind::Gateway:
      if (Parsed &&
          (Value == 0 || Mask.Addr[0] == 0 || NetIp4IsUnicastAddress(Value, HostOrder(Mask)))) {
        return EFI_SUCCESS;
      }
      IScsiPopUp(u"Invalid Gateway!");
      return EFI_INVALID_PARAMETER;
  }
  return EFI_INVALID_PARAMETER;
}

void IScsiStoreAddress(IScsiAddressKind Kind, const EFI_IPv4_ADDRESS& Address,
                       ISCSI_ATTEMPT_RECORD& Attempt) {
  ISCSI_SESSION_SETTINGS& Session = Attempt.SessionConfigData;
  if (Kind == IScsiAddressKind::Local) CopyMem(&Session.LocalIp.v4, &Address, sizeof(Address));
  if (Kind == IScsiAddressKind::Mask) CopyMem(&Session.SubnetMask, &Address, sizeof(Address));
  if (Kind == IScsiAddressKind::Gateway) CopyMem(&Session.Gateway.v4, &Address, sizeof(Address));
}

void IScsiStoreTarget(const CHAR16* Text, UINTN Length, UINT8 IpMode,
                      ISCSI_ATTEMPT_RECORD& Attempt) {
  ISCSI_SESSION_SETTINGS& Session = Attempt.SessionConfigData;
  CHAR8 Narrow[kIScsiHostNameSize];
  IScsiNarrow(Text, Length, Narrow, sizeof(Narrow));
  EFI_IP_ADDRESS Address{};
  if (!EFI_ERROR(IScsiParseIpText(Narrow, IpMode, &Address)) &&
      IScsiTargetIpIsUsable(IpMode, Address)) {
    Session.TargetIsUrl = 0;
    CopyMem(&Session.TargetIp, &Address, sizeof(Address));
    return;
  }
  Session.TargetIsUrl = 1;
  ZeroMem(&Session.TargetIp, sizeof(Session.TargetIp));
  ZeroMem(Session.TargetUrl, sizeof(Session.TargetUrl));
  CopyMem(Session.TargetUrl, Narrow, AsciiStrLen(Narrow));
}

bool IScsiIsHiddenSecret(const CHAR16* Text) {
  return StrnCompare(Text, kIScsiHiddenSecret, kIScsiChapSecretSize) == 0;
}

EFI_STRING_ID IScsiStoreAttemptHelp(ISCSI_ATTEMPT_RECORD& Attempt, const ISCSI_NIC_RECORD& Nic,
                                    UINT8 Enabled, bool Long, EFI_STRING_ID Id) {
  CHAR16 Mac[kIScsiKeywordTextLength];
  IScsiWiden(Attempt.MacString, sizeof(Attempt.MacString), Mac, kIScsiKeywordTextLength);
  CHAR16 Help[256];
  if (Long) {
    UnicodeFormatFromAscii(
        Help, "MAC: %s, PFA: Bus %d | Dev %d | Func %d, iSCSI mode: %s, IP version: %s", Mac,
        Nic.BusNumber, Nic.DeviceNumber, Nic.FunctionNumber, ModeText(Enabled),
        IpModeText(Attempt.SessionConfigData.IpMode));
  } else {
    UnicodeFormatFromAscii(Help, "MAC: %s, PFA: Bus %d | Dev %d | Func %d", Mac, Nic.BusNumber,
                           Nic.DeviceNumber, Nic.FunctionNumber);
  }
  return HiiStoreString(mCallbackInfo->HiiHandle, Id, Help);
}
