// ping: sends ICMP echo requests through an IPv4 child and reports the replies.
//
// One request goes out each second from a timer at TPL_CALLBACK; replies arrive on the receive
// token's event at the same priority. Round trip times are counted in ticks of a 1 ms timer at
// TPL_NOTIFY, whose real period is measured against Stall first, so each time is shown as a range
// of one tick.
#include <Library/AllocationLib.h>
#include <Library/ConvertLib.h>
#include <Library/DebugLib.h>
#include <Library/ListLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Ip4.h>
#include <Protocol/Ip4Config2.h>

#include "Network1Commands.h"
#include "Network1Strings.h"
#include "PingInternal.h"

// Parses the ping command, sends numbered echo requests to one IPv4 target and prints accepted
// replies, timeouts and a summary. PingRunCommand checks the arguments and fills a PING_RUN;
// PingExecute picks an interface, opens a child on it and posts the receive token before the first
// request goes out. From then on the timer and receive callbacks work on that shared run, matching
// replies against its pending list, while the main loop polls until RunStatus leaves
// EFI_NOT_READY. PingCleanUp comes last, after success and failure alike, because it frees the run
// that the callbacks use.
const CHAR16* PingTargetText;
// Null when neither -s nor -_s is given; PingChooseInterface then picks by media state and address
// instead.
const CHAR16* PingSourceText;

