// The run-time records of the iSCSI initiator: the module-wide state, one record for each started
// controller, and the session, connection and task records of a login and its commands. Sequence
// numbers are kept in host order.
#pragma once

#include <Library/NetBufferLib.h>
#include <Library/TcpIoLib.h>
#include <Protocol/ExtScsiPassThru.h>

#include "IScsiAttempt.h"

inline constexpr UINTN kIScsiChapChallengeCapacity = 1024;
inline constexpr UINTN kIScsiChapResponseSize = 16;
inline constexpr UINTN kIScsiChapOutChallengeSize = 16;
inline constexpr UINT32 kIScsiDefaultMaxRecvDataSegment = 8192;

struct ISCSI_SESSION_RECORD;

struct ISCSI_MODULE_STATE {
  CHAR16 PortString[kIScsiNameSize];
  LIST_NODE NicInfoList;
  UINT8 NicCount;
  UINT8 CurrentNicIndex;
  UINT8 MaxNicIndex;
  UINT8 UsingIpv6;
  UINT8 SessionEstablished;
  UINT8 MpioEnabled;
  UINT8 MpioCount;
  UINT8 KerberosMpioCount;
  UINT8 SinglePathCount;
  UINT8 ValidSinglePathCount;
  UINT8 BootSelectedIndex;
  UINT8 AttemptCount;
  LIST_NODE AttemptConfigs;
  CHAR8 InitiatorName[kIScsiNameSize];
  UINTN InitiatorNameLength;
  // The iBFT that is installed, when BootTablePublished.
  bool BootTablePublished;
  UINTN BootTableKey;
};

// One network interface that a start has seen, never freed but by IScsiDropNic.
struct ISCSI_NIC_RECORD {
  LIST_NODE Link;
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS MacAddress;
  UINT8 NicIndex;   // 1, 2, ... in the order of first start.
  UINT16 VlanId;    // 0: none.
  UINTN BusNumber;  // The adapter's PCI location; 0 when it has no PCI I/O.
  UINTN DeviceNumber;
  UINTN FunctionNumber;
  UINT8 Ipv6Available;
};

// Allocated zeroed at entry.
extern ISCSI_MODULE_STATE* mPrivate;

// The interface of mPrivate's list with that NicIndex; nullptr when there is none.
ISCSI_NIC_RECORD* IScsiFindNicByIndex(UINT8 NicIndex);
// The loaded attempt with that AttemptConfigIndex; nullptr when there is none.
ISCSI_ATTEMPT_RECORD* IScsiFindAttemptByIndex(UINT8 AttemptConfigIndex);

struct ISCSI_CONTROLLER_RECORD {
  static constexpr UINT32 kSignature = MakeSignature("ISDA");
  UINT32 Signature;
  EFI_HANDLE Image;
  EFI_HANDLE Controller;
  UINT64 IScsiIdentifier;
  EFI_EVENT ExitBootServiceEvent;
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL IScsiExtScsiPassThru;
  EFI_EXT_SCSI_PASS_THRU_MODE ExtScsiPassThruMode;
  EFI_HANDLE ExtScsiPassThruHandle;
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;
  EFI_HANDLE ChildHandle;
  ISCSI_SESSION_RECORD* Session;
};

struct ISCSI_CHAP_AUTH_STATE {
  ISCSI_CHAP_SETTINGS* AuthConfig;
  UINT32 InIdentifier;
  UINT8 InChallenge[kIScsiChapChallengeCapacity];
  UINT32 InChallengeLength;
  UINT8 CHAPResponse[kIScsiChapResponseSize];
  UINT32 OutIdentifier;
  UINT8 OutChallenge[kIScsiChapChallengeCapacity];
  UINT32 OutChallengeLength;
};

enum : UINT8 { kIScsiSessionFree = 0, kIScsiSessionLoggedIn = 1, kIScsiSessionFailed = 2 };

// The target as it was configured, kept while a redirection replaces it in the attempt.
struct ISCSI_CONFIGURED_TARGET {
  bool Saved;
  UINT16 Port;
  EFI_IP_ADDRESS Ip;
  UINT8 IsUrl;
  CHAR8 Url[kIScsiHostNameSize];
};

struct ISCSI_SESSION_RECORD {
  static constexpr UINT32 kSignature = MakeSignature("ISSN");
  UINT32 Signature;
  ISCSI_CONTROLLER_RECORD* Private;
  ISCSI_ATTEMPT_RECORD* ConfigData;
  UINT8 AuthType;
  ISCSI_CHAP_AUTH_STATE AuthData;
  UINT8 State;
  UINT8 Isid[kIScsiIsidSize];
  UINT16 TSIH;
  UINT32 CmdSN;
  UINT32 ExpCmdSN;
  UINT32 MaxCmdSN;
  UINT32 InitiatorTaskTag;
  UINT16 NextCid;
  LIST_NODE Conns;
  UINT32 NumConns;
  LIST_NODE TcbList;
  UINT16 TargetPortalGroupTag;
  UINT32 MaxConnections;
  UINT8 InitialR2T;
  UINT8 ImmediateData;
  UINT32 MaxBurstLength;
  UINT32 FirstBurstLength;
  UINT32 DefaultTime2Wait;
  UINT32 DefaultTime2Retain;
  UINT16 MaxOutstandingR2T;
  UINT8 DataPDUInOrder;
  UINT8 DataSequenceInOrder;
  UINT8 ErrorRecoveryLevel;
  ISCSI_CONFIGURED_TARGET ConfiguredTarget;
};

enum : UINT8 {
  kIScsiSecurityNegotiation = 0,
  kIScsiLoginOperationalNegotiation = 1,
  kIScsiFullFeaturePhase = 3,
};
enum : UINT8 {
  kIScsiChapInitial = 0,
  kIScsiChapMethodAgreed = 1,
  kIScsiChapAlgorithmOffered = 2,
  kIScsiChapChallengeAnswered = 3,
  kIScsiChapTargetChallenged = 4,
};
enum : UINT8 { kIScsiConnFree = 0, kIScsiConnInLogin = 2 };

struct ISCSI_CONNECTION_RECORD {
  static constexpr UINT32 kSignature = MakeSignature("ISCN");
  UINT32 Signature;
  LIST_NODE Link;
  EFI_EVENT TimeoutEvent;
  ISCSI_SESSION_RECORD* Session;
  UINT8 State;
  UINT8 CurrentStage;
  UINT8 NextStage;
  UINT8 AuthStep;
  UINT8 PartialReqSent;
  UINT8 PartialRspRcvd;
  UINT8 TransitInitiated;
  UINT8 ParamNegotiated;
  UINT16 Cid;
  UINT32 ExpStatSN;
  NET_BUF_QUEUE RspQue;
  UINT8 Ipv6Flag;
  TCP_IO_CHANNEL TcpIo;
  UINT32 MaxRecvDataSegmentLength;
  UINT32 HeaderDigest;
  UINT32 DataDigest;
};

struct ISCSI_TASK_RECORD {
  LIST_NODE Link;
  UINT32 ExpDataSN;
  UINT8 StatusReceived;
  UINT32 InitiatorTaskTag;
  UINT32 CmdSN;
  UINT32 TargetTransferTag;
  UINT32 XferOffset;
  UINT32 XferLength;
  ISCSI_CONNECTION_RECORD* Conn;
};

// Writes the negotiation start values and the counters of a session that logs in afresh.
void IScsiSessionResetParameters(ISCSI_SESSION_RECORD& Session);
