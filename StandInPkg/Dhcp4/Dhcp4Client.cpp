// The exchange of one DHCP4 child, and the driver that makes the children.
#include "Dhcp4Client.h"

#include <Library/AllocationLib.h>
#include <Library/BaseCryptLib.h>
#include <Library/DeviceDriverLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Support/TplGuard.h>

namespace {

// Message types of option 53.
constexpr UINT8 kDiscover = 1;
constexpr UINT8 kOffer = 2;
constexpr UINT8 kRequest = 3;
constexpr UINT8 kAck = 5;
constexpr UINT8 kNak = 6;

constexpr UINT8 kOptionMask = 1;
constexpr UINT8 kOptionRouter = 3;
constexpr UINT8 kOptionRequestedAddress = 50;
constexpr UINT8 kOptionLease = 51;
constexpr UINT8 kOptionType = 53;
constexpr UINT8 kOptionServer = 54;
constexpr UINT8 kOptionEnd = 255;

constexpr UINT8 kBootRequest = 1;
constexpr UINT8 kBootReply = 2;
constexpr UINT8 kEthernet = 1;
constexpr UINT16 kBroadcastFlag = 0x8000;
constexpr UINTN kUdpHeader = 8;
// The header has 236 bytes and the magic number four, so options begin at byte 240 of the message.
constexpr UINTN kFixedPart = sizeof(EFI_DHCP4_HEADER) + sizeof(UINT32);
constexpr UINTN kMinimumBootp = 300;  // Some servers ignore shorter requests.
constexpr UINT8 kUdp = 17;
constexpr UINTN kPollStall = 1000;  // Microseconds between polls of a blocking Start.

// Seconds to wait after each try. By default, discovery gives up after 4 + 8 + 16 + 32 = 60
// seconds, and a request after 28.
constexpr UINT32 kDefaultDiscover[] = {4, 8, 16, 32};
constexpr UINT32 kDefaultRequest[] = {4, 8, 16};

constexpr EFI_IPv4_ADDRESS kBroadcast{{255, 255, 255, 255}};

bool IsZero(const EFI_IPv4_ADDRESS& Address) { return ReadBe32(Address.Addr) == 0; }

// A count of zero selects the defaults, and a time of zero is refused. The result therefore has at
// least one entry, on which Arm relies.
EFI_STATUS CopyTimeouts(UINT32 Count, const UINT32* Given, std::span<const UINT32> Defaults,
                        PoolVector<UINT32>& Timeouts) {
  if (Count == 0) return Timeouts.AppendAll(Defaults);
  if (Given == nullptr) return EFI_INVALID_PARAMETER;
  for (UINT32 Index = 0; Index < Count; ++Index) {
    if (Given[Index] == 0) return EFI_INVALID_PARAMETER;
    RETURN_IF_ERROR(Timeouts.Append(Given[Index]));
  }
  return EFI_SUCCESS;
}

// An option that is absent or too short gives the zero address, which callers take as not given.
// Of a longer option, such as a list of routers, the first address is taken.
void CopyAddress(const EFI_DHCP4_PACKET& Packet, UINT8 OpCode, EFI_IPv4_ADDRESS& Address) {
  const EFI_DHCP4_PACKET_OPTION* const Option = FindDhcp4Option(Packet, OpCode);
  Address = {};
  if (Option != nullptr && Option->Length >= 4) CopyMem(Address.Addr, Option->Data, 4);
}

// RFC 2131 asks for a random id, so that clients that start alike, or a client that boots the same
// way every time, are not taken for one another.
EFI_STATUS NewTransactionId(UINT32& Xid) {
  UINT8 Seed[16];
  if (!TscNoiseSeed128Get(Seed)) return EFI_DEVICE_ERROR;
  // The id is the first four of the sixteen random bytes. Without random bytes the exchange does
  // not start.
  CopyMem(&Xid, Seed, sizeof Xid);
  ZeroMem(Seed, sizeof Seed);
  return EFI_SUCCESS;
}

}  // namespace

