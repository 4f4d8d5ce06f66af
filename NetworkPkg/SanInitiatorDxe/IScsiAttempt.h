// The stored configuration of the iSCSI initiator: up to eight login attempts, each the whole data
// of a variable "Attempt %d" (1..8), the order in which they are tried, the list created at first
// load, and the initiator's name. The attempt record is packed: fields sit where the variable
// puts them, and several are unaligned, so they are copied, never pointed at.
#pragma once

#include <Base/Guid.h>
#include <Library/ListLib.h>
#include <Protocol/IScsiInitiatorName.h>
#include <Uefi/NetworkAddress.h>

inline constexpr EFI_GUID kIScsiConfigGuid = "4B47D616-A8D6-4552-9D44-CCAD2E0F4CF9"_guid;
// The vendor of "Attempt %d" and "I_NAME": the initiator-name protocol's GUID.
inline constexpr EFI_GUID kIScsiAttemptVendor = EFI_ISCSI_INITIATOR_NAME_PROTOCOL::kGuid;

inline constexpr UINTN kIScsiMaxAttempts = 8;
inline constexpr UINTN kIScsiNameSize = 224;       // With the NUL.
inline constexpr UINTN kIScsiHostNameSize = 255;   // With the NUL.
inline constexpr UINTN kIScsiChapNameSize = 127;   // With the NUL.
inline constexpr UINTN kIScsiChapSecretSize = 17;  // With the NUL.
inline constexpr UINTN kIScsiChapSecretMinLength = 12;
inline constexpr UINT16 kIScsiDefaultPort = 3260;
inline constexpr UINTN kIScsiIsidSize = 6;
inline constexpr UINTN kIScsiLunSize = 8;

enum : UINT8 { kIScsiDisabled = 0, kIScsiEnabled = 1, kIScsiEnabledForMpio = 2 };
enum : UINT8 { kIScsiIpMode4 = 0, kIScsiIpMode6 = 1, kIScsiIpModeAutoconfig = 2 };
enum : UINT8 { kIScsiAuthNone = 0, kIScsiAuthChap = 1, kIScsiAuthKerberos = 2 };
enum : UINT8 { kIScsiChapOneWay = 0, kIScsiChapMutual = 1 };
// AutoConfigFamily.
enum : UINT8 { kIScsiFamilyNone = 0, kIScsiFamily4 = 3, kIScsiFamily6 = 4 };

#pragma pack(push, 1)

struct ISCSI_SESSION_SETTINGS {
  UINT16 TargetPort;
  UINT8 Enabled;
  UINT8 IpMode;
  EFI_IP_ADDRESS LocalIp;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IP_ADDRESS Gateway;
  UINT8 InitiatorInfoViaDhcp;
  UINT8 TargetInfoViaDhcp;
  CHAR8 TargetName[kIScsiNameSize];
  EFI_IP_ADDRESS TargetIp;
  UINT8 PrefixLength;
  UINT8 BootLun[kIScsiLunSize];
  UINT16 ConnectTimeout;  // Milliseconds.
  UINT8 ConnectRetryCount;
  UINT8 Isid[kIScsiIsidSize];
  UINT8 Redirected;
  UINT16 ConfiguredTargetPort;
  EFI_IP_ADDRESS ConfiguredTargetIp;
  UINT8 TargetIsUrl;
  CHAR8 TargetUrl[kIScsiHostNameSize];
};
static_assert(sizeof(ISCSI_SESSION_SETTINGS) == 575);

struct ISCSI_CHAP_SETTINGS {
  UINT8 CHAPType;
  CHAR8 CHAPName[kIScsiChapNameSize];
  CHAR8 CHAPSecret[kIScsiChapSecretSize];
  CHAR8 ReverseCHAPName[kIScsiChapNameSize];
  CHAR8 ReverseCHAPSecret[kIScsiChapSecretSize];
};
static_assert(sizeof(ISCSI_CHAP_SETTINGS) == 289);

struct ISCSI_ATTEMPT_RECORD {
  LIST_NODE Link;  // Meaningful in memory only; stored as zeros.
  UINT8 NicIndex;
  UINT8 AttemptConfigIndex;
  UINT8 DhcpSucceeded;
  UINT8 IbftEligible;
  UINT8 LoginSucceeded;
  UINT8 AutoConfigFamily;
  UINT16 TitleStringId;
  UINT16 HelpStringId;
  CHAR8 AttemptName[12];
  CHAR8 MacString[96];
  EFI_IP_ADDRESS PrimaryDns;
  EFI_IP_ADDRESS SecondaryDns;
  EFI_IP_ADDRESS DhcpServer;
  ISCSI_SESSION_SETTINGS SessionConfigData;
  UINT8 AuthenticationType;
  ISCSI_CHAP_SETTINGS AuthConfig;
  UINT8 AutoConfigSucceeded;
  UINT8 Active;
};

#pragma pack(pop)

static_assert(sizeof(ISCSI_ATTEMPT_RECORD) == 1049);
static_assert(offsetof(ISCSI_ATTEMPT_RECORD, SessionConfigData) == 182);
static_assert(offsetof(ISCSI_ATTEMPT_RECORD, SessionConfigData.TargetName) == 224);
static_assert(offsetof(ISCSI_ATTEMPT_RECORD, SessionConfigData.ConnectTimeout) == 473);
static_assert(offsetof(ISCSI_ATTEMPT_RECORD, SessionConfigData.TargetUrl) == 502);
static_assert(offsetof(ISCSI_ATTEMPT_RECORD, AuthenticationType) == 757);
static_assert(offsetof(ISCSI_ATTEMPT_RECORD, AuthConfig.ReverseCHAPSecret) == 1030);
static_assert(offsetof(ISCSI_ATTEMPT_RECORD, Active) == 1048);
