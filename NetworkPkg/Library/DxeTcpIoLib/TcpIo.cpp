// The blocking TCP channel: each operation starts one token and polls until it completes.
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/NetLib.h>
#include <Library/TcpIoLib.h>
#include <Library/UefiLib.h>
#include <Support/PoolPtr.h>

namespace {

// Drives the UEFI TCP4 and TCP6 protocols through one channel and makes their token-based calls
// synchronous. TcpIoCreate makes a service child, opens and configures its protocol, and creates
// one event per token; TcpIoNotify then sets the channel flag tied to a signalled event. Connect,
// send, receive and abort clear such a flag, start the token through TcpCalls and poll until the
// flag is set. TcpIoDestroy undoes whatever creation reached, so it also serves as the failure
// path. The flags live inside the channel, which must therefore stay at one address from creation
// to destruction.
constexpr UINT32 kSocketBufferSize = 2 * 1024 * 1024;
constexpr UINT32 kDataRetries = 6;
constexpr UINT32 kKeepAliveProbes = 4;
constexpr UINT8 kTypeOfService = 8;
constexpr UINT8 kTimeToLive = 255;
constexpr UINT64 kTcp6ConfigureTime = 10 * 10000000ull;  // 10 s in 100 ns units.

bool IsKnownVersion(const TCP_IO_CHANNEL& TcpIo) {
  return TcpIo.TcpVersion == kTcpVersion4 || TcpIo.TcpVersion == kTcpVersion6;
}
bool IsV4(const TCP_IO_CHANNEL& TcpIo) { return TcpIo.TcpVersion == kTcpVersion4; }

const EFI_GUID& ServiceBindingGuid(UINT8 Version) {
  return Version == kTcpVersion4 ? EFI_TCP4_SERVICE_BINDING_PROTOCOL::kGuid
                                 : EFI_TCP6_SERVICE_BINDING_PROTOCOL::kGuid;
}
const EFI_GUID& ProtocolGuid(UINT8 Version) {
  return Version == kTcpVersion4 ? EFI_TCP4_PROTOCOL::kGuid : EFI_TCP6_PROTOCOL::kGuid;
}

// The protocol that carries data: the accepted child's once there is one.
void* DataProtocol(const TCP_IO_CHANNEL& TcpIo) {
  // Either version's pointer is read through the Tcp4 member, so that member and Tcp6 must share
  // storage.
  return TcpIo.IsListenDone ? static_cast<void*>(TcpIo.NewTcp.Tcp4)
                            : static_cast<void*>(TcpIo.Tcp.Tcp4);
}

// The two versions differ only in where each member sits in the table.
struct TcpCalls {
  void* This;
  bool V4;
  EFI_STATUS Connect(EFI_TCP4_CONNECTION_TOKEN* Token) const {
    return V4 ? Tcp4()->Connect(Tcp4(), Token) : Tcp6()->Connect(Tcp6(), Token);
  }
  EFI_STATUS Transmit(EFI_TCP4_IO_TOKEN* Token) const {
    return V4 ? Tcp4()->Transmit(Tcp4(), Token) : Tcp6()->Transmit(Tcp6(), Token);
  }
  EFI_STATUS Receive(EFI_TCP4_IO_TOKEN* Token) const {
    return V4 ? Tcp4()->Receive(Tcp4(), Token) : Tcp6()->Receive(Tcp6(), Token);
  }
  EFI_STATUS Close(EFI_TCP4_CLOSE_TOKEN* Token) const {
    return V4 ? Tcp4()->Close(Tcp4(), Token) : Tcp6()->Close(Tcp6(), Token);
  }
  EFI_STATUS Cancel(EFI_TCP4_COMPLETION_TOKEN* Token) const {
    return V4 ? Tcp4()->Cancel(Tcp4(), Token) : Tcp6()->Cancel(Tcp6(), Token);
  }
  EFI_STATUS Poll() const { return V4 ? Tcp4()->Poll(Tcp4()) : Tcp6()->Poll(Tcp6()); }
  EFI_STATUS Unconfigure() const {
    return V4 ? Tcp4()->Configure(Tcp4(), nullptr) : Tcp6()->Configure(Tcp6(), nullptr);
  }
  EFI_TCP4_PROTOCOL* Tcp4() const { return static_cast<EFI_TCP4_PROTOCOL*>(This); }
  EFI_TCP6_PROTOCOL* Tcp6() const { return static_cast<EFI_TCP6_PROTOCOL*>(This); }
};

template <typename Option>
Option ChannelOption() {
  // A 2 MiB buffer is 2,097,152 bytes, while the window field of a TCP header stops at 65,535, so
  // window scaling has to be on for the peer to use the whole buffer.
  return {.ReceiveBufferSize = kSocketBufferSize,
          .SendBufferSize = kSocketBufferSize,
          .MaxSynBackLog = 0,
          .ConnectionTimeout = 0,
          .DataRetries = kDataRetries,
          .FinTimeout = 0,
          .TimeWaitTimeout = 0,
          .KeepAliveProbes = kKeepAliveProbes,
          .KeepAliveTime = 0,
          .KeepAliveInterval = 0,
          .EnableNagle = false,
          .EnableTimeStamp = false,
          .EnableWindowScaling = true,
          .EnableSelectiveAck = false,
          .EnablePathMtuDiscovery = false};
}

EFI_STATUS ConfigureTcp4(EFI_TCP4_PROTOCOL& Tcp, const TCP4_IO_CONFIG_DATA& Config) {
  EFI_TCP4_OPTION Option = ChannelOption<EFI_TCP4_OPTION>();
  EFI_TCP4_CONFIG_DATA Data{};
  Data.TypeOfService = kTypeOfService;
  Data.TimeToLive = kTimeToLive;
  Data.AccessPoint.UseDefaultAddress = false;
  Data.AccessPoint.StationAddress = Config.LocalIp;
  Data.AccessPoint.SubnetMask = Config.SubnetMask;
  Data.AccessPoint.StationPort = Config.StationPort;
  Data.AccessPoint.RemoteAddress = Config.RemoteIp;
  Data.AccessPoint.RemotePort = Config.RemotePort;
  Data.AccessPoint.ActiveFlag = Config.ActiveFlag;
  // Data points at a local option block, so it is valid only for Configure calls made before this
  // function returns.
  Data.ControlOption = &Option;
  RETURN_IF_ERROR(Tcp.Configure(&Tcp, &Data));
  const EFI_IPv4_ADDRESS None{};
  if (CompareMem(&Config.Gateway, &None, sizeof None) == 0) return EFI_SUCCESS;
  // A zero subnet with a zero mask matches every destination, which makes this the default route.
  EFI_IPv4_ADDRESS Subnet{}, Mask{}, Gateway = Config.Gateway;
  return Tcp.Routes(&Tcp, false, &Subnet, &Mask, &Gateway);
}

EFI_STATUS ConfigureTcp6(EFI_TCP6_PROTOCOL& Tcp, const TCP6_IO_CONFIG_DATA& Config) {
  EFI_TCP6_OPTION Option = ChannelOption<EFI_TCP6_OPTION>();
  EFI_TCP6_CONFIG_DATA Data{};
  Data.TrafficClass = 0;
  Data.HopLimit = kTimeToLive;
  Data.AccessPoint.StationPort = Config.StationPort;
  Data.AccessPoint.RemoteAddress = Config.RemoteIp;
  Data.AccessPoint.RemotePort = Config.RemotePort;
  Data.AccessPoint.ActiveFlag = Config.ActiveFlag;
  Data.ControlOption = &Option;
  EFI_STATUS Status = Tcp.Configure(&Tcp, &Data);
  // Success and every other error go straight back; only EFI_NO_MAPPING is worth waiting out.
  if (Status != EFI_NO_MAPPING) return Status;
  // The IPv6 address is still being configured: keep trying while it is.
  EFI_EVENT Timer = nullptr;
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer));
  Status = gBS->SetTimer(Timer, TimerRelative, kTcp6ConfigureTime);
  if (!EFI_ERROR(Status)) {
    // SetTimer has just overwritten Status with success, and the loop would not run without an
    // error in it.
    Status = EFI_NO_MAPPING;
    // Once started, the loop retries after any error, not just EFI_NO_MAPPING. When the timer
    // fires, the last Configure error is returned rather than EFI_TIMEOUT.
    while (EFI_ERROR(Status) && EFI_ERROR(gBS->CheckEvent(Timer))) {
      Tcp.Poll(&Tcp);
      Status = Tcp.Configure(&Tcp, &Data);
    }
  }
  gBS->CloseEvent(Timer);
  return Status;
}