Dhcp4Client::Dhcp4Client(Ip4Carrier& Carrier) : mCarrier(Carrier) {
  constexpr auto kSelf = &Dhcp4Client::Protocol;
  Protocol.GetModeData = Forward<kSelf, &Dhcp4Client::GetModeData>;
  Protocol.Configure = Forward<kSelf, &Dhcp4Client::Configure>;
  Protocol.Start = Forward<kSelf, &Dhcp4Client::Start>;
  // The functions that are not offered still get an entry that answers EFI_UNSUPPORTED, so a
  // caller never meets a null pointer.
  Protocol.RenewRebind = [](EFI_DHCP4_PROTOCOL*, BOOLEAN, EFI_EVENT)
                             EFIAPI -> EFI_STATUS { return EFI_UNSUPPORTED; };
  Protocol.Release = [](EFI_DHCP4_PROTOCOL*) EFIAPI -> EFI_STATUS { return EFI_UNSUPPORTED; };
  Protocol.Stop = Forward<kSelf, &Dhcp4Client::Stop>;
  Protocol.Build = [](EFI_DHCP4_PROTOCOL*, EFI_DHCP4_PACKET*, UINT32, UINT8*, UINT32,
                      EFI_DHCP4_PACKET_OPTION**, EFI_DHCP4_PACKET**)
                       EFIAPI -> EFI_STATUS { return EFI_UNSUPPORTED; };
  Protocol.TransmitReceive = [](EFI_DHCP4_PROTOCOL*, EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN*)
                                 EFIAPI -> EFI_STATUS { return EFI_UNSUPPORTED; };
  Protocol.Parse = Forward<kSelf, &Dhcp4Client::Parse>;
}

Dhcp4Client::~Dhcp4Client() {
  // The timer and the carrier both hold a pointer to this object, so both are shut down before its
  // memory goes.
  if (mTimer != nullptr) gBS->CloseEvent(mTimer);
  mCarrier.Configure(nullptr, nullptr, nullptr);
}

EFI_STATUS Dhcp4Client::GetModeData(EFI_DHCP4_MODE_DATA* Mode) {
  if (Mode == nullptr) return EFI_INVALID_PARAMETER;
  const TplGuard Guard{TPL_CALLBACK};
  *Mode = {};
  Mode->State = mState;
  // The structure is a copy, but its option, timeout and reply pointers lead into the child's own
  // memory. They last only until the child replaces that data, for instance in Configure.
  Mode->ConfigData = mConfig;
  Mode->ClientAddress = mClient;
  CopyMem(Mode->ClientMacAddress.Addr, mMac, sizeof mMac);
  Mode->ServerAddress = mServer;
  Mode->RouterAddress = mRouter;
  Mode->SubnetMask = mMask;
  Mode->LeaseTime = mLease;
  Mode->ReplyPacket = mReply.Get();
  return EFI_SUCCESS;
}