namespace {

constexpr UINT32 kSignature = 0x676E6950;   // "Ping"
constexpr UINT64 kSendPeriod = 10'000'000;  // 1 s in 100-ns units.
constexpr UINT64 kTickPeriod = 10'000;      // 1 ms.
constexpr UINT32 kCalibrationTicks = 10;
constexpr UINTN kCalibrationStallUs = 1'000;
constexpr UINT64 kReplyTimeoutMs = 5'000;
// PING_RUN counts requests in UINT16 fields, so the upper limit has to stay below 65536.
constexpr UINT32 kDefaultCount = 10, kMaxCount = 10'000;
// The default must not fall below sizeof(PING_ECHO_HEADER): PingReadLimit checks only a size that
// was given, and PingTransmitRequest copies a whole header into a buffer of this size.
constexpr UINT32 kDefaultSize = 16, kMaxSize = 32'768;
constexpr UINT8 kIcmpProtocol = 1;
constexpr UINT8 kEchoRequest = 8, kEchoReply = 0;
constexpr UINT8 kEchoRequest6 = 128;
constexpr UINT8 kDefaultTtl = 128;

constexpr EFI_GUID kIp6ServiceBindingGuid = "EC835DD3-FE0F-617B-A621-B350C3E13388"_guid;

// -_s is a second spelling of -s and is read only when -s is absent.
constexpr SHELL_PARAM_SPEC kPingFlags[] = {{u"-l", SHELL_PARAM_KIND::Value},
                                           {u"-n", SHELL_PARAM_KIND::Value},
                                           {u"-s", SHELL_PARAM_KIND::Value},
                                           {u"-_s", SHELL_PARAM_KIND::Value},
                                           {u"-_ip6", SHELL_PARAM_KIND::Flag}};
// Takes the address of the handle, not its value, since the handle is still null when this
// constant is built.
constexpr SHELL_COMMAND_SHAPE kPing{u"ping", kPingFlags, &gNetwork1Strings,
                                    Network1Str::InvalidArgument};

// One echo request waiting for its reply. It is in the run's PendingList from just before Transmit
// until a reply, a timeout, a failed send or PingCleanUp takes it out.
struct PING_REQUEST {
  LIST_NODE Link;  // First, so that a node is its request.
  UINT16 SequenceNumber;
  // In ticks of TickCount, not in milliseconds.
  UINT32 TimeStamp;
  EFI_IP4_COMPLETION_TOKEN* Token;  // Owns the transmit data and the message.
};

// The state of one ping command, allocated zeroed and shared by the main loop, the timers and the
// receive callback. PingCleanUp tests its pointers for null to learn how far PingExecute came.
struct PING_RUN {
  UINT32 Signature;
  EFI_HANDLE InterfaceHandle;
  EFI_HANDLE IpChild;
  EFI_IP4_SERVICE_BINDING_PROTOCOL* ServiceBinding;
  EFI_IP4_PROTOCOL* Ip4;
  EFI_EVENT SendTimer;
  // At least 1 once PingCalibrate succeeds; turns tick differences into milliseconds.
  UINT32 TickPeriodMs;
  volatile UINT32 TickCount;
  EFI_EVENT TickTimer;
  // EFI_NOT_READY keeps the poll loop going and another value ends it; volatile because callbacks
  // change it while the loop reads it.
  volatile EFI_STATUS RunStatus;
  LIST_NODE PendingList;
  // Requests settled by a reply or by a timeout; subtract TimedOutCount to get the replies.
  UINT16 AnsweredCount;
  UINT16 SentCount;
  UINT16 TimedOutCount;
  UINT64 RttTotal;
  // Starts at all ones, so that the first reply's time becomes the lowest.
  UINT64 RttLowest;
  UINT64 RttHighest;
  UINT32 RequestCount;
  UINT32 PacketSize;
  UINT32 IpChoice;
  EFI_IP_ADDRESS SourceAddress;
  EFI_IP_ADDRESS TargetAddress;
  EFI_IP4_COMPLETION_TOKEN ReceiveToken;
};

void EFIAPI PingCountTick(EFI_EVENT, void* Counter) {
  auto* const Count = static_cast<volatile UINT32*>(Counter);
  *Count = *Count + 1;
}

// Does nothing, but the transmit token needs an event and an EVT_NOTIFY_SIGNAL event needs a
// notify function. Completion is read from Token->Status instead.
void EFIAPI PingSendDone(EFI_EVENT, void*) {}

bool Ip4IsLinkLocal(const EFI_IPv4_ADDRESS& Address) {
  return Address.Addr[0] == 169 && Address.Addr[1] == 254 && Address.Addr[2] >= 1 &&
         Address.Addr[2] <= 254;
}

bool Ip4IsMulticast(const EFI_IPv4_ADDRESS& Address) {
  return Address.Addr[0] >= 224 && Address.Addr[0] <= 239;
}

// Cancels the token when the stack may still hold it, then frees the request and all it owns.
void PingFreeRequest(PING_RUN* Run, PING_REQUEST* Request) {
  EFI_IP4_COMPLETION_TOKEN* const Token = Request->Token;
  if (Token != nullptr) {
    // PingTransmitRequest presets Status to EFI_ABORTED, so an error here can mean that the stack
    // has not completed the token yet. Cancel has to precede the releases below, or the stack
    // could use memory that is already freed.
    if (EFI_ERROR(Token->Status) && Run->Ip4 != nullptr) Run->Ip4->Cancel(Run->Ip4, Token);
    if (Token->Event != nullptr) gBS->CloseEvent(Token->Event);
    if (EFI_IP4_TRANSMIT_DATA* const TxData = Token->Packet.TxData; TxData != nullptr) {
      ReleasePool(TxData->FragmentTable[0].FragmentBuffer);
      ReleasePool(TxData);
    }
    ReleasePool(Token);
  }
  // The list node goes with the request, so a queued request has to be unlinked before this
  // function is called.
  ReleasePool(Request);
}

// Builds one request with its message, transmit data and token, and hands it to the stack. On
// failure everything is released and SentCount stays as it was, so the next try uses the same
// sequence number.
EFI_STATUS PingTransmitRequest(PING_RUN* Run) {
  auto* const Request = static_cast<PING_REQUEST*>(AllocZeroPool(sizeof(PING_REQUEST)));
  auto* const Message = static_cast<UINT8*>(AllocZeroPool(Run->PacketSize));
  auto* const TxData =
      static_cast<EFI_IP4_TRANSMIT_DATA*>(AllocZeroPool(sizeof(EFI_IP4_TRANSMIT_DATA)));
  auto* const Token =
      static_cast<EFI_IP4_COMPLETION_TOKEN*>(AllocZeroPool(sizeof(EFI_IP4_COMPLETION_TOKEN)));
  if (Request == nullptr || Message == nullptr || TxData == nullptr || Token == nullptr) {
    ReleasePool(Request);
    ReleasePool(Message);
    ReleasePool(TxData);
    ReleasePool(Token);
    return EFI_OUT_OF_RESOURCES;
  }
  Request->SequenceNumber = static_cast<UINT16>(Run->SentCount + 1);
  Request->TimeStamp = Run->TickCount;
  PING_ECHO_HEADER Header{};
  Header.Type = Run->IpChoice == kPingIpv6 ? kEchoRequest6 : kEchoRequest;
  Header.SequenceNumber = Request->SequenceNumber;
  Header.TimeStamp = Request->TimeStamp;
  CopyMem(Message, &Header, sizeof(Header));
  // The checksum field is still zero from Header{}, as the sum requires, and the bytes after the
  // header are zero from the allocation.
  if (Run->IpChoice == kPingIpv4) {
    const UINT16 Checksum = PingChecksum(Message, Run->PacketSize);
    CopyMem(Message + offsetof(PING_ECHO_HEADER, Checksum), &Checksum, sizeof(Checksum));
  }
  CopyMem(&TxData->DestinationAddress, &Run->TargetAddress.v4, sizeof(EFI_IPv4_ADDRESS));
  TxData->TotalDataLength = Run->PacketSize;
  TxData->FragmentCount = 1;
  TxData->FragmentTable[0] = {Run->PacketSize, Message};
  Token->Status = EFI_ABORTED;
  Token->Packet.TxData = TxData;
  Request->Token = Token;
  EFI_STATUS Status =
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PingSendDone, Run, &Token->Event);
  if (EFI_ERROR(Status)) {
    PingFreeRequest(Run, Request);
    return Status;
  }
  // Queued before Transmit, so that a reply arriving at once finds its request; a failed send
  // takes it out again.
  InsertNodeAtTail(&Run->PendingList, &Request->Link);
  ASSERT(Run->Ip4->Transmit != nullptr);
  Status = Run->Ip4->Transmit(Run->Ip4, Token);
  if (EFI_ERROR(Status)) {
    UnlinkNode(&Request->Link);
    PingFreeRequest(Run, Request);
    return Status;
  }
  ++Run->SentCount;
  return EFI_SUCCESS;
}

