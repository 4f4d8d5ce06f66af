// The varstore of the iSCSI configuration form (id 0x6666, the formset's GUID): the attempt being
// edited, the attempt lists, and one block per attempt for the UEFI configuration keywords. Packed;
// CHAR16 texts are NUL-terminated.
#pragma once

#include <Base/Types.h>

inline constexpr UINT16 kIScsiConfigVarstoreId = 0x6666;
inline constexpr UINTN kIScsiKeywordTextLength = 96;

#pragma pack(push, 1)

struct ISCSI_KEYWORD_TEXTS {
  CHAR16 iSCSIISID[13];
  CHAR16 iSCSIInitiatorIpAddress[16];
  CHAR16 iSCSIInitiatorNetmask[16];
  CHAR16 iSCSIInitiatorGateway[16];
  CHAR16 iSCSITargetName[224];
  CHAR16 iSCSITargetIpAddress[255];
  CHAR16 iSCSILUN[21];
  CHAR16 iSCSIChapUsername[127];
  CHAR16 iSCSIChapSecret[17];
  CHAR16 iSCSIReverseChapUsername[127];
  CHAR16 iSCSIReverseChapSecret[17];
};
static_assert(sizeof(ISCSI_KEYWORD_TEXTS) == 1698);

struct ISCSI_CONFIG_IFR_NVDATA {
  CHAR16 InitiatorName[224];
  CHAR16 AttemptName[12];
  UINT8 Enabled;
  UINT8 IpMode;
  UINT8 ConnectRetryCount;
  UINT8 Padding1;
  UINT16 ConnectTimeout;
  UINT8 InitiatorInfoFromDhcp;
  UINT8 TargetInfoFromDhcp;
  CHAR16 LocalIp[16];
  CHAR16 SubnetMask[16];
  CHAR16 Gateway[16];
  CHAR16 TargetName[224];
  CHAR16 TargetIp[255];
  UINT16 TargetPort;
  CHAR16 BootLun[21];
  UINT8 AuthenticationType;
  UINT8 CHAPType;
  CHAR16 CHAPName[127];
  CHAR16 CHAPSecret[17];
  CHAR16 ReverseCHAPName[127];
  CHAR16 ReverseCHAPSecret[17];
  UINT8 Reserved[694];
  UINT8 NewOrder[8];
  UINT8 DeleteMarks[8];
  UINT8 AddIndexes[8];
  CHAR16 IsidText[13];
  CHAR16 iSCSIMacAddr[kIScsiKeywordTextLength];
  CHAR16 iSCSIAttemptOrder[kIScsiKeywordTextLength];
  CHAR16 iSCSIAddAttempts[kIScsiKeywordTextLength];
  CHAR16 iSCSIDeleteAttempts[kIScsiKeywordTextLength];
  CHAR16 iSCSIDisplayAttemptList[kIScsiKeywordTextLength];
  CHAR16 iSCSIAttemptName[8][12];
  UINT8 iSCSIBootEnable[8];
  UINT8 iSCSIIpAddressType[8];
  UINT8 iSCSIConnectRetry[8];
  UINT16 iSCSIConnectTimeout[8];
  UINT8 iSCSIInitiatorInfoViaDHCP[8];
  UINT8 iSCSITargetInfoViaDHCP[8];
  UINT16 iSCSITargetTcpPort[8];
  UINT8 iSCSIAuthenticationMethod[8];
  UINT8 iSCSIChapType[8];
  ISCSI_KEYWORD_TEXTS Keywords[8];
};

#pragma pack(pop)

static_assert(sizeof(ISCSI_CONFIG_IFR_NVDATA) == 17724);
static_assert(offsetof(ISCSI_CONFIG_IFR_NVDATA, TargetPort) == 1534);
static_assert(offsetof(ISCSI_CONFIG_IFR_NVDATA, NewOrder) == 2850);
static_assert(offsetof(ISCSI_CONFIG_IFR_NVDATA, IsidText) == 2874);
static_assert(offsetof(ISCSI_CONFIG_IFR_NVDATA, iSCSIAttemptName) == 3860);
static_assert(offsetof(ISCSI_CONFIG_IFR_NVDATA, iSCSIConnectTimeout) == 4076);
static_assert(offsetof(ISCSI_CONFIG_IFR_NVDATA, iSCSIChapType) == 4132);
static_assert(offsetof(ISCSI_CONFIG_IFR_NVDATA, Keywords) == 4140);
