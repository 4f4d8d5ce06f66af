// Where each field of an attempt lies in the varstore.
#include "IScsiConfigFields.h"

#include <cstddef>

#include "IScsiConfig.h"

namespace {

using Data = ISCSI_CONFIG_IFR_NVDATA;
using Texts = ISCSI_KEYWORD_TEXTS;
constexpr UINT16 kBlocks = offsetof(Data, Keywords);

struct FieldLayout {
  UINT16 First;   // Offset for attempt 1.
  UINT16 Stride;  // From one attempt to the next.
  UINT8 Width;
};

constexpr UINT16 InBlock(UINTN Offset) { return static_cast<UINT16>(kBlocks + Offset); }

// In the order of IScsiFieldKind.
constexpr FieldLayout kLayouts[kIScsiFieldKinds] = {
    {offsetof(Data, iSCSIAttemptName), 24, 0},
    {offsetof(Data, iSCSIBootEnable), 1, 1},
    {offsetof(Data, iSCSIIpAddressType), 1, 1},
    {offsetof(Data, iSCSIConnectRetry), 1, 1},
    {offsetof(Data, iSCSIConnectTimeout), 2, 2},
    {InBlock(offsetof(Texts, iSCSIISID)), sizeof(Texts), 0},
    {offsetof(Data, iSCSIInitiatorInfoViaDHCP), 1, 1},
    {InBlock(offsetof(Texts, iSCSIInitiatorIpAddress)), sizeof(Texts), 0},
    {InBlock(offsetof(Texts, iSCSIInitiatorNetmask)), sizeof(Texts), 0},
    {InBlock(offsetof(Texts, iSCSIInitiatorGateway)), sizeof(Texts), 0},
    {offsetof(Data, iSCSITargetInfoViaDHCP), 1, 1},
    {offsetof(Data, iSCSITargetTcpPort), 2, 2},
    {InBlock(offsetof(Texts, iSCSITargetName)), sizeof(Texts), 0},
    {InBlock(offsetof(Texts, iSCSITargetIpAddress)), sizeof(Texts), 0},
    {InBlock(offsetof(Texts, iSCSILUN)), sizeof(Texts), 0},
    {offsetof(Data, iSCSIAuthenticationMethod), 1, 1},
    {offsetof(Data, iSCSIChapType), 1, 1},
    {InBlock(offsetof(Texts, iSCSIChapUsername)), sizeof(Texts), 0},
    {InBlock(offsetof(Texts, iSCSIChapSecret)), sizeof(Texts), 0},
    {InBlock(offsetof(Texts, iSCSIReverseChapUsername)), sizeof(Texts), 0},
    {InBlock(offsetof(Texts, iSCSIReverseChapSecret)), sizeof(Texts), 0},
};

}  // namespace

IScsiAttemptFields IScsiPageFields(Data& D) {
  return {D.AttemptName,
          &D.Enabled,
          &D.IpMode,
          &D.ConnectRetryCount,
          &D.ConnectTimeout,
          D.IsidText,
          &D.InitiatorInfoFromDhcp,
          D.LocalIp,
          D.SubnetMask,
          D.Gateway,
          &D.TargetInfoFromDhcp,
          &D.TargetPort,
          D.TargetName,
          D.TargetIp,
          D.BootLun,
          &D.AuthenticationType,
          &D.CHAPType,
          D.CHAPName,
          D.CHAPSecret,
          D.ReverseCHAPName,
          D.ReverseCHAPSecret};
}

IScsiAttemptFields IScsiKeywordFields(Data& D, UINT8 Number) {
  const UINTN I = Number - 1U;
  Texts& T = D.Keywords[I];
  return {D.iSCSIAttemptName[I],
          &D.iSCSIBootEnable[I],
          &D.iSCSIIpAddressType[I],
          &D.iSCSIConnectRetry[I],
          &D.iSCSIConnectTimeout[I],
          T.iSCSIISID,
          &D.iSCSIInitiatorInfoViaDHCP[I],
          T.iSCSIInitiatorIpAddress,
          T.iSCSIInitiatorNetmask,
          T.iSCSIInitiatorGateway,
          &D.iSCSITargetInfoViaDHCP[I],
          &D.iSCSITargetTcpPort[I],
          T.iSCSITargetName,
          T.iSCSITargetIpAddress,
          T.iSCSILUN,
          &D.iSCSIAuthenticationMethod[I],
          &D.iSCSIChapType[I],
          T.iSCSIChapUsername,
          T.iSCSIChapSecret,
          T.iSCSIReverseChapUsername,
          T.iSCSIReverseChapSecret};
}

IScsiFieldPlace IScsiFieldPlaceOf(IScsiFieldKind Kind, UINT8 Number) {
  const FieldLayout& Layout = kLayouts[static_cast<UINTN>(Kind)];
  return {static_cast<UINT16>(IScsiQuestion::KeywordBase + Layout.First + Number - 1),
          static_cast<UINT16>(Layout.First + Layout.Stride * (Number - 1)), Layout.Width};
}

bool IScsiFieldAt(UINTN Offset, IScsiFieldKind& Kind, UINT8& Number) {
  for (UINTN Index = 0; Index < kIScsiFieldKinds; ++Index) {
    const FieldLayout& Layout = kLayouts[Index];
    if (Offset < Layout.First) continue;
    const UINTN Distance = Offset - Layout.First;
    if (Distance % Layout.Stride != 0 || Distance / Layout.Stride >= kIScsiMaxAttempts) continue;
    Kind = static_cast<IScsiFieldKind>(Index);
    Number = static_cast<UINT8>(Distance / Layout.Stride + 1);
    return true;
  }
  return false;
}