// Runs once a second from SendTimer: sends the next request while some remain, then expires those
// pending for too long. Expiry is checked only here, so a timeout may be noticed about a second
// after the limit has passed.
void EFIAPI PingOnTick(EFI_EVENT, void* Context) {
  auto* const Run = static_cast<PING_RUN*>(Context);
  if (Run->Signature != kSignature) {
    Run->RunStatus = EFI_NOT_FOUND;
    return;
  }
  if (Run->SentCount < Run->RequestCount) {
    // While nothing has been sent yet, a failure stays silent and the send is tried again a second
    // later. Later failures name the sequence number concerned, which is SentCount + 1.
    if (EFI_ERROR(PingTransmitRequest(Run)) && Run->SentCount != 0) {
      Network1Print(Network1Str::EchoIncomplete, Run->SentCount + 1);
    }
  }
  LIST_NODE* Node = GetFirstNode(&Run->PendingList);
  while (!IsNodeListHead(&Run->PendingList, Node)) {
    // Fetched first, because the request that contains Node may be freed below.
    LIST_NODE* const Next = GetNodeAfter(&Run->PendingList, Node);
    auto* const Request = reinterpret_cast<PING_REQUEST*>(Node);
    const UINT32 Now = Run->TickCount;
    // With a 10 ms tick, an age of 500 ticks gives 5000 and the request stays; 501 ticks give 5010
    // and it expires.
    if (Now >= Request->TimeStamp &&
        static_cast<UINT64>(Now - Request->TimeStamp) * Run->TickPeriodMs > kReplyTimeoutMs) {
      Network1Print(Network1Str::EchoTimeout, Request->SequenceNumber);
      UnlinkNode(Node);
      PingFreeRequest(Run, Request);
      // A timeout counts as settled too, so that PingOnReply can still reach RequestCount and end
      // the run after losses.
      ++Run->AnsweredCount;
      ++Run->TimedOutCount;
      // Ends the run when the last outstanding request expires, since no reply is left that could
      // do it.
      if (IsListEmpty(&Run->PendingList) && Run->SentCount == Run->RequestCount) {
        Run->RunStatus = EFI_TIMEOUT;
      }
    }
    Node = Next;
  }
}

// The first bytes of the message, gathered across the fragments; false when there are fewer.
bool PingCopyHeader(const EFI_IP4_RECEIVE_DATA& RxData, PING_ECHO_HEADER* Header) {
  // The header may be split across fragments: with 16 bytes wanted and fragments of 10 and 20, the
  // first gives 10 and the second only 6.
  UINTN Copied = 0;
  for (UINT32 Index = 0; Index < RxData.FragmentCount && Copied < sizeof(*Header); ++Index) {
    const EFI_IP4_FRAGMENT_DATA& Fragment = RxData.FragmentTable[Index];
    if (Fragment.FragmentBuffer == nullptr) continue;
    const UINTN Part = Fragment.FragmentLength < sizeof(*Header) - Copied
                           ? Fragment.FragmentLength
                           : sizeof(*Header) - Copied;
    CopyMem(reinterpret_cast<UINT8*>(Header) + Copied, Fragment.FragmentBuffer, Part);
    Copied += Part;
  }
  return Copied == sizeof(*Header);
}

