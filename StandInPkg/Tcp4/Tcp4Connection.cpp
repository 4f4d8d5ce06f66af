// The members of a TCP4 child, and the driver that makes the children.
#include "Tcp4Connection.h"

#include <Library/AllocationLib.h>
#include <Library/BaseCryptLib.h>
#include <Library/DeviceDriverLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePath.h>
#include <Support/TplGuard.h>

namespace {

// Carries out the protocol calls of a TCP4 child over an IPv4 carrier, and registers the driver
// that makes and destroys the children. Configure comes first: it copies the settings, picks the
// port and starts the carrier. Connect then sets up the sequence numbers and starts the handshake,
// after which Transmit and Receive queue the caller's tokens until their events are signalled.
// Calls that touch the connection's state raise to TPL_CALLBACK, the level of the timer's
// notification, so the two do not interleave. Ports and initial sequence numbers draw on state
// that all children share.
constexpr UINT8 kTcp = 6;
constexpr UINT16 kFirstEphemeralPort = 49152;

// Drawn once a boot, by the first child that is configured (a boot that opens no connection
// spends nothing on the timer noise). A boot that goes exactly as the last one, as a virtual
// machine's does, would otherwise open its connections from the same port with the same initial
// sequence number, and a peer that still holds the last boot's connection would take the new
// one's segments for that connection's (RFC 6056, RFC 6528).
constinit bool mBootNumbersDrawn = false;
constinit UINT16 mNextPort = kFirstEphemeralPort;
constinit UINT32 mIssOffset = 0;

bool IsZero(const EFI_IPv4_ADDRESS& Address) { return ReadBe32(Address.Addr) == 0; }

// The inverse of a contiguous mask is a run of low ones, and adding one clears them all:
// 0xFFFFFF00 gives 0xFF & 0x100 = 0. For 0xFF00FF00 the result is 0x00FF0000. A mask of 0 passes
// too, so IsStation tests for it separately.
bool IsContiguous(UINT32 Mask) { return (~Mask & (~Mask + 1)) == 0; }

// A unicast address of a subnet: neither 0, class D or E, nor the subnet's first or last address.
bool IsStation(const EFI_IPv4_ADDRESS& Address, const EFI_IPv4_ADDRESS& Mask) {
  const UINT32 Host = ReadBe32(Address.Addr);
  const UINT32 Bits = ReadBe32(Mask.Addr);
  if (Bits == 0 || !IsContiguous(Bits) || Host == 0 || Host >= 0xE0000000) return false;
  const UINT32 Part = Host & ~Bits;
  // Subnets of one or two addresses have no first and last address to set aside. In others the
  // host part may be neither all zeros nor all ones: with 0xFFFFFF00, neither 0 nor 0xFF.
  return Bits >= 0xFFFFFFFE || (Part != 0 && Part != ~Bits);
}

// The status is written before the signal, because the caller's notification can run inside
// SignalEvent and read it. It may also reuse the token, so callers of this function take the token
// out of its queue first.
void Complete(EFI_TCP4_COMPLETION_TOKEN& Token, EFI_STATUS Status) {
  Token.Status = Status;
  gBS->SignalEvent(Token.Event);
}

EFI_STATUS DrawBootNumbers() {
  if (mBootNumbersDrawn) return EFI_SUCCESS;
  UINT8 Seed[16];
  if (!TscNoiseSeed128Get(Seed)) return EFI_DEVICE_ERROR;
  UINT16 Port = 0;
  CopyMem(&Port, Seed, sizeof Port);
  // The remainder is 0 to 16383, which gives ports 49152 to 65535. As 16384 divides 65536, each
  // port is equally likely for an evenly spread input.
  mNextPort = static_cast<UINT16>(kFirstEphemeralPort + Port % 16384);
  CopyMem(&mIssOffset, Seed + sizeof Port, sizeof mIssOffset);
  ZeroMem(Seed, sizeof Seed);
  // Set only after a successful draw, so that a later Configure tries again after a failure.
  mBootNumbersDrawn = true;
  return EFI_SUCCESS;
}

UINT16 EphemeralPort() {
  const UINT16 Port = mNextPort;
  // After 65535 the ports start again at 49152; a plain increment would wrap to 0.
  mNextPort = Port == 0xFFFF ? kFirstEphemeralPort : static_cast<UINT16>(Port + 1);
  return Port;
}

// Boot services have no call that only reads the level. RaiseTPL returns the old one, and the
// highest level is a valid target from any other.
EFI_TPL CurrentTpl() {
  const EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Tpl);
  return Tpl;
}

}  // namespace