EFI_STATUS CreateTokenEvents(TCP_IO_CHANNEL& TcpIo) {
  // Each event is paired with the flag that TcpIoNotify will set. A wrong pair would leave
  // WaitForToken polling a flag that its token does not set.
  const struct {
    EFI_EVENT* Event;
    BOOLEAN* Done;
  } kTokens[] = {{&TcpIo.ConnToken.CompletionToken.Event, &TcpIo.IsConnDone},
                 {&TcpIo.TxToken.CompletionToken.Event, &TcpIo.IsTxDone},
                 {&TcpIo.RxToken.CompletionToken.Event, &TcpIo.IsRxDone},
                 {&TcpIo.CloseToken.CompletionToken.Event, &TcpIo.IsCloseDone},
                 {&TcpIo.ListenToken.CompletionToken.Event, &TcpIo.IsListenDone}};
  for (const auto& Token : kTokens) {
    RETURN_IF_ERROR(
        gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, TcpIoNotify, Token.Done, Token.Event));
  }
  return EFI_SUCCESS;
}

EFI_STATUS CreateChannel(EFI_HANDLE Controller, EFI_HANDLE Image, UINT8 Version,
                         const TCP_IO_CONFIG_DATA& Config, TCP_IO_CHANNEL& TcpIo) {
  // Recorded before anything can fail, because TcpIoDestroy returns at once for an unknown version
  // and needs Image and Controller to close the protocol and destroy the child.
  TcpIo.TcpVersion = Version;
  TcpIo.Image = Image;
  TcpIo.Controller = Controller;
  RETURN_IF_ERROR(
      NetServiceChildCreate(Controller, Image, &ServiceBindingGuid(Version), &TcpIo.Handle));
  void* Tcp = nullptr;
  RETURN_IF_ERROR(gBS->OpenProtocol(TcpIo.Handle, &ProtocolGuid(Version), &Tcp, Image, Controller,
                                    EFI_OPEN_PROTOCOL_BY_DRIVER));
  if (Version == kTcpVersion4) {
    ASSERT_TEXT(Tcp != nullptr, "Tcp4 != ((void *) 0)");
    TcpIo.Tcp.Tcp4 = static_cast<EFI_TCP4_PROTOCOL*>(Tcp);
    RETURN_IF_ERROR(ConfigureTcp4(*TcpIo.Tcp.Tcp4, Config.Tcp4IoConfigData));
  } else {
    ASSERT_TEXT(Tcp != nullptr, "Tcp6 != ((void *) 0)");
    TcpIo.Tcp.Tcp6 = static_cast<EFI_TCP6_PROTOCOL*>(Tcp);
    RETURN_IF_ERROR(ConfigureTcp6(*TcpIo.Tcp.Tcp6, Config.Tcp6IoConfigData));
  }
  RETURN_IF_ERROR(CreateTokenEvents(TcpIo));
  TcpIo.RxToken.Packet.RxData =
      static_cast<EFI_TCP4_RECEIVE_DATA*>(AllocZeroPool(sizeof(EFI_TCP4_RECEIVE_DATA)));
  return TcpIo.RxToken.Packet.RxData != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// Polls until *Done, or until Timeout fires while the token is still open.
EFI_STATUS WaitForToken(const TcpCalls& Calls, const BOOLEAN& Done,
                        EFI_TCP4_COMPLETION_TOKEN& Token, EFI_EVENT Timeout) {
  // Done is a reference into the channel, since TcpIoNotify changes it while this loop polls. A
  // null Timeout means waiting as long as it takes.
  while (!Done) {
    // The second look at Done covers a token that completes after the loop test: it then counts as
    // finished even though the timer has fired.
    if (Timeout != nullptr && !EFI_ERROR(gBS->CheckEvent(Timeout)) && !Done) {
      // The token is withdrawn so that the driver does not go on using it and its buffers after
      // the caller has returned.
      Calls.Cancel(&Token);
      return EFI_TIMEOUT;
    }
    Calls.Poll();
  }
  return Token.Status;
}

EFI_STATUS CheckDataChannel(const TCP_IO_CHANNEL* TcpIo, const NET_BUF* Packet) {
  if (TcpIo == nullptr || TcpIo->Tcp.Tcp4 == nullptr || Packet == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsKnownVersion(*TcpIo)) return EFI_UNSUPPORTED;
  return DataProtocol(*TcpIo) == nullptr ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// Fills one fragment with as many receives as it takes.
EFI_STATUS ReceiveFragment(TCP_IO_CHANNEL& TcpIo, const TcpCalls& Calls,
                           const NET_EXT_FRAGMENT& Fragment, EFI_EVENT Timeout) {
  EFI_TCP4_RECEIVE_DATA& RxData = *TcpIo.RxToken.Packet.RxData;
  UINT32 Filled = 0;
  // A receive may return fewer bytes than asked. If a 48-byte fragment gets 20 at a time, Filled
  // goes 20, 40, 48 and the last round asks for 8.
  while (Filled < Fragment.Len) {
    const UINT32 Wanted = Fragment.Len - Filled;
    RxData.UrgentFlag = false;
    // The driver overwrites the lengths with what it delivered, so length, count and table are set
    // again for every round.
    RxData.DataLength = Wanted;
    RxData.FragmentCount = 1;
    RxData.FragmentTable[0] = {Wanted, Fragment.Data + Filled};
    TcpIo.IsRxDone = false;
    RETURN_IF_ERROR(Calls.Receive(&TcpIo.RxToken));
    // The same event covers all rounds, so a one-shot timer limits the whole receive and not each
    // piece.
    RETURN_IF_ERROR(WaitForToken(Calls, TcpIo.IsRxDone, TcpIo.RxToken.CompletionToken, Timeout));
    TcpIo.IsRxDone = false;
    const UINT32 Got = RxData.FragmentTable[0].FragmentLength;
    if (Got > Wanted) return EFI_DEVICE_ERROR;
    Filled += Got;
  }
  return EFI_SUCCESS;
}

}  // namespace

void EFIAPI TcpIoNotify(EFI_EVENT Event, void* Context) {
  if (Event != nullptr && Context != nullptr) *static_cast<BOOLEAN*>(Context) = true;
}

EFI_STATUS TcpIoCreate(EFI_HANDLE Controller, EFI_HANDLE Image, UINT8 TcpVersion,
                       const TCP_IO_CONFIG_DATA* ConfigData, TCP_IO_CHANNEL* TcpIo) {
  if (TcpIo == nullptr || ConfigData == nullptr) return EFI_INVALID_PARAMETER;
  // Null fields are how TcpIoDestroy tells what was not created, so the caller's memory is cleared
  // first. A channel still in use must not be passed, as its handles would be lost.
  ZeroMem(TcpIo, sizeof *TcpIo);
  if (TcpVersion != kTcpVersion4 && TcpVersion != kTcpVersion6) return EFI_UNSUPPORTED;
  const EFI_STATUS Status = CreateChannel(Controller, Image, TcpVersion, *ConfigData, *TcpIo);
  if (EFI_ERROR(Status)) TcpIoDestroy(TcpIo);
  return Status;
}

// Accepts a partly built channel, because each resource is released only if its field is set. The
// channel is cleared at the end, so a second call finds no known version and returns.
void TcpIoDestroy(TCP_IO_CHANNEL* TcpIo) {
  if (TcpIo == nullptr || !IsKnownVersion(*TcpIo)) return;
  for (EFI_EVENT Event :
       {TcpIo->ConnToken.CompletionToken.Event, TcpIo->TxToken.CompletionToken.Event,
        TcpIo->RxToken.CompletionToken.Event, TcpIo->CloseToken.CompletionToken.Event,
        TcpIo->ListenToken.CompletionToken.Event}) {
    if (Event != nullptr) gBS->CloseEvent(Event);
  }
  if (TcpIo->RxToken.Packet.RxData != nullptr) ReleasePool(TcpIo->RxToken.Packet.RxData);
  TcpIo->RxToken.Packet.RxData = nullptr;
  const EFI_GUID& Guid = ProtocolGuid(TcpIo->TcpVersion);
  if (TcpIo->Tcp.Tcp4 != nullptr) {
    TcpCalls{TcpIo->Tcp.Tcp4, IsV4(*TcpIo)}.Unconfigure();
    gBS->CloseProtocol(TcpIo->Handle, &Guid, TcpIo->Image, TcpIo->Controller);
  }
  // NewTcp and NewChildHandle count only after the listen token has completed; the accepted
  // instance is closed on its own handle, not on the channel's.
  if (TcpIo->IsListenDone && TcpIo->NewTcp.Tcp4 != nullptr) {
    TcpCalls{TcpIo->NewTcp.Tcp4, IsV4(*TcpIo)}.Unconfigure();
    gBS->CloseProtocol(TcpIo->ListenToken.NewChildHandle, &Guid, TcpIo->Image, TcpIo->Controller);
  }
  if (TcpIo->Handle != nullptr) {
    NetServiceChildDestroy(TcpIo->Controller, TcpIo->Image, &ServiceBindingGuid(TcpIo->TcpVersion),
                           TcpIo->Handle);
  }
  *TcpIo = TCP_IO_CHANNEL{};
}

EFI_STATUS TcpIoConnect(TCP_IO_CHANNEL* TcpIo, EFI_EVENT TimeoutEvent) {
  if (TcpIo == nullptr || TcpIo->Tcp.Tcp4 == nullptr) return EFI_INVALID_PARAMETER;
  if (!IsKnownVersion(*TcpIo)) return EFI_UNSUPPORTED;
  const TcpCalls Calls{TcpIo->Tcp.Tcp4, IsV4(*TcpIo)};
  // Cleared before the call, since the event may be signalled while Connect is still running.
  // Clearing it afterwards could erase the completion and leave the wait without an end.
  TcpIo->IsConnDone = false;
  RETURN_IF_ERROR(Calls.Connect(&TcpIo->ConnToken));
  return WaitForToken(Calls, TcpIo->IsConnDone, TcpIo->ConnToken.CompletionToken, TimeoutEvent);
}

void TcpIoAbort(TCP_IO_CHANNEL* TcpIo) {
  if (TcpIo == nullptr || TcpIo->Tcp.Tcp4 == nullptr || !IsKnownVersion(*TcpIo)) return;
  const TcpCalls Calls{TcpIo->Tcp.Tcp4, IsV4(*TcpIo)};
  TcpIo->IsCloseDone = false;
  TcpIo->CloseToken.AbortOnClose = true;
  // A refused close does not signal its event, so waiting for IsCloseDone would not end.
  if (EFI_ERROR(Calls.Close(&TcpIo->CloseToken))) return;
  while (!TcpIo->IsCloseDone) Calls.Poll();
}

EFI_STATUS TcpIoSend(TCP_IO_CHANNEL* TcpIo, NET_BUF* Packet) {
  RETURN_IF_ERROR(CheckDataChannel(TcpIo, Packet));
  UINT32 Count = Packet->BlockOpNum;
  // One allocation holds the descriptor, its table and a scratch array behind it. With three
  // blocks that is the header, 3 table entries and 3 NET_EXT_FRAGMENT entries, and Fragments
  // starts at the last 3.
  const UINTN Size = offsetof(EFI_TCP4_TRANSMIT_DATA, FragmentTable) +
                     Count * sizeof(EFI_TCP4_FRAGMENT_DATA) + sizeof(NET_EXT_FRAGMENT) * Count;
  PoolPtr<EFI_TCP4_TRANSMIT_DATA> TxData = PoolPtr<EFI_TCP4_TRANSMIT_DATA>::Zeroed(Size);
  if (!TxData) return EFI_OUT_OF_RESOURCES;
  auto* const Fragments = reinterpret_cast<NET_EXT_FRAGMENT*>(
      reinterpret_cast<UINT8*>(TxData.Get()) + Size - sizeof(NET_EXT_FRAGMENT) * Count);
  RETURN_IF_ERROR(NetBufToFragments(Packet, Fragments, &Count));
  TxData->Push = true;
  TxData->Urgent = false;
  TxData->DataLength = Packet->TotalSize;
  TxData->FragmentCount = Count;
  EFI_TCP4_FRAGMENT_DATA* const Table = TxData->FragmentTable;
  for (UINT32 Index = 0; Index < Count; ++Index) {
    Table[Index] = {Fragments[Index].Len, Fragments[Index].Data};
  }
  const TcpCalls Calls{DataProtocol(*TcpIo), IsV4(*TcpIo)};
  TcpIo->TxToken.Packet.TxData = TxData.Get();
  TcpIo->IsTxDone = false;
  RETURN_IF_ERROR(Calls.Transmit(&TcpIo->TxToken));
  // No timeout is offered here: TxData is freed on return, so the driver must have finished with
  // it first.
  const EFI_STATUS Status =
      WaitForToken(Calls, TcpIo->IsTxDone, TcpIo->TxToken.CompletionToken, nullptr);
  TcpIo->IsTxDone = false;
  return Status;
}

// Fills every fragment of Packet before it succeeds. On an error or timeout the bytes already
// stored stay in the packet, but their number is not reported. The unnamed bool has no effect.
EFI_STATUS TcpIoRecv(TCP_IO_CHANNEL* TcpIo, NET_BUF* Packet, bool, EFI_EVENT TimeoutEvent) {
  RETURN_IF_ERROR(CheckDataChannel(TcpIo, Packet));
  if (TcpIo->RxToken.Packet.RxData == nullptr) return EFI_INVALID_PARAMETER;
  UINT32 Count = Packet->BlockOpNum;
  PoolPtr<NET_EXT_FRAGMENT> Fragments =
      PoolPtr<NET_EXT_FRAGMENT>::Zeroed(sizeof(NET_EXT_FRAGMENT) * (Count == 0 ? 1 : Count));
  if (!Fragments) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(NetBufToFragments(Packet, Fragments.Get(), &Count));
  const TcpCalls Calls{DataProtocol(*TcpIo), IsV4(*TcpIo)};
  for (UINT32 Index = 0; Index < Count; ++Index) {
    RETURN_IF_ERROR(ReceiveFragment(*TcpIo, Calls, Fragments[Index], TimeoutEvent));
  }
  return EFI_SUCCESS;
}