// Compares the sequence number and the time stamp, both of which an echo reply carries back
// unchanged. A duplicate reply finds nothing, since the first one unlinked its request, and so is
// not counted twice.
PING_REQUEST* PingFindRequest(PING_RUN* Run, const PING_ECHO_HEADER& Header) {
  for (LIST_NODE* Node = GetFirstNode(&Run->PendingList); !IsNodeListHead(&Run->PendingList, Node);
       Node = GetNodeAfter(&Run->PendingList, Node)) {
    auto* const Request = reinterpret_cast<PING_REQUEST*>(Node);
    if (Request->SequenceNumber == Header.SequenceNumber &&
        Request->TimeStamp == static_cast<UINT32>(Header.TimeStamp)) {
      return Request;
    }
  }
  return nullptr;
}

// A reply is taken only when it is as long as the request, comes from the target (unless the
// target is a multicast group) and matches a request still pending.
void PingTakeReply(PING_RUN* Run, const EFI_IP4_RECEIVE_DATA& RxData) {
  if (RxData.DataLength != Run->PacketSize) return;
  PING_ECHO_HEADER Header;
  if (!PingCopyHeader(RxData, &Header)) return;
  // Members of a group answer from their own addresses, so the sender can't be compared with the
  // target then; the first matching reply settles the request.
  if (!Ip4IsMulticast(Run->TargetAddress.v4) &&
      (RxData.Header == nullptr ||
       CompareMem(&RxData.Header->SourceAddress, &Run->TargetAddress.v4, 4) != 0)) {
    return;
  }
  if (Header.Type != kEchoReply || Header.Code != 0) return;
  PING_REQUEST* const Request = PingFindRequest(Run, Header);
  if (Request == nullptr) return;
  ++Run->AnsweredCount;
  UnlinkNode(&Request->Link);
  PingFreeRequest(Run, Request);
  const UINT32 Now = Run->TickCount;
  // Taken from the reply's copy of the stamp, as the request is already freed. Sent at tick 120
  // and answered at 123 with a 10 ms tick, the time is 30 and prints as 30~40ms.
  const UINT32 Sent = static_cast<UINT32>(Header.TimeStamp);
  const UINT64 Rtt = Now >= Sent ? static_cast<UINT64>(Now - Sent) * Run->TickPeriodMs : 0;
  Run->RttTotal += Rtt;
  if (Rtt < Run->RttLowest) Run->RttLowest = Rtt;
  if (Rtt > Run->RttHighest) Run->RttHighest = Rtt;
  Network1Print(Network1Str::EchoReply, RxData.DataLength, PingTargetText, Header.SequenceNumber, 0,
                Rtt, Rtt + Run->TickPeriodMs);
}

// Completes the single receive token: handles the packet, gives its buffer back and posts the
// token again until all requests are settled. A packet that PingTakeReply ignores leads to a new
// Receive as well.
void EFIAPI PingOnReply(EFI_EVENT, void* Context) {
  auto* const Run = static_cast<PING_RUN*>(Context);
  // EFI_ABORTED means that the user broke off, a Receive failed or PingCleanUp has begun, and the
  // token must not be posted again.
  if (Run == nullptr || Run->RunStatus == EFI_ABORTED || Run->Signature != kSignature) return;
  EFI_IP4_RECEIVE_DATA* const RxData = Run->ReceiveToken.Packet.RxData;
  if (RxData == nullptr) return;
  PingTakeReply(Run, *RxData);
  Run->ReceiveToken.Packet.RxData = nullptr;
  // Returns the buffer to the stack, so nothing may read RxData or its fragments after this.
  gBS->SignalEvent(RxData->RecycleSignal);
  if (Run->AnsweredCount < Run->RequestCount) {
    Run->ReceiveToken.Status = EFI_ABORTED;
    const EFI_STATUS Status = Run->Ip4->Receive(Run->Ip4, &Run->ReceiveToken);
    if (EFI_ERROR(Status)) {
      Network1Print(Network1Str::ReceiveFailed, Status);
      Run->RunStatus = EFI_ABORTED;
    }
  } else {
    Run->RunStatus = EFI_SUCCESS;
  }
}

