// The login PDUs: the requests of each stage, the checks of each response, the operational
// parameters and redirection.
#include <Library/AllocationLib.h>
#include <Library/ConvertLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/PrintLib.h>
#include <Library/StringLib.h>
#include <Support/PoolPtr.h>

#include "IScsiChap.h"
#include "IScsiLogin.h"
#include "IScsiPdu.h"
#include "IScsiText.h"

namespace {

constexpr UINT32 kIScsiMaxLoginResponseText = 64 * 1024;

constexpr UINT32 kMinDataSegment = 512;
constexpr UINT32 kMaxDataSegment = 16777215;
constexpr UINT64 kMaxTime2 = 3600;
constexpr UINT64 kMaxErrorRecoveryLevel = 2;
constexpr UINT64 kMaxPort = 65535;
constexpr UINT8 kStatusClassRedirection = 1;
constexpr CHAR8 kOurMaxRecvDataSegmentLength[] = "65536";

const CHAR8* YesNo(UINT8 Value) { return Value != 0 ? "Yes" : "No"; }
bool IsYes(const CHAR8* Value) { return AsciiStrCompare(Value, "Yes") == 0; }

void AppendNumber(NET_BUF* Pdu, const CHAR8* Key, UINT64 Value) {
  CHAR8 Text[24];
  AsciiFormat(Text, sizeof Text, "%lu", Value);
  IScsiAppendTextKey(Pdu, Key, Text);
}

void AppendOperationalKeys(ISCSI_SESSION_RECORD& Session, NET_BUF* Pdu) {
  IScsiAppendTextKey(Pdu, "HeaderDigest", "None");
  IScsiAppendTextKey(Pdu, "DataDigest", "None");
  AppendNumber(Pdu, "ErrorRecoveryLevel", Session.ErrorRecoveryLevel);
  IScsiAppendTextKey(Pdu, "InitialR2T", YesNo(Session.InitialR2T));
  IScsiAppendTextKey(Pdu, "ImmediateData", YesNo(Session.ImmediateData));
  IScsiAppendTextKey(Pdu, "MaxRecvDataSegmentLength", kOurMaxRecvDataSegmentLength);
  AppendNumber(Pdu, "MaxBurstLength", Session.MaxBurstLength);
  AppendNumber(Pdu, "FirstBurstLength", Session.FirstBurstLength);
  AppendNumber(Pdu, "MaxConnections", Session.MaxConnections);
  IScsiAppendTextKey(Pdu, "DataPDUInOrder", YesNo(Session.DataPDUInOrder));
  IScsiAppendTextKey(Pdu, "DataSequenceInOrder", YesNo(Session.DataSequenceInOrder));
  AppendNumber(Pdu, "DefaultTime2Wait", Session.DefaultTime2Wait);
  AppendNumber(Pdu, "DefaultTime2Retain", Session.DefaultTime2Retain);
  AppendNumber(Pdu, "MaxOutstandingR2T", Session.MaxOutstandingR2T);
}

void FillLoginHeader(ISCSI_CONNECTION_RECORD& Conn, UINT8* Header) {
  const ISCSI_SESSION_RECORD& Session = *Conn.Session;
  Header[0] = kIScsiOpLoginRequest | kIScsiImmediate;
  Header[1] = static_cast<UINT8>((Conn.CurrentStage << 2) | Conn.NextStage);
  CopyMem(Header + 8, Session.Isid, kIScsiIsidSize);
  IScsiPut16(Header + 14, Session.TSIH);
  IScsiPut32(Header + 16, Session.InitiatorTaskTag);
  IScsiPut16(Header + 20, Conn.Cid);
  IScsiPut32(Header + 24, Session.CmdSN);
  IScsiPut32(Header + 28, Conn.ExpStatSN);
}

// The keys of the request; *Transit whether it asks to move on.
EFI_STATUS AppendRequestKeys(ISCSI_CONNECTION_RECORD& Conn, NET_BUF* Pdu, bool& Transit) {
  Transit = false;
  if (Conn.PartialRspRcvd) return EFI_SUCCESS;
  switch (Conn.CurrentStage) {
    case kIScsiSecurityNegotiation:
      if (Conn.Session->AuthType == kIScsiAuthKerberos) return EFI_SUCCESS;
      return IScsiChapRequestStep(Conn, Pdu, Transit);
    case kIScsiLoginOperationalNegotiation:
      if (!Conn.ParamNegotiated) AppendOperationalKeys(*Conn.Session, Pdu);
      Transit = true;
      return EFI_SUCCESS;
    default:
      return EFI_DEVICE_ERROR;
  }
}

void PadDataSegment(NET_BUF* Pdu) {
  const UINT32 Pad = (4 - (Pdu->TotalSize % 4)) % 4;
  if (Pad == 0) return;
  if (UINT8* const Tail = NetBufGrow(Pdu, Pad, false)) ZeroMem(Tail, Pad);
}

// Stage, transit, ISID and task tag of a response.
EFI_STATUS CheckResponseHeader(const ISCSI_CONNECTION_RECORD& Conn, const UINT8* Header) {
  const bool Transit = (Header[1] & kIScsiFinal) != 0;
  const bool Continue = (Header[1] & kIScsiContinue) != 0;
  const UINT8 Current = (Header[1] >> 2) & 3;
  const UINT8 Next = Header[1] & 3;
  const ISCSI_SESSION_RECORD& Session = *Conn.Session;
  if ((Transit && Continue) || Current != Conn.CurrentStage ||
      (Transit && !Conn.TransitInitiated) || (Transit && Next != Conn.NextStage) ||
      CompareMem(Header + 8, Session.Isid, kIScsiIsidSize) != 0 ||
      IScsiGet32(Header + 16) != Session.InitiatorTaskTag) {
    return EFI_PROTOCOL_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CheckResponseSequence(ISCSI_CONNECTION_RECORD& Conn, const UINT8* Header) {
  ISCSI_SESSION_RECORD& Session = *Conn.Session;
  const UINT32 StatSN = IScsiGet32(Header + 24);
  const UINT32 ExpCmdSN = IScsiGet32(Header + 28);
  const UINT32 MaxCmdSN = IScsiGet32(Header + 32);
  if (Conn.CurrentStage == kIScsiSecurityNegotiation && Conn.AuthStep == kIScsiChapInitial) {
    if (Session.State == kIScsiSessionFree && ExpCmdSN != Session.CmdSN) return EFI_PROTOCOL_ERROR;
    Conn.ExpStatSN = StatSN + 1;
    Session.MaxCmdSN = MaxCmdSN;
    Session.ExpCmdSN = ExpCmdSN;
    return EFI_SUCCESS;
  }
  RETURN_IF_ERROR(IScsiCheckSequence(&Conn.ExpStatSN, StatSN));
  IScsiAdvanceCmdWindow(Session, MaxCmdSN, ExpCmdSN);
  return EFI_SUCCESS;
}

// The redirection text of a response with status class 1.
EFI_STATUS Redirect(ISCSI_CONNECTION_RECORD& Conn, NET_BUF* Pdu, UINT32 DataLength) {
  PoolPtr<CHAR8> Text = PoolPtr<CHAR8>::Zeroed(DataLength + 1);
  if (!Text) return EFI_OUT_OF_RESOURCES;
  NetBufCopyBytes(Pdu, kIScsiBhsSize, DataLength, reinterpret_cast<UINT8*>(Text.Get()));
  return IScsiProcessRedirection(*Conn.Session, Text.Get(), DataLength);
}

// The collected text of a complete operational response.
EFI_STATUS CheckOperationalText(ISCSI_CONNECTION_RECORD& Conn) {
  const UINT32 Size = Conn.RspQue.BufSize;
  PoolPtr<CHAR8> Text = PoolPtr<CHAR8>::Zeroed(Size + 1);
  if (!Text) return EFI_OUT_OF_RESOURCES;
  NetQueueCopyBytes(&Conn.RspQue, Size, reinterpret_cast<UINT8*>(Text.Get()));
  LIST_NODE* const Keys = IScsiParseTextKeys(Text.Get(), Size);
  if (Keys == nullptr) return EFI_PROTOCOL_ERROR;
  const EFI_STATUS Status = IScsiCheckOperationalParameters(Conn, Keys);
  IScsiFreeTextKeys(Keys);
  return Status;
}

EFI_STATUS ProcessCompleteResponse(ISCSI_CONNECTION_RECORD& Conn, bool Transit) {
  switch (Conn.CurrentStage) {
    case kIScsiSecurityNegotiation:
      if (Conn.Session->AuthType == kIScsiAuthKerberos) return EFI_SUCCESS;
      return IScsiChapResponseStep(Conn, Transit);
    case kIScsiLoginOperationalNegotiation:
      return CheckOperationalText(Conn);
    default:
      return EFI_PROTOCOL_ERROR;
  }
}

// Takes Key out of Keys; a missing required key is EFI_PROTOCOL_ERROR.
struct KeyTaker {
  LIST_NODE* Keys;
  bool Failed = false;
  const CHAR8* Required(const CHAR8* Key) {
    const CHAR8* const Value = IScsiTakeTextKey(Keys, Key);
    Failed |= Value == nullptr;
    return Value != nullptr ? Value : "";
  }
  UINT64 Number(const CHAR8* Key, UINT64 Low, UINT64 High) {
    const UINT64 Value = IScsiParseNumber(Required(Key));
    Failed |= Value < Low || Value > High;
    return Value;
  }
};

template <typename T>
T Smaller(T Ours, UINT64 Theirs) {
  return Theirs < Ours ? static_cast<T>(Theirs) : Ours;
}

// Negotiates the boolean key Key whose result is ours OR theirs; asked for only when ours is No.
void NegotiateOr(KeyTaker& Taker, const CHAR8* Key, UINT8& Ours) {
  if (Ours != 0) return;
  Ours = IsYes(Taker.Required(Key)) ? 1 : 0;
}

void NegotiateTimes(KeyTaker& Taker, ISCSI_SESSION_RECORD& Session) {
  const UINT64 Wait = Taker.Number("DefaultTime2Wait", 0, kMaxTime2);
  Session.DefaultTime2Wait =
      Wait == 0
          ? 0
          : static_cast<UINT32>(Wait > Session.DefaultTime2Wait ? Wait : Session.DefaultTime2Wait);
  const UINT64 Retain = Taker.Number("DefaultTime2Retain", 0, kMaxTime2);
  Session.DefaultTime2Retain = Retain == 0 ? 0 : Smaller(Session.DefaultTime2Retain, Retain);
}

EFI_STATUS NegotiateDigests(KeyTaker& Taker, ISCSI_CONNECTION_RECORD& Conn) {
  for (const CHAR8* Key : {"HeaderDigest", "DataDigest"}) {
    if (AsciiStrCompare(Taker.Required(Key), "None") != 0) return EFI_PROTOCOL_ERROR;
  }
  Conn.HeaderDigest = 0;
  Conn.DataDigest = 0;
  return Taker.Failed ? EFI_PROTOCOL_ERROR : EFI_SUCCESS;
}

EFI_STATUS NegotiateSizes(KeyTaker& Taker, ISCSI_CONNECTION_RECORD& Conn) {
  ISCSI_SESSION_RECORD& Session = *Conn.Session;
  if (const CHAR8* const Value = IScsiTakeTextKey(Taker.Keys, "MaxRecvDataSegmentLength")) {
    // A length of 0 would make the Data-Out loop send empty PDUs for ever.
    const UINT64 Length = IScsiParseNumber(Value);
    if (Length < kMinDataSegment || Length > kMaxDataSegment) return EFI_PROTOCOL_ERROR;
    Conn.MaxRecvDataSegmentLength = static_cast<UINT32>(Length);
  }
  Session.MaxBurstLength =
      Smaller(Session.MaxBurstLength, Taker.Number("MaxBurstLength", 0, ~0ull));
  if (!Session.InitialR2T || Session.ImmediateData) {
    Session.FirstBurstLength =
        Smaller(Session.FirstBurstLength, Taker.Number("FirstBurstLength", 0, ~0ull));
  }
  Session.MaxConnections =
      Smaller(Session.MaxConnections, Taker.Number("MaxConnections", 1, 65535));
  Session.MaxOutstandingR2T =
      Smaller(Session.MaxOutstandingR2T, Taker.Number("MaxOutstandingR2T", 1, 65535));
  return EFI_SUCCESS;
}

bool FitsPort(const CHAR8* Text, UINT16& Port) {
  UINTN Value = 0;
  if (EFI_ERROR(AsciiStrDecimalToUintnS(Text, nullptr, &Value)) || Value > kMaxPort) return false;
  Port = static_cast<UINT16>(Value);
  return true;
}

// A "TargetAddress" value split in place into its address text, port and kind.
struct Portal {
  const CHAR8* Address = nullptr;
  UINT16 Port = kIScsiDefaultPort;
  bool IsHostName = false;
};

// false: the value is skipped (a tag without a port, a port above 65535, a '[' without ']').
bool SplitPortal(CHAR8* Value, Portal& Out) {
  CHAR8* Cursor = Value;
  if (*Value == '[') {
    Out.Address = Value + 1;
    while (*Cursor != '\0' && *Cursor != ']') ++Cursor;
    if (*Cursor != ']') return false;
    *Cursor++ = '\0';
  } else {
    Out.Address = Value;
    Out.IsHostName = !(*Value >= '0' && *Value <= '9');
    while (*Cursor != '\0' && *Cursor != ',' && *Cursor != ':') ++Cursor;
  }
  if (*Cursor == ',') return false;
  if (*Cursor == ':') {
    *Cursor++ = '\0';
    return FitsPort(Cursor, Out.Port);
  }
  return *Cursor == '\0';
}

void SaveConfiguredTarget(ISCSI_SESSION_RECORD& Session) {
  ISCSI_SESSION_SETTINGS& Target = Session.ConfigData->SessionConfigData;
  ISCSI_CONFIGURED_TARGET& Saved = Session.ConfiguredTarget;
  if (Saved.Saved) return;
  Saved.Saved = true;
  Saved.Port = Target.TargetPort;
  Saved.Ip = Target.TargetIp;
  Saved.IsUrl = Target.TargetIsUrl;
  CopyMem(Saved.Url, Target.TargetUrl, sizeof Saved.Url);
  if (!Target.Redirected) {
    Target.ConfiguredTargetPort = Target.TargetPort;
    Target.ConfiguredTargetIp = Target.TargetIp;
  }
}

// Moves the attempt to Found; EFI_MEDIA_CHANGED, or the error that refuses it.
EFI_STATUS UsePortal(ISCSI_SESSION_RECORD& Session, const Portal& Found) {
  ISCSI_SESSION_SETTINGS& Target = Session.ConfigData->SessionConfigData;
  EFI_IP_ADDRESS Address{};
  if (Found.IsHostName) {
    if (AsciiStrSize(Found.Address) > kIScsiHostNameSize) return EFI_INVALID_PARAMETER;
  } else {
    const UINT8 Mode = Target.IpMode == kIScsiIpModeAutoconfig
                           ? Session.ConfigData->AutoConfigFamily
                           : Target.IpMode;
    RETURN_IF_ERROR(IScsiParseIpText(Found.Address, Mode, &Address));
  }
  SaveConfiguredTarget(Session);
  Target.TargetPort = Found.Port;
  Target.TargetIsUrl = Found.IsHostName ? 1 : 0;
  ZeroMem(Target.TargetUrl, sizeof Target.TargetUrl);
  if (Found.IsHostName) {
    CopyMem(Target.TargetUrl, Found.Address, AsciiStrSize(Found.Address));
  } else {
    Target.TargetIp = Address;
  }
  Target.Redirected = 1;
  return EFI_MEDIA_CHANGED;
}

}  // namespace

EFI_STATUS IScsiBuildLoginRequest(ISCSI_CONNECTION_RECORD& Conn, NET_BUF** Pdu) {
  NET_BUF* const Request = IScsiNewPdu(kIScsiMaxTextSize);
  if (Request == nullptr) return EFI_OUT_OF_RESOURCES;
  bool Transit = false;
  const EFI_STATUS Status = AppendRequestKeys(Conn, Request, Transit);
  if (EFI_ERROR(Status)) {
    NetBufRelease(Request);
    return Status;
  }
  UINT8* const Header = NetBufByteAt(Request, 0, nullptr);
  FillLoginHeader(Conn, Header);
  if (Transit) Header[1] |= kIScsiFinal;
  if (!Conn.PartialRspRcvd) Conn.TransitInitiated = Transit ? 1 : 0;
  PadDataSegment(Request);
  *Pdu = Request;
  return EFI_SUCCESS;
}

EFI_STATUS IScsiProcessLoginResponse(ISCSI_CONNECTION_RECORD& Conn, NET_BUF* Pdu) {
  UINT8 Header[kIScsiBhsSize];
  IScsiReadHeader(Pdu, Header);
  if ((Header[0] & kIScsiOpcodeMask) != kIScsiOpLoginResponse) return EFI_PROTOCOL_ERROR;
  const UINT32 DataLength = IScsiGet24(Header + 5);
  if (Header[36] != 0) {
    if (Header[36] == kStatusClassRedirection && DataLength != 0) {
      return Redirect(Conn, Pdu, DataLength);
    }
    return EFI_PROTOCOL_ERROR;
  }
  RETURN_IF_ERROR(CheckResponseHeader(Conn, Header));
  RETURN_IF_ERROR(CheckResponseSequence(Conn, Header));
  NetBufShrink(Pdu, kIScsiBhsSize, true);
  ++Pdu->RefCnt;
  NetQueueAppend(&Conn.RspQue, Pdu);
  // A login's keys take a few kilobytes. A target that keeps continuing its answer would have the
  // initiator collect text until memory ran out.
  if (Conn.RspQue.BufSize > kIScsiMaxLoginResponseText) {
    NetQueueFlush(&Conn.RspQue);
    return EFI_PROTOCOL_ERROR;
  }
  Conn.PartialRspRcvd = (Header[1] & kIScsiContinue) != 0;
  if (Conn.PartialRspRcvd) return EFI_SUCCESS;

  const bool Transit = (Header[1] & kIScsiFinal) != 0;
  const EFI_STATUS Status = ProcessCompleteResponse(Conn, Transit);
  if (!EFI_ERROR(Status) && Transit) {
    Conn.CurrentStage = Conn.NextStage;
    if (Conn.CurrentStage == kIScsiLoginOperationalNegotiation) {
      Conn.NextStage = kIScsiFullFeaturePhase;
    } else {
      Conn.Session->TSIH = static_cast<UINT16>(IScsiGet16(Header + 14));
    }
  }
  NetQueueFlush(&Conn.RspQue);
  return Status;
}

EFI_STATUS IScsiCheckOperationalParameters(ISCSI_CONNECTION_RECORD& Conn, LIST_NODE* Keys) {
  ISCSI_SESSION_RECORD& Session = *Conn.Session;
  KeyTaker Taker{Keys};
  RETURN_IF_ERROR(NegotiateDigests(Taker, Conn));
  Session.ErrorRecoveryLevel = Smaller(
      Session.ErrorRecoveryLevel, Taker.Number("ErrorRecoveryLevel", 0, kMaxErrorRecoveryLevel));
  NegotiateOr(Taker, "InitialR2T", Session.InitialR2T);
  Session.ImmediateData = Session.ImmediateData && IsYes(Taker.Required("ImmediateData")) ? 1 : 0;
  RETURN_IF_ERROR(NegotiateSizes(Taker, Conn));
  NegotiateOr(Taker, "DataPDUInOrder", Session.DataPDUInOrder);
  NegotiateOr(Taker, "DataSequenceInOrder", Session.DataSequenceInOrder);
  NegotiateTimes(Taker, Session);
  if (Taker.Failed) return EFI_PROTOCOL_ERROR;

  for (const CHAR8* Ignored : {"SessionType", "TargetAlias", "TargetPortalGroupTag", "InitialR2T",
                               "DataPDUInOrder", "DataSequenceInOrder"}) {
    IScsiTakeTextKey(Keys, Ignored);
  }
  if (Session.InitialR2T && !Session.ImmediateData) IScsiTakeTextKey(Keys, "FirstBurstLength");
  if (!IsListEmpty(Keys)) return EFI_PROTOCOL_ERROR;
  Conn.ParamNegotiated = 1;
  return EFI_SUCCESS;
}

EFI_STATUS IScsiProcessRedirection(ISCSI_SESSION_RECORD& Session, CHAR8* Text, UINT32 Length) {
  LIST_NODE* const Keys = IScsiParseTextKeys(Text, Length);
  if (Keys == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status = EFI_NOT_FOUND;
  while (CHAR8* const Value = IScsiTakeTextKey(Keys, "TargetAddress")) {
    Portal Found;
    if (!SplitPortal(Value, Found)) continue;
    const EFI_STATUS Used = UsePortal(Session, Found);
    if (Used == EFI_MEDIA_CHANGED || (Used == EFI_INVALID_PARAMETER && Found.IsHostName)) {
      Status = Used;
      break;
    }
    Status = Used;
  }
  IScsiFreeTextKeys(Keys);
  return Status;
}

EFI_STATUS IScsiParseIpText(const CHAR8* Text, UINT8 Mode, EFI_IP_ADDRESS* Address) {
  EFI_IP_ADDRESS Parsed{};
  const bool Four =
      Mode == kIScsiIpMode4 || Mode == kIScsiFamily4 || Mode == kIScsiIpModeAutoconfig;
  const bool Six = Mode == kIScsiIpMode6 || Mode == kIScsiFamily6 || Mode == kIScsiIpModeAutoconfig;
  if (!Four && !Six) return EFI_INVALID_PARAMETER;
  if (Four && !EFI_ERROR(AsciiStrToIpv4Address(Text, nullptr, &Parsed.v4))) {
    *Address = Parsed;
    return EFI_SUCCESS;
  }
  if (Six && !EFI_ERROR(AsciiStrToIpv6Address(Text, nullptr, &Parsed.v6))) {
    *Address = Parsed;
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}