// Copies are built apart and then taken, since the caller may pass what GetModeData gave.
EFI_STATUS Dhcp4Client::StoreConfig(const EFI_DHCP4_CONFIG_DATA& Config) {
  if (Config.OptionCount != 0 && Config.OptionList == nullptr) return EFI_INVALID_PARAMETER;
  PoolVector<UINT32> Discover, Request;
  RETURN_IF_ERROR(
      CopyTimeouts(Config.DiscoverTryCount, Config.DiscoverTimeout, kDefaultDiscover, Discover));
  RETURN_IF_ERROR(
      CopyTimeouts(Config.RequestTryCount, Config.RequestTimeout, kDefaultRequest, Request));
  // The options lie one after the other in one buffer, the pointers set once it is whole.
  PoolVector<UINT8> Bytes;
  PoolVector<EFI_DHCP4_PACKET_OPTION*> Options;
  for (UINT32 Index = 0; Index < Config.OptionCount; ++Index) {
    const EFI_DHCP4_PACKET_OPTION* const Option = Config.OptionList[Index];
    if (Option == nullptr) return EFI_INVALID_PARAMETER;
    // An option is a code byte, a length byte and the data, so one with a Length of 4 takes 6
    // bytes.
    RETURN_IF_ERROR(Bytes.AppendAll(AsBytes(Option, 2U + Option->Length)));
  }
  // With the room reserved, the Append calls below cannot fail, and their results are not checked.
  RETURN_IF_ERROR(Options.Reserve(Config.OptionCount));
  // Steps from option to option by the stored lengths: after one with a Length of 1 at offset 0,
  // the next begins at 3.
  for (UINTN Offset = 0; Offset < Bytes.size(); Offset += 2U + Bytes[Offset + 1]) {
    Options.Append(reinterpret_cast<EFI_DHCP4_PACKET_OPTION*>(Bytes.data() + Offset));
  }
  // Nothing can fail from here on, so refused data leaves the old configuration whole. The
  // assignment also copies the caller's pointers, which the lines below replace with the child's
  // own.
  mConfig = Config;
  mDiscoverTimeouts = std::move(Discover);
  mRequestTimeouts = std::move(Request);
  mOptionBytes = std::move(Bytes);
  mOptions = std::move(Options);
  mConfig.DiscoverTryCount = static_cast<UINT32>(mDiscoverTimeouts.size());
  mConfig.DiscoverTimeout = mDiscoverTimeouts.data();
  mConfig.RequestTryCount = static_cast<UINT32>(mRequestTimeouts.size());
  mConfig.RequestTimeout = mRequestTimeouts.data();
  mConfig.OptionList = mOptions.data();
  return EFI_SUCCESS;
}

EFI_STATUS Dhcp4Client::Configure(const EFI_DHCP4_CONFIG_DATA* Config) {
  const TplGuard Guard{TPL_CALLBACK};
  // While an exchange is selecting or requesting, the configuration is in use and cannot be
  // changed.
  if (mState != Dhcp4Stopped && mState != Dhcp4Init && mState != Dhcp4InitReboot &&
      mState != Dhcp4Bound) {
    return EFI_ACCESS_DENIED;
  }
  if (Config == nullptr) {
    mState = Dhcp4Stopped;
    mConfig = {};
    mReply.Reset();
    mClient = mServer = mRouter = mMask = {};
    mLease = 0;
    return EFI_SUCCESS;
  }
  RETURN_IF_ERROR(StoreConfig(*Config));
  // A bound child keeps its lease and its state. Start answers EFI_ALREADY_STARTED until Stop or a
  // null Configure, followed by a Configure with data, leads back to Dhcp4Init.
  if (mState != Dhcp4Bound) mState = Dhcp4Init;
  return EFI_SUCCESS;
}

EFI_STATUS Dhcp4Client::OpenCarrier() {
  // The carrier stays open between exchanges, so later starts find the hardware address already
  // read.
  if (mCarrier.IsConfigured()) return EFI_SUCCESS;
  EFI_SIMPLE_NETWORK_MODE Snp{};
  EFI_IP4_PROTOCOL* const Ip4 = mCarrier.Protocol();
  if (Ip4 == nullptr) return EFI_DEVICE_ERROR;
  Ip4->GetModeData(Ip4, nullptr, nullptr, &Snp);
  CopyMem(mMac, Snp.CurrentAddress.Addr, sizeof mMac);
  EFI_IP4_CONFIG_DATA Config = Ip4CarrierConfig(kUdp, false, {}, {});
  // Send asks for broadcast replies, since the client has no address yet, so the carrier must let
  // them in.
  Config.AcceptBroadcast = true;
  return mCarrier.Configure(&Config, OnDatagram, this);
}