// The order matters: the reset needs a carrier that can still send, and the waiting tokens are
// completed before the configuration goes. The timers exist only once Connect has run, hence the
// null checks.
Tcp4Connection::~Tcp4Connection() {
  Reset();
  Fail(EFI_ABORTED);
  Unconfigure();
  if (mTimer != nullptr) gBS->CloseEvent(mTimer);
  if (mTickSignal != nullptr) gBS->CloseEvent(mTickSignal);
}

// The entries follow the order of the protocol's members. Forward gets from the Protocol member
// back to its connection. The entry for listening is refused, in keeping with CheckConfig, which
// takes active opens only.
void Tcp4Connection::FillProtocol() {
  constexpr auto kSelf = &Tcp4Connection::Protocol;
  Protocol = {Forward<kSelf, &Tcp4Connection::GetModeData>,
              Forward<kSelf, &Tcp4Connection::Configure>,
              Forward<kSelf, &Tcp4Connection::Routes>,
              Forward<kSelf, &Tcp4Connection::Connect>,
              [](EFI_TCP4_PROTOCOL*, EFI_TCP4_LISTEN_TOKEN*)
                  EFIAPI -> EFI_STATUS { return EFI_UNSUPPORTED; },
              Forward<kSelf, &Tcp4Connection::Transmit>,
              Forward<kSelf, &Tcp4Connection::Receive>,
              Forward<kSelf, &Tcp4Connection::Close>,
              Forward<kSelf, &Tcp4Connection::Cancel>,
              Forward<kSelf, &Tcp4Connection::Poll>};
}

EFI_STATUS Tcp4Connection::GetModeData(EFI_TCP4_CONNECTION_STATE* State,
                                       EFI_TCP4_CONFIG_DATA* Config, EFI_IP4_MODE_DATA* Ip4Mode,
                                       EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfig,
                                       EFI_SIMPLE_NETWORK_MODE* SnpMode) {
  const TplGuard Guard{TPL_CALLBACK};
  // State and settings are filled in before the checks below, so a caller gets them even with
  // EFI_NOT_STARTED.
  if (State != nullptr) *State = mState;
  if (Config != nullptr) {
    *Config = mConfig;
    Config->ControlOption = nullptr;  // Ours would outlive nothing of the caller's.
  }
  EFI_IP4_PROTOCOL* const Ip4 = mCarrier.Protocol();
  if (Ip4 == nullptr) return EFI_NOT_STARTED;
  RETURN_IF_ERROR(Ip4->GetModeData(Ip4, Ip4Mode, MnpConfig, SnpMode));
  return mConfigured ? EFI_SUCCESS : EFI_NOT_STARTED;
}