// Reads the configured address of an interface; false (with *Status) when the command fails.
bool PingReadStation(EFI_IP4_CONFIG2_PROTOCOL* Config, EFI_IPv4_ADDRESS* Station, bool* Skip,
                     EFI_STATUS* Status) {
  // The first call, with size 0, asks how much room is needed, so EFI_BUFFER_TOO_SMALL is the
  // expected answer. EFI_NOT_STARTED makes the caller pass over the interface instead of failing.
  UINTN Size = 0;
  *Status = Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr);
  if (*Status == EFI_NOT_STARTED) {
    *Skip = true;
    return true;
  }
  if (*Status != EFI_BUFFER_TOO_SMALL) {
    Network1Print(Network1Str::GetDataFailed, *Status);
    return false;
  }
  auto* const Info = static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO*>(AllocZeroPool(Size));
  if (Info == nullptr) {
    *Status = EFI_OUT_OF_RESOURCES;
    return false;
  }
  *Status = Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, Info);
  if (EFI_ERROR(*Status)) {
    Network1Print(Network1Str::GetDataFailed, *Status);
    ReleasePool(Info);
    return false;
  }
  *Station = Info->StationAddress;
  ReleasePool(Info);
  return true;
}

// The first interface with media whose address is configured (and is the source, when given).
EFI_STATUS PingChooseInterface(PING_RUN* Run, bool HasSource) {
  const EFI_GUID& Guid =
      Run->IpChoice == kPingIpv6 ? kIp6ServiceBindingGuid : EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid;
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) return Status;
  if (Count == 0) {
    ReleasePool(Handles);
    return EFI_NOT_FOUND;
  }
  const bool LinkLocal = Run->IpChoice == kPingIpv6 ? Ip6AddressIsLinkLocal(&Run->TargetAddress.v6)
                                                    : Ip4IsLinkLocal(Run->TargetAddress.v4);
  // The same link-local range is used on every link, so only a source address tells which
  // interface is meant.
  if (LinkLocal && !HasSource) {
    Network1Print(Network1Str::RequireSource);
    ReleasePool(Handles);
    return EFI_INVALID_PARAMETER;
  }
  if (Run->IpChoice == kPingIpv6) {
    // The firmware has no IPv6 stack whose children this command could drive.
    Network1Print(Network1Str::NetworkFailed, u"ping", EFI_UNSUPPORTED);
    ReleasePool(Handles);
    return EFI_UNSUPPORTED;
  }
  Status = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < Count && Run->InterfaceHandle == nullptr; ++Index) {
    // A given source address already decides the interface, so media state is asked only without
    // one.
    if (!HasSource) {
      EFI_STATUS MediaState = EFI_SUCCESS;
      gNetwork1MediaState(Handles[Index], &MediaState);
      if (MediaState != EFI_SUCCESS) continue;
    }
    EFI_IP4_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
    EFI_IP4_CONFIG2_PROTOCOL* Config = nullptr;
    Status = HandleProtocol(Handles[Index], Binding);
    if (!EFI_ERROR(Status)) Status = HandleProtocol(Handles[Index], Config);
    EFI_IPv4_ADDRESS Station{};
    bool Skip = false;
    // A failure on one interface ends the search, even if a later one would fit. EFI_DEVICE_ERROR
    // covers a size query that succeeded unexpectedly, which leaves no error in Status.
    if (EFI_ERROR(Status) || !PingReadStation(Config, &Station, &Skip, &Status)) {
      ReleasePool(Handles);
      return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
    }
    if (Skip) continue;
    const bool Chosen = HasSource ? CompareMem(&Station, &Run->SourceAddress.v4, 4) == 0
                                  : !IsZeroBuffer(&Station, 4) && !Ip4IsLinkLocal(Station);
    if (Chosen) {
      Run->InterfaceHandle = Handles[Index];
      Run->ServiceBinding = Binding;
    }
  }
  ReleasePool(Handles);
  if (Run->InterfaceHandle == nullptr) {
    Network1Print(Network1Str::NoInterfaces, u"ping");
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

// Undoes nothing on failure: PingCleanUp destroys the child if IpChild is set and closes the
// protocol if Ip4 is.
EFI_STATUS PingCreateChild(PING_RUN* Run) {
  RETURN_IF_ERROR(Run->ServiceBinding->CreateChild(Run->ServiceBinding, &Run->IpChild));
  void* Interface = nullptr;
  RETURN_IF_ERROR(gBS->OpenProtocol(Run->IpChild, &EFI_IP4_PROTOCOL::kGuid, &Interface,
                                    gImageHandle, Run->IpChild, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  Run->Ip4 = static_cast<EFI_IP4_PROTOCOL*>(Interface);
  EFI_IP4_CONFIG_DATA Config{};
  Config.DefaultProtocol = kIcmpProtocol;
  Config.AcceptIcmpErrors = true;
  // Agrees with a given -s, because PingChooseInterface matched that address against this
  // interface's station address.
  Config.UseDefaultAddress = true;
  Config.TimeToLive = kDefaultTtl;
  const EFI_STATUS Status = Run->Ip4->Configure(Run->Ip4, &Config);
  if (EFI_ERROR(Status)) Network1Print(Network1Str::ConfigFailed, Status);
  return Status;
}

// The milliseconds per tick of a 1 ms periodic timer, measured against Stall.
EFI_STATUS PingCalibrate(PING_RUN* Run) {
  // The timer event writes to this local variable, so the event has to be closed before the
  // function returns.
  volatile UINT32 Ticks = 0;
  EFI_EVENT Event = nullptr;
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, PingCountTick,
                                   const_cast<UINT32*>(&Ticks), &Event));
  // Holds off callbacks at TPL_CALLBACK, which would lengthen the time between stalls, while the
  // TPL_NOTIFY tick still gets through.
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS Status = gBS->SetTimer(Event, TimerPeriodic, kTickPeriod);
  UINT32 Stalls = 0;
  while (!EFI_ERROR(Status) && Ticks < kCalibrationTicks) {
    ++Stalls;
    gBS->Stall(kCalibrationStallUs);
  }
  gBS->RestoreTPL(OldTpl);
  gBS->SetTimer(Event, TimerCancel, 0);
  gBS->CloseEvent(Event);
  RETURN_IF_ERROR(Status);
  // A timer that really fires every 10 ms needs about 100 stalls of 1 ms for 10 ticks, which gives
  // 10. Fewer stalls than ticks would divide to 0, and then no request could ever time out.
  if (Stalls < Ticks) return EFI_DEVICE_ERROR;
  Run->TickPeriodMs = Stalls / Ticks;
  return EFI_SUCCESS;
}

// EFI_NOT_READY passes as success: SentCount is still 0, so PingOnTick tries sequence number 1
// again. Other errors get a message and end the command.
EFI_STATUS PingStartFirst(PING_RUN* Run) {
  const EFI_STATUS Status = PingTransmitRequest(Run);
  if (Status == EFI_SUCCESS || Status == EFI_NOT_READY) return EFI_SUCCESS;
  if (Status == EFI_NOT_FOUND) {
    Network1Print(Network1Str::NoSources, PingTargetText);
  } else if (Status == EFI_NO_MAPPING) {
    Network1Print(Network1Str::NoRoute, PingTargetText, PingSourceText);
  } else {
    Network1Print(Network1Str::NetworkFailed, u"ping", Status);
  }
  return Status;
}

// Steps from choosing the interface to the end of the poll loop; an error here is the command's
// failure.
EFI_STATUS PingExecute(PING_RUN* Run, bool HasSource) {
  RETURN_IF_ERROR(PingChooseInterface(Run, HasSource));
  RETURN_IF_ERROR(PingCreateChild(Run));
  Network1Print(Network1Str::PingStart, PingTargetText, Run->PacketSize);
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PingOnReply, Run,
                                   &Run->ReceiveToken.Event));
  Run->ReceiveToken.Status = EFI_NOT_READY;
  EFI_STATUS Status = Run->Ip4->Receive(Run->Ip4, &Run->ReceiveToken);
  if (EFI_ERROR(Status)) {
    Network1Print(Network1Str::ReceiveFailed, Status);
    return Status;
  }
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PingOnTick, Run,
                                   &Run->SendTimer));
  // Has to come before the first request, since timeouts and round trip times are computed with
  // TickPeriodMs.
  RETURN_IF_ERROR(PingCalibrate(Run));
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, PingCountTick,
                                   const_cast<UINT32*>(&Run->TickCount), &Run->TickTimer));
  RETURN_IF_ERROR(gBS->SetTimer(Run->TickTimer, TimerPeriodic, kTickPeriod));
  RETURN_IF_ERROR(PingStartFirst(Run));
  // Armed only after the first send, so that PingOnTick can't send a request in the middle of
  // PingStartFirst.
  Status = gBS->SetTimer(Run->SendTimer, TimerPeriodic, kSendPeriod);
  while (!EFI_ERROR(Status) && Run->RunStatus == EFI_NOT_READY) {
    Run->Ip4->Poll(Run->Ip4);
    if (ShellLibBreakRequested()) Run->RunStatus = EFI_ABORTED;
  }
  gBS->SetTimer(Run->SendTimer, TimerCancel, 0);
  // RunStatus is not returned: after a timeout or a user break the summary is still printed and
  // the command succeeds.
  return Status;
}

