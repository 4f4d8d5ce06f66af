// A session's login: connections, their retries, and tearing them down again.
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/NetLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Ip6.h>
#include <Support/Record.h>

#include "IScsiDns.h"
#include "IScsiLogin.h"
#include "IScsiPdu.h"

namespace {

constexpr UINT64 kMillisecond = 10000;  // In 100 ns units.

const EFI_GUID& TcpGuid(const ISCSI_CONNECTION_RECORD& Conn) {
  return Conn.Ipv6Flag ? EFI_TCP6_PROTOCOL::kGuid : EFI_TCP4_PROTOCOL::kGuid;
}

// A timer keeps its signal after it fired: clear it before it is armed again.
void ArmTimer(EFI_EVENT Timer, UINT64 Time) {
  gBS->CheckEvent(Timer);
  gBS->SetTimer(Timer, TimerRelative, Time);
}

bool UsesIpv6(const ISCSI_ATTEMPT_RECORD& Attempt) {
  const UINT8 Mode = Attempt.SessionConfigData.IpMode;
  return Mode == kIScsiIpMode6 ||
         (Mode == kIScsiIpModeAutoconfig && Attempt.AutoConfigFamily == kIScsiFamily6);
}

EFI_STATUS CreateChannel(ISCSI_SESSION_RECORD& Session, ISCSI_CONNECTION_RECORD& Conn) {
  const ISCSI_SESSION_SETTINGS& Settings = Session.ConfigData->SessionConfigData;
  TCP_IO_CONFIG_DATA Config{};
  if (Conn.Ipv6Flag) {
    TCP6_IO_CONFIG_DATA& Tcp6 = Config.Tcp6IoConfigData;
    Tcp6.RemoteIp = Settings.TargetIp.v6;
    Tcp6.RemotePort = Settings.TargetPort;
    Tcp6.ActiveFlag = true;
  } else {
    TCP4_IO_CONFIG_DATA& Tcp4 = Config.Tcp4IoConfigData;
    Tcp4.LocalIp = Settings.LocalIp.v4;
    Tcp4.SubnetMask = Settings.SubnetMask;
    Tcp4.Gateway = Settings.Gateway.v4;
    Tcp4.RemoteIp = Settings.TargetIp.v4;
    Tcp4.RemotePort = Settings.TargetPort;
    Tcp4.ActiveFlag = true;
  }
  const ISCSI_CONTROLLER_RECORD& Private = *Session.Private;
  return TcpIoCreate(Private.Controller, Private.Image, Conn.Ipv6Flag ? kTcpVersion6 : kTcpVersion4,
                     &Config, &Conn.TcpIo);
}

ISCSI_CONNECTION_RECORD* CreateConnection(ISCSI_SESSION_RECORD& Session) {
  auto* const Conn =
      static_cast<ISCSI_CONNECTION_RECORD*>(AllocZeroPool(sizeof(ISCSI_CONNECTION_RECORD)));
  if (Conn == nullptr) return nullptr;
  Conn->Signature = ISCSI_CONNECTION_RECORD::kSignature;
  Conn->State = kIScsiConnFree;
  Conn->CurrentStage = kIScsiSecurityNegotiation;
  Conn->NextStage = kIScsiLoginOperationalNegotiation;
  Conn->AuthStep = kIScsiChapInitial;
  Conn->Cid = Session.NextCid++;
  Conn->Ipv6Flag = UsesIpv6(*Session.ConfigData) ? 1 : 0;
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Conn->TimeoutEvent))) {
    ReleasePool(Conn);
    return nullptr;
  }
  NetQueueInit(&Conn->RspQue);
  Conn->MaxRecvDataSegmentLength = kIScsiDefaultMaxRecvDataSegment;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Session.ConfigData->SessionConfigData.TargetIsUrl) {
    Status = IScsiResolveTarget(Session, Conn->Ipv6Flag != 0);
    if (EFI_ERROR(Status)) {
      WriteDebugMessage(DEBUG_ERROR,
                        "The configuration of Target address or DNS server address is invalid!\n");
    }
  }
  if (!EFI_ERROR(Status)) Status = CreateChannel(Session, *Conn);
  if (EFI_ERROR(Status)) {
    IScsiConnectionFree(Conn);
    return nullptr;
  }
  return Conn;
}

