// The per-attempt keyword fields: each value is checked first, so that a refused one changes
// nothing, then stored and written.
#include <Library/MemoryLib.h>
#include <Library/PrintLib.h>
#include <Library/StringLib.h>

#include "IScsiConfig.h"
#include "IScsiConfigEdit.h"
#include "IScsiConfigFields.h"
#include "IScsiDriver.h"
#include "IScsiInitiatorName.h"

namespace {

using Kind = IScsiFieldKind;

EFI_STATUS Refuse(const CHAR16* Message) {
  IScsiPopUp(Message);
  return EFI_INVALID_PARAMETER;
}

constexpr CHAR16 kDhcpRule[] = u"Invalid Configuration, Check value of IpMode or Enable DHCP!";
constexpr CHAR16 kTargetRule[] =
    u"Invalid Configuration, Check value of IpMode or Target Via DHCP!";
constexpr CHAR16 kAuthRule[] = u"Invalid Configuration, Check value of AuthenticationType!";
constexpr CHAR16 kChapTypeRule[] =
    u"Invalid Configuration, Check value of AuthenticationType or Chap Type!";

struct Keyword {
  ISCSI_ATTEMPT_RECORD& Attempt;
  const IScsiAttemptFields& Fields;
  bool Enabled() const { return Attempt.SessionConfigData.Enabled != kIScsiDisabled; }
  bool TargetOpen() const {
    const ISCSI_SESSION_SETTINGS& S = Attempt.SessionConfigData;
    return S.IpMode <= kIScsiIpMode6 && S.TargetInfoViaDhcp == 0;
  }
};

EFI_STATUS SetBootEnable(const Keyword& K) {
  const UINT8 Value = *K.Fields.Enabled;
  if (Value > kIScsiEnabledForMpio) return EFI_INVALID_PARAMETER;
  if (Value != kIScsiDisabled) {
    const ISCSI_ATTEMPT_RECORD* Other = IScsiFindAttemptOnSameNic(K.Attempt, Value);
    if (Other != nullptr) {
      CHAR16 Mine[13], Theirs[13], Text[128];
      IScsiWiden(K.Attempt.AttemptName, sizeof(K.Attempt.AttemptName), Mine, 13);
      IScsiWiden(Other->AttemptName, sizeof(Other->AttemptName), Theirs, 13);
      UnicodeFormatFromAscii(Text, "Warning! \"%s\" uses same NIC as Attempt \"%s\".", Mine,
                             Theirs);
      IScsiPopUp(Text);
    }
  }
  RETURN_IF_ERROR(IScsiCountEnabledChange(K.Attempt.SessionConfigData.Enabled, Value));
  K.Attempt.SessionConfigData.Enabled = Value;
  return EFI_SUCCESS;
}

EFI_STATUS SetNumber(const Keyword& K, Kind Field) {
  ISCSI_SESSION_SETTINGS& S = K.Attempt.SessionConfigData;
  UINT16 Wide = 0;
  switch (Field) {
    case Kind::BootEnable:
      return SetBootEnable(K);
    case Kind::IpMode:
      if (*K.Fields.IpMode > kIScsiIpModeAutoconfig) return EFI_INVALID_PARAMETER;
      S.IpMode = *K.Fields.IpMode;
      if (S.IpMode <= kIScsiIpMode6) K.Attempt.AutoConfigFamily = kIScsiFamilyNone;
      return EFI_SUCCESS;
    case Kind::Retry:
      if (*K.Fields.RetryCount > 16) {
        return Refuse(u"The minimum value is 0 and the maximum is 16. 0 means no retry.");
      }
      S.ConnectRetryCount = *K.Fields.RetryCount;
      return EFI_SUCCESS;
    case Kind::Timeout:
      CopyMem(&Wide, K.Fields.Timeout, sizeof(Wide));
      if (Wide < 100 || Wide > 20000) {
        return Refuse(u"The minimum value is 100 milliseconds and the maximum is 20 seconds.");
      }
      S.ConnectTimeout = Wide;
      return EFI_SUCCESS;
    case Kind::InitiatorDhcp:
      if (*K.Fields.InitiatorDhcp > 1) return EFI_INVALID_PARAMETER;
      S.InitiatorInfoViaDhcp = *K.Fields.InitiatorDhcp;
      return EFI_SUCCESS;
    case Kind::TargetDhcp:
      if (*K.Fields.TargetDhcp > 1) return EFI_INVALID_PARAMETER;
      if (S.IpMode > kIScsiIpMode6 || S.InitiatorInfoViaDhcp == 0) return Refuse(kDhcpRule);
      S.TargetInfoViaDhcp = *K.Fields.TargetDhcp;
      return EFI_SUCCESS;
    case Kind::TargetPort:
      if (!K.TargetOpen()) return Refuse(kTargetRule);
      CopyMem(&Wide, K.Fields.TargetPort, sizeof(Wide));
      S.TargetPort = Wide == 0 ? kIScsiDefaultPort : Wide;
      return EFI_SUCCESS;
    case Kind::AuthType:
      if (*K.Fields.AuthType > kIScsiAuthChap) return EFI_INVALID_PARAMETER;
      K.Attempt.AuthenticationType = *K.Fields.AuthType;
      return EFI_SUCCESS;
    case Kind::ChapType:
      if (*K.Fields.ChapType > kIScsiChapMutual) return EFI_INVALID_PARAMETER;
      if (K.Attempt.AuthenticationType == kIScsiAuthChap) {
        K.Attempt.AuthConfig.CHAPType = *K.Fields.ChapType;
      }
      return EFI_SUCCESS;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS SetAddress(const Keyword& K, Kind Field) {
  const ISCSI_SESSION_SETTINGS& S = K.Attempt.SessionConfigData;
  if (S.IpMode != kIScsiIpMode4 || S.InitiatorInfoViaDhcp != 0) return Refuse(kDhcpRule);
  const IScsiAddressKind Address = Field == Kind::LocalIp      ? IScsiAddressKind::Local
                                   : Field == Kind::SubnetMask ? IScsiAddressKind::Mask
                                                               : IScsiAddressKind::Gateway;
  const CHAR16* Text = Field == Kind::LocalIp      ? K.Fields.LocalIp
                       : Field == Kind::SubnetMask ? K.Fields.SubnetMask
                                                   : K.Fields.Gateway;
  EFI_IPv4_ADDRESS Parsed{};
  RETURN_IF_ERROR(IScsiCheckAddress(Address, Text, K.Attempt, Parsed));
  IScsiStoreAddress(Address, Parsed, K.Attempt);
  return EFI_SUCCESS;
}

EFI_STATUS SetTargetText(const Keyword& K, Kind Field) {
  if (!K.TargetOpen()) return Refuse(kTargetRule);
  ISCSI_SESSION_SETTINGS& S = K.Attempt.SessionConfigData;
  if (Field == Kind::TargetIp) {
    IScsiStoreTarget(K.Fields.TargetIp, 40, S.IpMode, K.Attempt);
    return EFI_SUCCESS;
  }
  if (Field == Kind::BootLun) {
    CHAR8 Lun[21];
    IScsiNarrow(K.Fields.BootLun, 21, Lun, sizeof(Lun));
    if (EFI_ERROR(IScsiTextToLun(Lun, S.BootLun))) {
      return Refuse(
          u"Invalid LUN string, Examples are: 4752-3A4F-6b7e-2F99, 6734-9-156f-127, 4186-9!");
    }
    return EFI_SUCCESS;
  }
  CHAR8 Name[kIScsiNameSize];
  IScsiNarrow(K.Fields.TargetName, kIScsiNameSize, Name, sizeof(Name));
  if (EFI_ERROR(IScsiCheckIqnName(Name, AsciiStrLen(Name)))) {
    return Refuse(u"Invalid iSCSI Name!");
  }
  if (K.Enabled() && Name[0] == 0) return Refuse(u"iSCSI target name is NULL!");
  CopyMem(S.TargetName, Name, sizeof(Name));
  return EFI_SUCCESS;
}

struct ChapRule {
  CHAR8* Stored;
  UINTN Size;
  const CHAR16* Text;
  bool Secret;
  bool Reverse;
  const CHAR16* Message;
};

ChapRule ChapRuleOf(const Keyword& K, Kind Field) {
  ISCSI_CHAP_SETTINGS& C = K.Attempt.AuthConfig;
  switch (Field) {
    case Kind::ChapName:
      return {C.CHAPName, sizeof(C.CHAPName),      K.Fields.ChapName, false,
              false,      u"CHAP Name is invalid!"};
    case Kind::ChapSecret:
      return {C.CHAPSecret,
              sizeof(C.CHAPSecret),
              K.Fields.ChapSecret,
              true,
              false,
              u"The Chap Secret minimum length is 12 bytes and the maximum length is 16 bytes."};
    case Kind::ReverseChapName:
      return {C.ReverseCHAPName,
              sizeof(C.ReverseCHAPName),
              K.Fields.ReverseChapName,
              false,
              true,
              u"Reverse CHAP Name is invalid!"};
    default:
      return {C.ReverseCHAPSecret,
              sizeof(C.ReverseCHAPSecret),
              K.Fields.ReverseChapSecret,
              true,
              true,
              u"The Reverse CHAP Secret minimum length is 12 bytes and the maximum length is 16 "
              u"bytes."};
  }
}

EFI_STATUS SetChap(const Keyword& K, Kind Field) {
  const ChapRule Rule = ChapRuleOf(K, Field);
  const bool Chap = K.Attempt.AuthenticationType == kIScsiAuthChap;
  if (!Chap) return Refuse(Rule.Reverse ? kChapTypeRule : kAuthRule);
  if (Rule.Reverse && K.Attempt.AuthConfig.CHAPType != kIScsiChapMutual) {
    return Refuse(kChapTypeRule);
  }
  if (Rule.Secret && IScsiIsHiddenSecret(Rule.Text)) return EFI_SUCCESS;
  const UINTN Length = StrnLenS(Rule.Text, Rule.Size);
  const bool Refused =
      Rule.Secret ? (Length < kIScsiChapSecretMinLength || Length >= Rule.Size) : Length == 0;
  if (K.Enabled() && Refused) return Refuse(Rule.Message);
  IScsiNarrow(Rule.Text, Rule.Size, Rule.Stored, Rule.Size);
  return EFI_SUCCESS;
}

EFI_STATUS SetField(const Keyword& K, Kind Field) {
  switch (Field) {
    case Kind::Isid:
      return IScsiParseIsid(K.Attempt.SessionConfigData.Isid, K.Fields.Isid);
    case Kind::LocalIp:
    case Kind::SubnetMask:
    case Kind::Gateway:
      return SetAddress(K, Field);
    case Kind::TargetName:
    case Kind::TargetIp:
    case Kind::BootLun:
      return SetTargetText(K, Field);
    case Kind::ChapName:
    case Kind::ChapSecret:
    case Kind::ReverseChapName:
    case Kind::ReverseChapSecret:
      return SetChap(K, Field);
    default:
      return SetNumber(K, Field);
  }
}

}  // namespace

EFI_STATUS IScsiRouteKeywords(ISCSI_CONFIG_IFR_NVDATA& Data, UINTN Offset) {
  Kind Field = Kind::Name;
  UINT8 Number = 0;
  if (!IScsiFieldAt(Offset, Field, Number) || Field == Kind::Name) return EFI_SUCCESS;
  ISCSI_ATTEMPT_RECORD* Attempt = IScsiFindAttemptByIndex(Number);
  if (Attempt == nullptr) return EFI_INVALID_PARAMETER;
  const IScsiAttemptFields Fields = IScsiKeywordFields(Data, Number);
  RETURN_IF_ERROR(SetField({*Attempt, Fields}, Field));
  RETURN_IF_ERROR(IScsiWriteAttempt(*Attempt));
  return IScsiRefreshAttemptList();
}