// Requests still pending after a break count as lost. With 10 sent, 10 settled and 2 of them timed
// out, 8 were received and the loss is 100 - 800 / 10 = 20%. Without a reply there is no average
// to divide, so the second line is left out.
void PingPrintSummary(const PING_RUN& Run) {
  if (Run.SentCount == 0) return;
  const UINT64 Received = Run.AnsweredCount - Run.TimedOutCount;
  Network1Print(Network1Str::PingSummary, Run.SentCount, Received,
                100 - Received * 100 / Run.SentCount, Run.RttTotal);
  if (Received == 0) return;
  const UINT64 Average = Run.RttTotal / Received;
  Network1Print(Network1Str::PingRtt, Run.RttLowest, Run.RttLowest + Run.TickPeriodMs,
                Run.RttHighest, Run.RttHighest + Run.TickPeriodMs, Average,
                Average + Run.TickPeriodMs);
}

// Runs at TPL_CALLBACK, so that neither the send timer nor a reply can come in between.
void PingCleanUp(PING_RUN* Run) {
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  // Makes PingOnReply return at once, should it still be called after this.
  Run->RunStatus = EFI_ABORTED;
  while (!IsListEmpty(&Run->PendingList)) {
    LIST_NODE* const Node = GetFirstNode(&Run->PendingList);
    UnlinkNode(Node);
    PingFreeRequest(Run, reinterpret_cast<PING_REQUEST*>(Node));
  }
  if (Run->TickTimer != nullptr) {
    gBS->SetTimer(Run->TickTimer, TimerCancel, 0);
    gBS->CloseEvent(Run->TickTimer);
  }
  if (Run->SendTimer != nullptr) gBS->CloseEvent(Run->SendTimer);
  if (Run->ReceiveToken.Event != nullptr) {
    if (Run->Ip4 != nullptr) Run->Ip4->Cancel(Run->Ip4, &Run->ReceiveToken);
    gBS->CloseEvent(Run->ReceiveToken.Event);
  }
  if (Run->IpChild != nullptr) {
    if (Run->Ip4 != nullptr) {
      gBS->CloseProtocol(Run->IpChild, &EFI_IP4_PROTOCOL::kGuid, gImageHandle, Run->IpChild);
    }
    // Comes after the cancels and CloseProtocol, which still need the child.
    Run->ServiceBinding->DestroyChild(Run->ServiceBinding, Run->IpChild);
  }
  Run->Signature = 0;
  gBS->RestoreTPL(OldTpl);
  ReleasePool(Run);
}