EFI_STATUS ConnectionLogin(ISCSI_CONNECTION_RECORD& Conn) {
  const UINT16 Timeout = Conn.Session->ConfigData->SessionConfigData.ConnectTimeout;
  ArmTimer(Conn.TimeoutEvent, Timeout * kMillisecond);
  const EFI_STATUS Connected = TcpIoConnect(&Conn.TcpIo, Conn.TimeoutEvent);
  gBS->SetTimer(Conn.TimeoutEvent, TimerCancel, 0);
  RETURN_IF_ERROR(Connected);
  Conn.State = kIScsiConnInLogin;
  while (Conn.CurrentStage != kIScsiFullFeaturePhase) {
    NET_BUF* Request = nullptr;
    RETURN_IF_ERROR(IScsiBuildLoginRequest(Conn, &Request));
    const EFI_STATUS Sent = TcpIoSend(&Conn.TcpIo, Request);
    NetBufRelease(Request);
    RETURN_IF_ERROR(Sent);
    NET_BUF* Response = nullptr;
    ArmTimer(Conn.TimeoutEvent, kIScsiLoginResponseTime);
    const EFI_STATUS Received =
        IScsiReadPdu(Conn, &Response, nullptr, false, false, Conn.TimeoutEvent);
    gBS->SetTimer(Conn.TimeoutEvent, TimerCancel, 0);
    RETURN_IF_ERROR(Received);
    const EFI_STATUS Processed = IScsiProcessLoginResponse(Conn, Response);
    NetBufRelease(Response);
    RETURN_IF_ERROR(Processed);
  }
  return EFI_SUCCESS;
}

void Unlink(ISCSI_SESSION_RECORD& Session, ISCSI_CONNECTION_RECORD& Conn) {
  UnlinkNode(&Conn.Link);
  --Session.NumConns;
  Conn.Session = nullptr;
}

// One connection after the other until one logs in; only a time-out leads to another.
EFI_STATUS LoginWithRetries(ISCSI_SESSION_RECORD& Session, ISCSI_CONNECTION_RECORD*& Logged) {
  const UINT8 Retries = Session.ConfigData->SessionConfigData.ConnectRetryCount;
  for (UINTN Try = 0;; ++Try) {
    ISCSI_CONNECTION_RECORD* const Conn = CreateConnection(Session);
    if (Conn == nullptr) return EFI_OUT_OF_RESOURCES;
    InsertNodeAtTail(&Session.Conns, &Conn->Link);
    ++Session.NumConns;
    Conn->Session = &Session;
    const EFI_STATUS Status = ConnectionLogin(*Conn);
    if (!EFI_ERROR(Status)) {
      Logged = Conn;
      return EFI_SUCCESS;
    }
    TcpIoAbort(&Conn->TcpIo);
    Unlink(Session, *Conn);
    IScsiConnectionFree(Conn);
    if (Status != EFI_TIMEOUT || Try + 1 > Retries) return Status;
  }
}

// Whether the first Length bits of two addresses agree.
bool SamePrefix(const EFI_IPv6_ADDRESS& A, const EFI_IPv6_ADDRESS& B, UINT8 Length) {
  const UINTN Bytes = Length / 8;
  if (CompareMem(A.Addr, B.Addr, Bytes) != 0) return false;
  const UINT8 Rest = Length % 8;
  if (Rest == 0) return true;
  const auto Mask = static_cast<UINT8>(0xFF << (8 - Rest));
  return ((A.Addr[Bytes] ^ B.Addr[Bytes]) & Mask) == 0;
}

void FreeModeTables(EFI_IP6_MODE_DATA& Mode) {
  for (const void* Table :
       {static_cast<const void*>(Mode.AddressList), static_cast<const void*>(Mode.GroupTable),
        static_cast<const void*>(Mode.RouteTable), static_cast<const void*>(Mode.NeighborCache),
        static_cast<const void*>(Mode.PrefixTable), static_cast<const void*>(Mode.IcmpTypeList)}) {
    if (Table != nullptr) ReleasePool(Table);
  }
}

// The initiator's IPv6 address, its prefix and the gateway towards the target, as IPv6 chose them.
EFI_STATUS ReadIpv6Addresses(ISCSI_CONNECTION_RECORD& Conn, ISCSI_SESSION_SETTINGS& Settings) {
  EFI_TCP6_PROTOCOL* const Tcp = Conn.TcpIo.Tcp.Tcp6;
  EFI_IP6_MODE_DATA Mode{};
  Tcp->GetModeData(Tcp, nullptr, nullptr, &Mode, nullptr, nullptr);
  EFI_STATUS Status = EFI_ABORTED;
  if (Mode.IsConfigured) {
    const EFI_IPv6_ADDRESS Station = Mode.ConfigData.StationAddress;
    ZeroMem(&Settings.LocalIp, sizeof Settings.LocalIp);
    CopyMem(&Settings.LocalIp, &Station, sizeof Station);
    Settings.PrefixLength = 0;
    for (UINT32 Index = 0; Mode.AddressList != nullptr && Index < Mode.AddressCount; ++Index) {
      const EFI_IP6_ADDRESS_INFO& Info = Mode.AddressList[Index];
      if (CompareMem(&Info.Address, &Station, sizeof Station) != 0) continue;
      Settings.PrefixLength = Info.PrefixLength;
      break;
    }
    const EFI_IP_ADDRESS Target = Settings.TargetIp;
    UINT8 Best = 0;
    for (UINT32 Index = 0; Mode.RouteTable != nullptr && Index < Mode.RouteCount; ++Index) {
      const EFI_IP6_ROUTE_TABLE& Route = Mode.RouteTable[Index];
      if (Route.PrefixLength <= Best || Route.PrefixLength > 128 ||
          !SamePrefix(Route.Destination, Target.v6, Route.PrefixLength)) {
        continue;
      }
      Best = Route.PrefixLength;
      CopyMem(&Settings.Gateway, &Route.Gateway, sizeof Route.Gateway);
    }
    Status = EFI_SUCCESS;
  }
  FreeModeTables(Mode);
  return Status;
}

}  // namespace