EFI_STATUS Tcp4Connection::CheckConfig(const EFI_TCP4_CONFIG_DATA& Config) const {
  const EFI_TCP4_ACCESS_POINT& Point = Config.AccessPoint;
  if (!Point.ActiveFlag) return EFI_UNSUPPORTED;  // Active open only.
  // With the default address there is nothing to check yet: Connect takes the address from the IP
  // layer.
  if (!Point.UseDefaultAddress && !IsStation(Point.StationAddress, Point.SubnetMask)) {
    return EFI_INVALID_PARAMETER;
  }
  if (IsZero(Point.RemoteAddress) || Point.RemotePort == 0) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

EFI_STATUS Tcp4Connection::StartCarrier() {
  // Reads the stored settings, not the caller's, so Configure has to fill mConfig before this
  // runs.
  const EFI_TCP4_ACCESS_POINT& Point = mConfig.AccessPoint;
  EFI_IP4_CONFIG_DATA Config =
      Ip4CarrierConfig(kTcp, Point.UseDefaultAddress, Point.StationAddress, Point.SubnetMask);
  Config.TypeOfService = mConfig.TypeOfService;
  Config.TimeToLive = mConfig.TimeToLive;
  return mCarrier.Configure(&Config, OnDatagram, this);
}

// The controller's path and an IPv4 node of this connection.
EFI_STATUS Tcp4Connection::InstallPath() {
  const EFI_DEVICE_PATH_PROTOCOL* const Parent = GetHandleDevicePath(mCarrier.Controller());
  // A missing path or handle is no error: the connection works without a device path of its own.
  if (Parent == nullptr || Handle == nullptr) return EFI_SUCCESS;
  IPv4_DEVICE_PATH Node{};
  Node.Header = {IPv4_DEVICE_PATH::kType, IPv4_DEVICE_PATH::kSubType, {sizeof Node, 0}};
  Node.LocalIpAddress = mLocal;
  Node.RemoteIpAddress = mRemote;
  Node.LocalPort = mLocalPort;
  Node.RemotePort = mRemotePort;
  Node.Protocol = kTcp;
  Node.StaticIpAddress = mConfig.AccessPoint.UseDefaultAddress ? 0 : 1;
  Node.SubnetMask = mConfig.AccessPoint.SubnetMask;
  mPath = UtilAppendDevicePathNode(Parent, &Node.Header);
  if (!mPath) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(gBS->InstallMultipleProtocolInterfaces(&Handle, &EFI_DEVICE_PATH_PROTOCOL::kGuid,
                                                         mPath.Get(), nullptr));
  // Tells Unconfigure that there is a path to remove from the handle.
  mPathInstalled = true;
  return EFI_SUCCESS;
}

void Tcp4Connection::Unconfigure() {
  // The handle refers to the path's memory while the path is installed, so it is uninstalled
  // before mPath lets go of that memory.
  if (mPathInstalled) {
    gBS->UninstallMultipleProtocolInterfaces(Handle, &EFI_DEVICE_PATH_PROTOCOL::kGuid, mPath.Get(),
                                             nullptr);
    mPathInstalled = false;
  }
  mPath = {};
  mCarrier.Configure(nullptr, nullptr, nullptr);
  mConfigured = false;
  mConfig = {};
}

EFI_STATUS Tcp4Connection::Configure(EFI_TCP4_CONFIG_DATA* Config) {
  const TplGuard Guard{TPL_CALLBACK};
  // Null drops the connection and its settings, and succeeds even if nothing was configured. It is
  // also the way to new settings, since a configured child refuses others.
  if (Config == nullptr) {
    Reset();
    Fail(EFI_ABORTED);
    Unconfigure();
    return EFI_SUCCESS;
  }
  if (mConfigured) return EFI_ACCESS_DENIED;
  // Both checks come before the first change to a member, so a failure here leaves the child as it
  // was.
  RETURN_IF_ERROR(CheckConfig(*Config));
  RETURN_IF_ERROR(DrawBootNumbers());
  mConfig = *Config;
  // The options are copied and the pointer turned to the copy, because the caller's structure need
  // not outlive the call.
  mOption = Config->ControlOption != nullptr ? *Config->ControlOption : EFI_TCP4_OPTION{};
  mConfig.ControlOption = &mOption;
  mRemote = Config->AccessPoint.RemoteAddress;
  mRemotePort = Config->AccessPoint.RemotePort;
  mLocal = Config->AccessPoint.StationAddress;
  mLocalPort =
      Config->AccessPoint.StationPort != 0 ? Config->AccessPoint.StationPort : EphemeralPort();
  // Makes GetModeData report the port in use, also when the caller left the choice open with 0.
  mConfig.AccessPoint.StationPort = mLocalPort;
  const EFI_STATUS Status = StartCarrier();
  // EFI_NO_MAPPING means that the default address is not there yet. The child stays configured and
  // the caller gets this status; Connect looks for the address again.
  if (EFI_ERROR(Status) && Status != EFI_NO_MAPPING) {
    mCarrier.Configure(nullptr, nullptr, nullptr);
    mConfig = {};
    return Status;
  }
  mConfigured = true;
  if (const EFI_STATUS Installed = InstallPath(); EFI_ERROR(Installed)) {
    Unconfigure();
    return Installed;
  }
  return Status;
}

EFI_STATUS Tcp4Connection::Routes(BOOLEAN Delete, EFI_IPv4_ADDRESS* Subnet, EFI_IPv4_ADDRESS* Mask,
                                  EFI_IPv4_ADDRESS* Gateway) {
  const TplGuard Guard{TPL_CALLBACK};
  EFI_IP4_PROTOCOL* const Ip4 = mCarrier.Protocol();
  if (!mConfigured || Ip4 == nullptr) return EFI_NOT_STARTED;
  return Ip4->Routes(Ip4, Delete, Subnet, Mask, Gateway);
}

bool Tcp4Connection::Queued(const EFI_TCP4_COMPLETION_TOKEN* Token) const {
  const auto Holds = [&](const PoolVector<EFI_TCP4_IO_TOKEN*>& Tokens) {
    for (const EFI_TCP4_IO_TOKEN* Each : Tokens) {
      // A token with the same event as a queued one counts as queued, since their completions
      // could not be told apart. Token must not be null.
      if (&Each->CompletionToken == Token || Each->CompletionToken.Event == Token->Event) {
        return true;
      }
    }
    return false;
  };
  return (mConnect != nullptr && &mConnect->CompletionToken == Token) || Holds(mTransmits) ||
         Holds(mReceives);
}

EFI_STATUS Tcp4Connection::Connect(EFI_TCP4_CONNECTION_TOKEN* Token) {
  if (Token == nullptr || Token->CompletionToken.Event == nullptr) return EFI_INVALID_PARAMETER;
  const TplGuard Guard{TPL_CALLBACK};
  if (!mConfigured) return EFI_NOT_STARTED;
  if (mState != Tcp4StateClosed || mConnect != nullptr) return EFI_ACCESS_DENIED;
  if (mConfig.AccessPoint.UseDefaultAddress) {
    EFI_IP4_MODE_DATA Mode{};
    EFI_IP4_PROTOCOL* const Ip4 = mCarrier.Protocol();
    Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr);
    // The IP layer allocates these tables for its caller, so they are freed even though only the
    // address is wanted. Otherwise each attempt would leak them.
    if (Mode.GroupTable != nullptr) ReleasePool(Mode.GroupTable);
    if (Mode.RouteTable != nullptr) ReleasePool(Mode.RouteTable);
    if (Mode.IcmpTypeList != nullptr) ReleasePool(Mode.IcmpTypeList);
    // Nothing of the connection has changed yet, so the caller can try again once there is an
    // address.
    if (!Mode.IsConfigured) return EFI_NO_MAPPING;
    mLocal = Mode.ConfigData.StationAddress;
  }
  if (mTimer == nullptr) RETURN_IF_ERROR(StartTimers());
  UINT64 Count = 0;
  gBS->GetNextMonotonicCount(&Count);
  // The product is cut to 64 bits and its upper half taken, so that successive counts give numbers
  // far apart: a Count of 0 gives 0x9E3779B9, a Count of 1 gives 0x3C6EF372. The boot's offset is
  // added modulo 2^32.
  mIss = static_cast<UINT32>((Count + 1) * 0x9E3779B97F4A7C15ULL >> 32) + mIssOffset;
  mSndUna = mIss;
  // The SYN takes up one sequence number, so data starts at mIss + 1, while mIss itself still
  // waits for its acknowledgement.
  mSndNxt = mIss + 1;
  mSndWnd = 0;
  mRcvNxt = 0;
  mPeerMss = kDefaultMss;
  mFinReceived = false;
  // A child can connect again without being configured again, so what the last connection left
  // must go.
  mSendBuffer.Clear();
  mReceived.Clear();
  mAhead.Clear();
  mAheadParts.Clear();
  mRetries = 0;
  mTimeout = kFirstTimeout;
  mTicksLeft = mTimeout;
  // The token and the state are set before Output, which works from the connection's state.
  mConnect = Token;
  mState = Tcp4StateSynSent;
  Output();
  return EFI_SUCCESS;
}