// Sets up an exchange and sends the first DISCOVER. From then on OnDatagram and OnTimer drive it:
// Accept or Retry leads to TakeOffer, which sends the REQUEST, and the ACK leads to Bind.
// Dhcp4Selecting, Dhcp4Requesting and Dhcp4Bound mark these stages, and Finish ends the exchange
// whether it worked or not.
EFI_STATUS Dhcp4Client::Begin(EFI_EVENT CompletionEvent) {
  if (mState == Dhcp4Stopped) return EFI_NOT_STARTED;
  if (mState != Dhcp4Init && mState != Dhcp4InitReboot) return EFI_ALREADY_STARTED;
  RETURN_IF_ERROR(OpenCarrier());
  if (mTimer == nullptr) {
    RETURN_IF_ERROR(
        gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnTimer, this, &mTimer));
  }
  RETURN_IF_ERROR(NewTransactionId(mXid));
  mTry = 0;
  mRestarted = false;
  mCandidate.Reset();
  mSelected.Reset();
  mState = Dhcp4Selecting;
  // A failure after this point has to go through Finish to return the state to Dhcp4Init. Start
  // recognises that case by mRunning.
  mRunning = true;
  mResult = EFI_NOT_READY;
  mDone = CompletionEvent;
  RETURN_IF_ERROR(Notify(Dhcp4SendDiscover, nullptr));
  Send(kDiscover);  // A lost datagram is sent again on the timer.
  Arm(mDiscoverTimeouts);
  return EFI_SUCCESS;
}

EFI_STATUS Dhcp4Client::Start(EFI_EVENT CompletionEvent) {
  {
    const TplGuard Guard{TPL_CALLBACK};
    if (const EFI_STATUS Status = Begin(CompletionEvent); EFI_ERROR(Status)) {
      mDone = nullptr;  // A refused start signals nothing.
      if (mRunning) Finish(Status);
      return Status;
    }
    if (CompletionEvent != nullptr) return EFI_SUCCESS;
  }
  // The guard's block has ended, so the TPL is back at the caller's level. The timer's callback
  // runs at TPL_CALLBACK and could not run under the guard, and a lost message would then never be
  // sent again.
  while (mRunning) {
    mCarrier.Poll();
    gBS->Stall(kPollStall);
  }
  return mResult;
}

EFI_STATUS Dhcp4Client::Stop() {
  const TplGuard Guard{TPL_CALLBACK};
  if (mTimer != nullptr) gBS->SetTimer(mTimer, TimerCancel, 0);
  // An exchange in progress ends without its event: a blocking Start returns EFI_ABORTED.
  mDone = nullptr;
  // A timer callback that is already queued, or a datagram that comes late, sees this and does
  // nothing.
  mRunning = false;
  mResult = EFI_ABORTED;
  mState = Dhcp4Stopped;
  mCandidate.Reset();
  mSelected.Reset();
  return EFI_SUCCESS;
}