// Reads a count or size option into *Value; false (after the message) when it is out of range.
bool PingReadLimit(const ShellParamPackage& Params, const CHAR16* Flag, UINT32 Lowest,
                   UINT32 Highest, UINT32* Value) {
  const CHAR16* const Text = Params.Value(Flag);
  if (Text == nullptr) return true;
  const UINTN Number = ShellLibTextToUintn(Text);
  // Compared at full width before the cast; on a 64-bit machine 4294967306 would otherwise turn
  // into 10 and pass.
  if (Number < Lowest || Number > Highest) {
    Network1Print(Network1Str::InvalidArgument, u"ping", Text);
    return false;
  }
  *Value = static_cast<UINT32>(Number);
  return true;
}

// Prints the message itself, so callers only have to return.
bool PingReadAddress(const CHAR16* Text, UINT32 IpChoice, EFI_IP_ADDRESS* Address) {
  const EFI_STATUS Status = IpChoice == kPingIpv6 ? StrToIpv6Address(Text, nullptr, &Address->v6)
                                                  : StrToIpv4Address(Text, nullptr, &Address->v4);
  if (EFI_ERROR(Status)) Network1Print(Network1Str::InvalidArgument, u"ping", Text);
  return !EFI_ERROR(Status);
}

// Checks the arguments before it allocates the run, so the early returns have nothing to free.
SHELL_STATUS PingRunCommand(const ShellParamPackage& Params) {
  const UINT32 IpChoice = Params.HasFlag(u"-_ip6") ? kPingIpv6 : kPingIpv4;
  UINT32 RequestCount = kDefaultCount;
  UINT32 PacketSize = kDefaultSize;
  if (!PingReadLimit(Params, u"-n", 1, kMaxCount, &RequestCount) ||
      !PingReadLimit(Params, u"-l", sizeof(PING_ECHO_HEADER), kMaxSize, &PacketSize)) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_IP_ADDRESS Source{};
  PingSourceText = Params.Value(u"-s");
  if (PingSourceText == nullptr) PingSourceText = Params.Value(u"-_s");
  if (PingSourceText != nullptr && !PingReadAddress(PingSourceText, IpChoice, &Source)) {
    return SHELL_INVALID_PARAMETER;
  }
  const UINTN Count = Params.PositionalCount();
  if (Count <= 1) {
    Network1Print(Network1Str::TooFew, u"ping");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count > 2) {
    Network1Print(Network1Str::TooMany, u"ping");
    return SHELL_INVALID_PARAMETER;
  }
  PingTargetText = Params.Positional(1);
  EFI_IP_ADDRESS Target{};
  if (!PingReadAddress(PingTargetText, IpChoice, &Target)) return SHELL_INVALID_PARAMETER;

  auto* const Run = static_cast<PING_RUN*>(AllocZeroPool(sizeof(PING_RUN)));
  if (Run == nullptr) return SHELL_OUT_OF_RESOURCES;
  Run->Signature = kSignature;
  Run->RequestCount = RequestCount;
  Run->PacketSize = PacketSize;
  Run->IpChoice = IpChoice;
  Run->SourceAddress = Source;
  Run->TargetAddress = Target;
  Run->RunStatus = EFI_NOT_READY;
  Run->RttLowest = ~0ULL;
  InitListHead(&Run->PendingList);
  const EFI_STATUS Status = PingExecute(Run, PingSourceText != nullptr);
  // Has to precede PingCleanUp, which frees Run.
  if (!EFI_ERROR(Status)) PingPrintSummary(*Run);
  PingCleanUp(Run);
  return EFI_ERROR(Status) ? SHELL_ACCESS_DENIED : SHELL_SUCCESS;
}

}  // namespace