EFI_STATUS Tcp4Connection::Transmit(EFI_TCP4_IO_TOKEN* Token) {
  if (Token == nullptr || Token->CompletionToken.Event == nullptr ||
      Token->Packet.TxData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_TCP4_TRANSMIT_DATA& Data = *Token->Packet.TxData;
  const EFI_TCP4_FRAGMENT_DATA* const Fragments = Data.FragmentTable;
  // The sum has 64 bits so that it cannot wrap: two fragments of 0x80000000 bytes would add up to
  // 0 in 32 bits and match a DataLength of 0.
  UINT64 Total = 0;
  for (UINT32 Index = 0; Index < Data.FragmentCount; ++Index) {
    if (Fragments[Index].FragmentBuffer == nullptr && Fragments[Index].FragmentLength != 0) {
      return EFI_INVALID_PARAMETER;
    }
    Total += Fragments[Index].FragmentLength;
  }
  if (Data.FragmentCount == 0 || Total != Data.DataLength) return EFI_INVALID_PARAMETER;
  const TplGuard Guard{TPL_CALLBACK};
  if (!mConfigured) return EFI_NOT_STARTED;
  if (Queued(&Token->CompletionToken)) return EFI_ACCESS_DENIED;
  // In the close-wait state the peer has finished sending but can still receive.
  if (mState != Tcp4StateEstablished && mState != Tcp4StateCloseWait) return EFI_ACCESS_DENIED;
  RETURN_IF_ERROR(mTransmits.Append(Token));
  TakeTransmits();
  Output();
  return EFI_SUCCESS;
}

EFI_STATUS Tcp4Connection::Receive(EFI_TCP4_IO_TOKEN* Token) {
  if (Token == nullptr || Token->CompletionToken.Event == nullptr ||
      Token->Packet.RxData == nullptr || Token->Packet.RxData->FragmentCount == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const TplGuard Guard{TPL_CALLBACK};
  if (!mConfigured) return EFI_NOT_STARTED;
  if (Queued(&Token->CompletionToken)) return EFI_ACCESS_DENIED;
  // Data that came before the peer's FIN is handed out first; the end is reported only when the
  // buffer is empty.
  if (mReceived.empty() && mFinReceived) return EFI_CONNECTION_FIN;
  if (mState != Tcp4StateEstablished && mState != Tcp4StateCloseWait) return EFI_ACCESS_DENIED;
  RETURN_IF_ERROR(mReceives.Append(Token));
  // Data may have arrived before the token did, so the queue is served at once.
  FillReceives();
  return EFI_SUCCESS;
}

// Only the abortive close: a reset goes out before the call returns.
EFI_STATUS Tcp4Connection::Close(EFI_TCP4_CLOSE_TOKEN* Token) {
  if (Token == nullptr || Token->CompletionToken.Event == nullptr) return EFI_INVALID_PARAMETER;
  if (!Token->AbortOnClose) return EFI_UNSUPPORTED;
  const TplGuard Guard{TPL_CALLBACK};
  if (!mConfigured) return EFI_NOT_STARTED;
  if (mState == Tcp4StateClosed) return EFI_NOT_STARTED;
  Reset();
  // The waiting tokens are aborted before the close token reports success.
  Fail(EFI_ABORTED);
  Complete(Token->CompletionToken, EFI_SUCCESS);
  return EFI_SUCCESS;
}

EFI_STATUS Tcp4Connection::Cancel(EFI_TCP4_COMPLETION_TOKEN* Token) {
  const TplGuard Guard{TPL_CALLBACK};
  if (!mConfigured) return EFI_NOT_STARTED;
  bool Found = false;
  if (mConnect != nullptr && (Token == nullptr || &mConnect->CompletionToken == Token)) {
    // The half-open connection goes with its token.
    Reset();
    mState = Tcp4StateClosed;
    // mConnect is cleared before the event is signalled, so a notification that calls Connect
    // again finds no old token.
    Complete(std::exchange(mConnect, nullptr)->CompletionToken, EFI_ABORTED);
    Found = true;
  }
  for (PoolVector<EFI_TCP4_IO_TOKEN*>* Tokens : {&mTransmits, &mReceives}) {
    // Index moves on only past tokens that stay. Erase shifts the next one into the same place:
    // with two tokens and a null Token, both are taken at index 0.
    for (UINTN Index = 0; Index < Tokens->size();) {
      EFI_TCP4_IO_TOKEN* const Each = (*Tokens)[Index];
      if (Token != nullptr && &Each->CompletionToken != Token) {
        ++Index;
        continue;
      }
      Tokens->Erase(Index);
      Complete(Each->CompletionToken, EFI_ABORTED);
      Found = true;
    }
  }
  // Cancelling everything succeeds even when nothing waits; a particular token has to be found.
  return Found || Token == nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS Tcp4Connection::StartTimers() {
  // This event has no notification, so a tick can be noticed by checking it at TPL_CALLBACK, where
  // OnTick is held back. It is tested separately, so that a retry after a failure further down
  // does not create it twice.
  if (mTickSignal == nullptr) {
    RETURN_IF_ERROR(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &mTickSignal));
    RETURN_IF_ERROR(gBS->SetTimer(mTickSignal, TimerPeriodic, kTick));
  }
  RETURN_IF_ERROR(
      gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnTick, this, &mTimer));
  return gBS->SetTimer(mTimer, TimerPeriodic, kTick);
}

EFI_STATUS Tcp4Connection::Poll() {
  if (!mConfigured) return EFI_NOT_STARTED;
  // A caller polling at TPL_CALLBACK, such as a file system reading an iSCSI disk under its lock,
  // holds the tick's notification back: the tick is taken here, or what the peer lost would never
  // be sent again. Token completions then wait for the caller's level, so this record stays.
  if (mTickSignal != nullptr && CurrentTpl() == TPL_CALLBACK) TakeTick();
  {
    const TplGuard Guard{TPL_CALLBACK};
    SendPendingAck();  // Of what the last Poll took.
  }
  // The guard has ended, so the carrier is polled at the caller's own level.
  return mCarrier.Poll();
}

EFI_STATUS InstallTcp4Driver(EFI_HANDLE Image) {
  static constexpr Ip4ChildKind kKind{
      .ServiceBinding = &EFI_TCP4_SERVICE_BINDING_PROTOCOL::kGuid,
      .Protocol = &EFI_TCP4_PROTOCOL::kGuid,
      .DriverName = u"TCPv4 Driver",
      .Create = [](Ip4Carrier& Carrier) -> void* {
        Tcp4Connection* const Connection = MakePool<Tcp4Connection>(Carrier).Release();
        if (Connection == nullptr) return nullptr;
        Connection->FillProtocol();
        // The interface handed out is the member inside the connection; Attach and Destroy use
        // RecordOf to get from it back to the whole object.
        return &Connection->Protocol;
      },
      .Attach =
          [](void* Interface, EFI_HANDLE Handle) {
            auto* const Protocol = static_cast<EFI_TCP4_PROTOCOL*>(Interface);
            RecordOf<&Tcp4Connection::Protocol>(Protocol).Handle = Handle;
          },
      .Destroy =
          [](void* Interface) {
            auto* const Protocol = static_cast<EFI_TCP4_PROTOCOL*>(Interface);
            // The temporary pointer takes ownership, so Reset runs the destructor, which ends the
            // connection, and frees the memory.
            PoolPtr<Tcp4Connection>{&RecordOf<&Tcp4Connection::Protocol>(Protocol)}.Reset();
          },
  };
  // The first child configured after this draws new numbers.
  mBootNumbersDrawn = false;
  return InstallIp4ChildDriver(Image, kKind);
}