void IScsiConnectionFree(ISCSI_CONNECTION_RECORD* Conn) {
  TcpIoDestroy(&Conn->TcpIo);
  NetQueueFlush(&Conn->RspQue);
  if (Conn->TimeoutEvent != nullptr) gBS->CloseEvent(Conn->TimeoutEvent);
  ReleasePool(Conn);
}

EFI_STATUS IScsiSessionOpen(ISCSI_SESSION_RECORD& Session) {
  ISCSI_CONTROLLER_RECORD& Private = *Session.Private;
  EFI_STATUS Media = EFI_SUCCESS;
  NetMediaStateWait(Private.Controller, kIScsiMediaWaitTime, &Media);
  if (Media != EFI_SUCCESS) return EFI_NO_MEDIA;
  CopyMem(Session.Isid, Session.ConfigData->SessionConfigData.Isid, kIScsiIsidSize);
  Session.AuthData.AuthConfig = &Session.ConfigData->AuthConfig;
  Session.AuthType = Session.ConfigData->AuthenticationType;

  ISCSI_CONNECTION_RECORD* Conn = nullptr;
  RETURN_IF_ERROR(LoginWithRetries(Session, Conn));
  Session.State = kIScsiSessionLoggedIn;
  void* Tcp = nullptr;
  const EFI_STATUS Opened =
      gBS->OpenProtocol(Conn->TcpIo.Handle, &TcpGuid(*Conn), &Tcp, Private.Image,
                        Private.ExtScsiPassThruHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  ASSERT_EFI_ERROR(Opened);
  if (!Conn->Ipv6Flag) return EFI_SUCCESS;
  return ReadIpv6Addresses(*Conn, Session.ConfigData->SessionConfigData);
}

void IScsiSessionTearDown(ISCSI_SESSION_RECORD& Session) {
  if (Session.State != kIScsiSessionLoggedIn) return;
  ASSERT_TEXT(!IsListEmpty(&Session.Conns), "!IsListEmpty (&Session->Conns)");
  const ISCSI_CONTROLLER_RECORD& Private = *Session.Private;
  while (!IsListEmpty(&Session.Conns)) {
    ISCSI_CONNECTION_RECORD& Conn =
        RecordOf<&ISCSI_CONNECTION_RECORD::Link>(GetFirstNode(&Session.Conns));
    gBS->CloseProtocol(Conn.TcpIo.Handle, &TcpGuid(Conn), Private.Image,
                       Private.ExtScsiPassThruHandle);
    TcpIoAbort(&Conn.TcpIo);
    Unlink(Session, Conn);
    IScsiConnectionFree(&Conn);
  }
  Session.State = kIScsiSessionFailed;
}

void IScsiRestoreConfiguredTarget(ISCSI_SESSION_RECORD& Session) {
  ISCSI_SESSION_SETTINGS& Target = Session.ConfigData->SessionConfigData;
  ISCSI_CONFIGURED_TARGET& Saved = Session.ConfiguredTarget;
  if (Saved.Saved) {
    Target.TargetPort = Saved.Port;
    Target.TargetIp = Saved.Ip;
    Target.TargetIsUrl = Saved.IsUrl;
    CopyMem(Target.TargetUrl, Saved.Url, sizeof Target.TargetUrl);
    Saved.Saved = false;
  }
  Target.Redirected = 0;
}

void IScsiSessionResetParameters(ISCSI_SESSION_RECORD& Session) {
  Session.TSIH = 0;
  Session.CmdSN = 1;
  Session.InitiatorTaskTag = 1;
  Session.NextCid = 1;
  Session.TargetPortalGroupTag = 0;
  Session.MaxConnections = 1;
  Session.InitialR2T = 0;
  Session.ImmediateData = 1;
  Session.MaxBurstLength = 262144;
  Session.FirstBurstLength = 65536;
  Session.DefaultTime2Wait = 2;
  Session.DefaultTime2Retain = 20;
  Session.MaxOutstandingR2T = 1;
  Session.DataPDUInOrder = 1;
  Session.DataSequenceInOrder = 1;
  Session.ErrorRecoveryLevel = 0;
}