// The Internet checksum: the complement of the one's complement sum of 16-bit words, read low byte
// first so that the result can be stored as it is on a little-endian machine. Words FFFF and 0002
// add up to 10001, fold to 0002 and return FFFD. The largest message, 32768 bytes, can't overflow
// the 32-bit sum.
UINT16 PingChecksum(const void* Message, UINTN Length) {
  const auto* const Bytes = static_cast<const UINT8*>(Message);
  UINT32 Sum = 0;
  for (UINTN Index = 0; Index + 1 < Length; Index += 2) {
    Sum += static_cast<UINT32>(Bytes[Index]) | static_cast<UINT32>(Bytes[Index + 1]) << 8;
  }
  // An odd last byte counts as a word whose high byte is zero.
  if ((Length & 1) != 0) Sum += Bytes[Length - 1];
  while ((Sum >> 16) != 0) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return static_cast<UINT16>(~Sum);
}

// True only for the address "::", all 16 bytes zero.
bool Ip6AddressIsUnspecified(const EFI_IPv6_ADDRESS* Address) {
  ASSERT(Address != nullptr);
  return IsZeroBuffer(Address, sizeof(*Address));
}

// Tests the first 8 bytes, so the 54 bits after the fe80::/10 prefix must be zero too: fe80::1
// passes, fe80:1::1 does not.
bool Ip6AddressIsLinkLocal(const EFI_IPv6_ADDRESS* Address) {
  ASSERT(Address != nullptr);
  return Address->Addr[0] == 0xFE && Address->Addr[1] == 0x80 && IsZeroBuffer(&Address->Addr[2], 6);
}

// Supplies the flags and strings in kPing; the command's own work is in PingRunCommand.
SHELL_STATUS EFIAPI ShellCmdPing(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kPing, PingRunCommand);
}