EFI_STATUS Dhcp4Client::Parse(EFI_DHCP4_PACKET* Packet, UINT32* OptionCount,
                              EFI_DHCP4_PACKET_OPTION** PacketOptionList) {
  if (Packet == nullptr || OptionCount == nullptr ||
      (*OptionCount != 0 && PacketOptionList == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  return ParseDhcp4Options(*Packet, *OptionCount, PacketOptionList);
}

void Dhcp4Client::Arm(const PoolVector<UINT32>& Timeouts) {
  // The index stops at the last entry. With the default discovery times, try 0 waits 4 seconds and
  // try 1 waits 8. The timer fires once, so every wait has to be armed anew.
  const UINT32 Seconds = Timeouts[mTry < Timeouts.size() ? mTry : Timeouts.size() - 1];
  gBS->SetTimer(mTimer, TimerRelative, Seconds * kSecond);
}

EFI_STATUS Dhcp4Client::Notify(EFI_DHCP4_EVENT Event, EFI_DHCP4_PACKET* Packet) {
  // Without a callback every event is agreed to, so the first usable offer is taken at once.
  if (mConfig.Dhcp4Callback == nullptr) return EFI_SUCCESS;
  EFI_DHCP4_PACKET* Replacement = nullptr;  // Replacements are not taken.
  return mConfig.Dhcp4Callback(&Protocol, mConfig.CallbackContext, mState, Event, Packet,
                               &Replacement);
}

// A DISCOVER or a REQUEST for the selected offer, with the caller's options, to the broadcast
// address.
EFI_STATUS Dhcp4Client::Send(UINT8 Type) {
  PoolVector<UINT8> Message;
  RETURN_IF_ERROR(Message.Resize(kUdpHeader + kFixedPart));
  UINT8* const Udp = Message.data();
  WriteBe16(Udp, kClientPort);
  WriteBe16(Udp + 2, kServerPort);
  auto* const Header = reinterpret_cast<EFI_DHCP4_HEADER*>(Udp + kUdpHeader);
  Header->OpCode = kBootRequest;
  Header->HwType = kEthernet;
  Header->HwAddrLen = sizeof mMac;
  // Written as big-endian bytes; OnDatagram reads the id back in the same way.
  WriteBe32(reinterpret_cast<UINT8*>(&Header->Xid), mXid);
  WriteBe16(reinterpret_cast<UINT8*>(&Header->Reserved), kBroadcastFlag);
  CopyMem(Header->ClientHwAddr, mMac, sizeof mMac);
  const UINT32 Magik = kDhcp4Magik;
  CopyMem(Udp + kUdpHeader + sizeof(EFI_DHCP4_HEADER), &Magik, sizeof Magik);
  const UINT8 TypeOption[] = {kOptionType, 1, Type};
  // Appending may move the buffer, so Udp and Header must not be used from here on.
  RETURN_IF_ERROR(Message.AppendAll(TypeOption));
  if (Type == kRequest && mSelected) {
    // Two options of six bytes each: the offered address belongs at byte 2, the server's
    // identifier at byte 8.
    UINT8 Chosen[] = {kOptionRequestedAddress, 4, 0, 0, 0, 0, kOptionServer, 4, 0, 0, 0, 0};
    CopyMem(Chosen + 2, mSelected->Dhcp4.Header.YourAddr.Addr, 4);
    EFI_IPv4_ADDRESS Server{};
    CopyAddress(*mSelected, kOptionServer, Server);
    CopyMem(Chosen + 8, Server.Addr, 4);
    RETURN_IF_ERROR(Message.AppendAll(Chosen));
  }
  for (const EFI_DHCP4_PACKET_OPTION* Option : mOptions) {
    // The type is already written, and an end option from the caller would hide everything behind
    // it.
    if (Option->OpCode == kOptionType || Option->OpCode == kOptionEnd) continue;
    RETURN_IF_ERROR(Message.AppendAll(AsBytes(Option, 2U + Option->Length)));
  }
  RETURN_IF_ERROR(Message.Append(kOptionEnd));
  // A bare DISCOVER has 8 + 240 + 3 + 1 = 252 bytes and is extended to 308, the UDP header
  // included.
  if (Message.size() < kUdpHeader + kMinimumBootp) {
    RETURN_IF_ERROR(Message.Resize(kUdpHeader + kMinimumBootp));
  }
  // The UDP length counts its own header and is final only after the extension.
  WriteBe16(Message.data() + 4, static_cast<UINT16>(Message.size()));
  // No UDP checksum (RFC 768 allows it): the IPv4 driver picks the source address.
  const ByteSpan Pieces[] = {ByteSpan{Message.data(), Message.size()}};
  return mCarrier.Send(kBroadcast, Pieces);
}

void Dhcp4Client::OnDatagram(void* Context, const Ip4Datagram& Datagram) {
  auto& Self = *static_cast<Dhcp4Client*>(Context);
  if (!Self.mRunning) return;
  const ByteSpan Data = Datagram.Data;
  if (Data.size() < kUdpHeader + kFixedPart) return;
  // The UDP length decides, not the size of the data: bytes behind it are ignored, and a length
  // beyond the data is refused.
  const UINT16 Length = ReadBe16(Data.data() + 4);
  if (ReadBe16(Data.data()) != kServerPort || ReadBe16(Data.data() + 2) != kClientPort ||
      Length < kUdpHeader + kFixedPart || Length > Data.size()) {
    return;
  }
  // Zero means that the sender computed no checksum. Otherwise the sum includes the stored
  // checksum, so an intact datagram gives zero.
  if (ReadBe16(Data.data() + 6) != 0) {
    const UINT32 Sum = PseudoHeaderSum(Datagram.Source, Datagram.Destination, kUdp, Length);
    if (InternetChecksum(InternetSum(Data.first(Length), Sum)) != 0) return;
  }
  const UINT32 Size = Length - kUdpHeader;
  // At least the whole structure is allocated, even when the message is shorter than the type.
  PoolPtr<EFI_DHCP4_PACKET> Packet{static_cast<EFI_DHCP4_PACKET*>(AllocZeroPool(
      std::max<UINTN>(sizeof(EFI_DHCP4_PACKET), offsetof(EFI_DHCP4_PACKET, Dhcp4) + Size)))};
  if (!Packet) return;
  Packet->Size = Packet->Length = Size;
  CopyMem(&Packet->Dhcp4, Data.data() + kUdpHeader, Size);
  const EFI_DHCP4_HEADER& Header = Packet->Dhcp4.Header;
  UINT32 Count = 0;
  // Broadcasts bring other clients' replies too, so the id and hardware address must both match.
  // The parser is given no room for pointers, so only EFI_INVALID_PARAMETER counts as malformed
  // here.
  if (Header.OpCode != kBootReply ||
      ReadBe32(reinterpret_cast<const UINT8*>(&Header.Xid)) != Self.mXid ||
      CompareMem(Header.ClientHwAddr, Self.mMac, sizeof Self.mMac) != 0 ||
      ParseDhcp4Options(*Packet, Count, nullptr) == EFI_INVALID_PARAMETER) {
    return;
  }
  const EFI_DHCP4_PACKET_OPTION* const Type = FindDhcp4Option(*Packet, kOptionType);
  if (Type == nullptr || Type->Length != 1) return;
  Self.Accept(std::move(Packet), Type->Data[0]);
}

// The state decides which replies count: offers while selecting, ACK and NAK while requesting. For
// an offer, the callback's success takes it now, EFI_NOT_READY keeps the first such offer in
// reserve, and any other answer drops it.
void Dhcp4Client::Accept(PoolPtr<EFI_DHCP4_PACKET> Packet, UINT8 Type) {
  if (mState == Dhcp4Selecting && Type == kOffer) {
    if (IsZero(Packet->Dhcp4.Header.YourAddr)) return;
    const EFI_STATUS Answer = Notify(Dhcp4RcvdOffer, Packet.Get());
    if (Answer == EFI_SUCCESS) {
      TakeOffer(std::move(Packet));
    } else if (Answer == EFI_NOT_READY && !mCandidate) {
      mCandidate = std::move(Packet);  // Taken when no better one comes before the time-out.
    }
    return;
  }
  if (mState != Dhcp4Requesting) return;
  EFI_IPv4_ADDRESS Server{}, Chosen{};
  CopyAddress(*Packet, kOptionServer, Server);
  // mSelected is set here, because TakeOffer stores it before it enters Dhcp4Requesting.
  CopyAddress(*mSelected, kOptionServer, Chosen);
  // An answer from a server that was not chosen is ignored, while one that names no server is let
  // through.
  if (!IsZero(Server) && ReadBe32(Server.Addr) != ReadBe32(Chosen.Addr)) return;
  if (Type == kAck) {
    if (EFI_ERROR(Notify(Dhcp4RcvdAck, Packet.Get()))) return Finish(EFI_ABORTED);
    Bind(std::move(Packet));
  } else if (Type == kNak) {
    Notify(Dhcp4RcvdNak, Packet.Get());
    // The server has forgotten the offer: discover once more, then give up.
    if (mRestarted) return Finish(EFI_NO_RESPONSE);
    mRestarted = true;
    mState = Dhcp4Selecting;
    mTry = 0;
    mSelected.Reset();
    Send(kDiscover);
    Arm(mDiscoverTimeouts);
  }
}

void Dhcp4Client::TakeOffer(PoolPtr<EFI_DHCP4_PACKET> Offer) {
  if (EFI_ERROR(Notify(Dhcp4SelectOffer, Offer.Get()))) return Finish(EFI_ABORTED);
  // Stored before the REQUEST goes out, since Send takes the address and the server from it.
  mSelected = std::move(Offer);
  mCandidate.Reset();
  mState = Dhcp4Requesting;
  // Requests have their own list of times, so the tries count from zero again.
  mTry = 0;
  if (EFI_ERROR(Notify(Dhcp4SendRequest, nullptr))) return Finish(EFI_ABORTED);
  Send(kRequest);
  Arm(mRequestTimeouts);
}

void Dhcp4Client::Bind(PoolPtr<EFI_DHCP4_PACKET> Ack) {
  mClient = Ack->Dhcp4.Header.YourAddr;
  CopyAddress(*Ack, kOptionServer, mServer);
  // Without a server option, the address in the header stands in for it.
  if (IsZero(mServer)) mServer = Ack->Dhcp4.Header.ServerAddr;
  CopyAddress(*Ack, kOptionRouter, mRouter);
  CopyAddress(*Ack, kOptionMask, mMask);
  EFI_IPv4_ADDRESS Lease{};
  CopyAddress(*Ack, kOptionLease, Lease);
  // The lease is a four-byte big-endian number of seconds, read with the address helper: 00 00 0E
  // 10 gives 3600. Without the option it is zero.
  mLease = ReadBe32(Lease.Addr);
  // The move empties Ack, so everything has to be read from it before.
  mReply = std::move(Ack);
  mState = Dhcp4Bound;
  Notify(Dhcp4BoundCompleted, mReply.Get());
  Finish(EFI_SUCCESS);
}

void Dhcp4Client::Retry() {
  const bool Selecting = mState == Dhcp4Selecting;
  // The time-out is the moment for the offer held in reserve; no further DISCOVER is sent then.
  if (Selecting && mCandidate) return TakeOffer(std::move(mCandidate));
  const PoolVector<UINT32>& Timeouts = Selecting ? mDiscoverTimeouts : mRequestTimeouts;
  // With the default times, DISCOVER goes out at 0, 4, 12 and 28 seconds, and the fourth time-out,
  // at 60, ends the exchange.
  if (++mTry >= Timeouts.size()) return Finish(Selecting ? EFI_NO_RESPONSE : EFI_TIMEOUT);
  Send(Selecting ? kDiscover : kRequest);
  Arm(Timeouts);
}

void EFIAPI Dhcp4Client::OnTimer(EFI_EVENT, void* Context) {
  auto& Self = *static_cast<Dhcp4Client*>(Context);
  // Cancelling the timer does not recall a notification that is already queued, so an exchange
  // that has ended is skipped here.
  if (Self.mRunning) Self.Retry();
}

// The last step of every exchange: nothing of the child is touched after the signal.
void Dhcp4Client::Finish(EFI_STATUS Status) {
  gBS->SetTimer(mTimer, TimerCancel, 0);
  mRunning = false;
  mResult = Status;
  mCandidate.Reset();
  if (EFI_ERROR(Status)) {
    // After a failure Start can be called again without a new Configure.
    mState = Dhcp4Init;
    mSelected.Reset();
  }
  // mDone is emptied before the signal, so an exchange started in response keeps its own event.
  if (const EFI_EVENT Done = std::exchange(mDone, nullptr)) gBS->SignalEvent(Done);
}

EFI_STATUS InstallDhcp4Driver(EFI_HANDLE Image) {
  static constexpr Ip4ChildKind kKind{
      .ServiceBinding = &EFI_DHCP4_SERVICE_BINDING_PROTOCOL::kGuid,
      .Protocol = &EFI_DHCP4_PROTOCOL::kGuid,
      .DriverName = u"DHCPv4 Driver",
      .Create = [](Ip4Carrier& Carrier) -> void* {
        // The caller gets the address of the protocol inside the client, or null when memory runs
        // out.
        Dhcp4Client* const Client = MakePool<Dhcp4Client>(Carrier).Release();
        return Client != nullptr ? &Client->Protocol : nullptr;
      },
      .Destroy =
          [](void* Interface) {
            auto* const Protocol = static_cast<EFI_DHCP4_PROTOCOL*>(Interface);
            // Finds the client around its protocol and hands it to a PoolPtr, whose Reset destroys
            // it and frees the memory.
            PoolPtr<Dhcp4Client>{&RecordOf<&Dhcp4Client::Protocol>(Protocol)}.Reset();
          },
  };
  return InstallIp4ChildDriver(Image, kKind);
}
