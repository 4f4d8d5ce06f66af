// The DHCPv4 driver over a fake IPv4 service, against a scripted server.
#include <cstring>

#include <Host/DxeTest.h>
#include <Host/FakeIp4.h>
#include <Host/NoisyClock.h>

#include "../Dhcp4Client.h"

namespace {

constexpr UINT8 kUdp = 17;
const EFI_IPv4_ADDRESS kServer = Ip(10, 0, 2, 2);
const EFI_IPv4_ADDRESS kOffered = Ip(10, 0, 2, 15);
const EFI_IPv4_ADDRESS kBroadcast = Ip(255, 255, 255, 255);

// What the client sent, taken apart.
struct Request {
  UINT16 SourcePort, DestinationPort;
  UINT32 Xid;
  UINT16 Flags;
  std::vector<std::vector<UINT8>> Options;  // Each with its code and length bytes.

  // The pointer leads into this Request, so it lasts only as long as the Request does. A repeated
  // code yields its first option, a missing one null.
  const std::vector<UINT8>* Find(UINT8 Code) const {
    for (const auto& Each : Options) {
      if (Each[0] == Code) return &Each;
    }
    return nullptr;
  }
  // Index 2 is the first value byte, after the code and the length. 0 stands for a message without
  // option 53.
  UINT8 Type() const { return Find(53) != nullptr ? (*Find(53))[2] : 0; }
};

// Offsets are written as 8 + n: 8 bytes of UDP header, then the place within the BOOTP message.
// The checks don't stop the function, so a datagram that is too short fails the test but is still
// read.
Request Decode(const FakeIp4::Sent& Sent) {
  const std::vector<UINT8>& D = Sent.Data;
  // 300 bytes is the traditional least size of a BOOTP message, so a short DHCP message has to be
  // padded.
  EXPECT_GE(D.size(), 8U + 300U);
  Request R{};
  R.SourcePort = ReadBe16(&D[0]);
  R.DestinationPort = ReadBe16(&D[2]);
  EXPECT_EQ(ReadBe16(&D[4]), D.size());
  R.Xid = ReadBe32(&D[8 + 4]);
  R.Flags = ReadBe16(&D[8 + 10]);
  EXPECT_EQ(std::memcmp(&D[8 + 28], FakeIp4::kMac, 6), 0);
  // Options start after the 236-byte header and the 4-byte magic number. Pads are single bytes
  // without a length, so they are stepped over one at a time.
  for (size_t At = 8 + 240; At < D.size() && D[At] != 255;) {
    if (D[At] == 0) {
      ++At;
      continue;
    }
    R.Options.emplace_back(D.begin() + At, D.begin() + At + 2 + D[At + 1]);
    At += 2 + D[At + 1];
  }
  return R;
}

// A reply of the server to Xid; Options follow the type, server and end.
std::vector<UINT8> Reply(UINT32 Xid, UINT8 Type, std::vector<UINT8> Options = {},
                         const EFI_IPv4_ADDRESS& Yours = kOffered) {
  // The vector starts zeroed, so each field not written below goes out as 0.
  std::vector<UINT8> Bootp(240);
  // Operation 2 is a reply; hardware type 1 with address length 6 is Ethernet.
  Bootp[0] = 2;
  Bootp[1] = 1;
  Bootp[2] = 6;
  WriteBe32(&Bootp[4], Xid);
  std::memcpy(&Bootp[16], Yours.Addr, 4);
  std::memcpy(&Bootp[28], FakeIp4::kMac, 6);
  const UINT8 Magic[] = {99, 130, 83, 99};
  std::memcpy(&Bootp[236], Magic, 4);
  // Type and server identifier come before the caller's options, which fixes the order that a test
  // sees when it parses the packet.
  const std::vector<UINT8> Fixed = {53, 1, Type, 54, 4, 10, 0, 2, 2};
  Bootp.insert(Bootp.end(), Fixed.begin(), Fixed.end());
  Bootp.insert(Bootp.end(), Options.begin(), Options.end());
  Bootp.push_back(255);
  // The checksum at offset 6 stays 0, which in UDP over IPv4 means that the sender computed none.
  std::vector<UINT8> Udp(8);
  WriteBe16(&Udp[0], 67);
  WriteBe16(&Udp[2], 68);
  // The UDP length counts its own 8-byte header as well as the payload.
  WriteBe16(&Udp[4], static_cast<UINT16>(8 + Bootp.size()));
  Udp.insert(Udp.end(), Bootp.begin(), Bootp.end());
  return Udp;
}

// Mask, router, DNS, lease and a root path.
const std::vector<UINT8> kLeaseOptions = {1, 4, 255,  255,  255, 0, 3,   4,   10,  0,   2,   2,
                                          6, 8, 10,   0,    2,   3, 10,  0,   2,   4,   51,  4,
                                          0, 0, 0x0E, 0x10, 17,  6, 'i', 's', 'c', 's', 'i', ':'};

// Connects the driver to a fake IPv4 controller and gives each test one unconfigured child in
// mDhcp. Tests either let Serve answer by itself or play the server by hand, with TakeSent to read
// what went out and mIp4.Deliver to reply.
class Dhcp4Test : public DxeTest {
 protected:
  void SetUp() override {
    InstallNoisyClock();  // Transaction ids come from timer noise.
    ASSERT_EQ(InstallDhcp4Driver(NewHandle()), EFI_SUCCESS);
    ASSERT_EQ(gBS->ConnectController(mIp4.Controller(), nullptr, nullptr, true), EFI_SUCCESS);
    void* Binding = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(mIp4.Controller(), &EFI_DHCP4_SERVICE_BINDING_PROTOCOL::kGuid,
                                  &Binding),
              EFI_SUCCESS);
    mBinding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(Binding);
    mDhcp = NewChild(mChild);
  }

  EFI_DHCP4_PROTOCOL* NewChild(EFI_HANDLE& Handle) {
    // A null handle makes CreateChild create a new one; any other value would ask it to install on
    // that handle.
    Handle = nullptr;
    if (EFI_ERROR(mBinding->CreateChild(mBinding, &Handle))) return nullptr;
    void* Dhcp = nullptr;
    gBS->HandleProtocol(Handle, &EFI_DHCP4_PROTOCOL::kGuid, &Dhcp);
    return static_cast<EFI_DHCP4_PROTOCOL*>(Dhcp);
  }

  // Configures with the parameter request list 1, 3, 6 and the given tries.
  EFI_STATUS Configure(std::vector<UINT32> Discover = {}, EFI_DHCP4_CALLBACK Callback = nullptr,
                       void* Context = nullptr) {
    // Config only points at the time-outs, so they are kept in the fixture and not in the
    // parameter, which ends with this call.
    mDiscover = std::move(Discover);
    EFI_DHCP4_CONFIG_DATA Config{};
    // An empty list gives a count of 0, which leaves the time-outs to the client.
    Config.DiscoverTryCount = static_cast<UINT32>(mDiscover.size());
    Config.DiscoverTimeout = mDiscover.data();
    Config.Dhcp4Callback = Callback;
    Config.CallbackContext = Context;
    Config.OptionCount = 1;
    Config.OptionList = &mRequestList;
    return mDhcp->Configure(mDhcp, &Config);
  }

  // Answers each DISCOVER with an offer and each REQUEST with an ACK.
  void Serve() {
    mIp4.OnPoll = [this] {
      // The outbox is emptied before the loop, so each datagram is answered once and whatever is
      // sent meanwhile waits for the next poll.
      for (const FakeIp4::Sent& Each : std::exchange(mIp4.Outbox, {})) {
        const Request R = Decode(Each);
        mRequests.push_back(R);
        // Type 1, DISCOVER, gets 2, OFFER; whatever else arrives is taken for a REQUEST and gets
        // 5, ACK.
        const UINT8 Answer = R.Type() == 1 ? 2 : 5;
        mIp4.Deliver(kServer, kBroadcast, kUdp, Reply(R.Xid, Answer, kLeaseOptions));
      }
    };
  }

  // Empties the outbox, so each call returns only what was sent since the one before. Tests rely
  // on this to tell a resend from the first send.
  std::vector<Request> TakeSent() {
    std::vector<Request> Sent;
    for (const FakeIp4::Sent& Each : std::exchange(mIp4.Outbox, {})) {
      EXPECT_EQ(std::memcmp(Each.Destination.Addr, kBroadcast.Addr, 4), 0);
      EXPECT_EQ(Each.Protocol, kUdp);
      Sent.push_back(Decode(Each));
    }
    return Sent;
  }

  EFI_DHCP4_MODE_DATA Mode() {
    EFI_DHCP4_MODE_DATA Data{};
    EXPECT_EQ(mDhcp->GetModeData(mDhcp, &Data), EFI_SUCCESS);
    return Data;
  }

  FakeIp4 mIp4;
  EFI_SERVICE_BINDING_PROTOCOL* mBinding = nullptr;
  EFI_HANDLE mChild = nullptr;
  EFI_DHCP4_PROTOCOL* mDhcp = nullptr;
  std::vector<UINT32> mDiscover;
  // A whole option as it goes on the wire: code 55, length 3, then the codes asked for: mask,
  // router and DNS.
  UINT8 mRequestBytes[5] = {55, 3, 1, 3, 6};
  EFI_DHCP4_PACKET_OPTION* mRequestList = reinterpret_cast<EFI_DHCP4_PACKET_OPTION*>(mRequestBytes);
  // Filled only by Serve; tests that answer by hand get their requests from TakeSent.
  std::vector<Request> mRequests;
};

bool Same(const EFI_IPv4_ADDRESS& Left, const EFI_IPv4_ADDRESS& Right) {
  return std::memcmp(Left.Addr, Right.Addr, 4) == 0;
}

TEST_F(Dhcp4Test, ABlockingStartLeasesTheOfferedAddressAndParsesTheAck) {
  ASSERT_EQ(Configure(), EFI_SUCCESS);
  // The server must be in place before Start, which with a null event returns only when the
  // exchange is over.
  Serve();
  ASSERT_EQ(mDhcp->Start(mDhcp, nullptr), EFI_SUCCESS);

  ASSERT_EQ(mRequests.size(), 2U);
  const Request& Discover = mRequests[0];
  EXPECT_EQ(Discover.Type(), 1);
  EXPECT_EQ(Discover.SourcePort, 68);
  EXPECT_EQ(Discover.DestinationPort, 67);
  EXPECT_EQ(Discover.Flags, 0x8000);  // Broadcast replies.
  ASSERT_NE(Discover.Find(55), nullptr);
  EXPECT_EQ(*Discover.Find(55), (std::vector<UINT8>{55, 3, 1, 3, 6}));
  const Request& Req = mRequests[1];
  EXPECT_EQ(Req.Type(), 3);
  // The REQUEST carries on the transaction of the DISCOVER, so the server can match the two.
  EXPECT_EQ(Req.Xid, Discover.Xid);
  // Option 50 repeats the offered address and option 54 names the chosen server.
  EXPECT_EQ(*Req.Find(50), (std::vector<UINT8>{50, 4, 10, 0, 2, 15}));
  EXPECT_EQ(*Req.Find(54), (std::vector<UINT8>{54, 4, 10, 0, 2, 2}));
  EXPECT_NE(Req.Find(55), nullptr);

  const EFI_DHCP4_MODE_DATA Data = Mode();
  EXPECT_EQ(Data.State, Dhcp4Bound);
  EXPECT_TRUE(Same(Data.ClientAddress, kOffered));
  EXPECT_TRUE(Same(Data.SubnetMask, Ip(255, 255, 255, 0)));
  EXPECT_TRUE(Same(Data.RouterAddress, kServer));
  EXPECT_TRUE(Same(Data.ServerAddress, kServer));
  // The lease option holds 00 00 0E 10 in network order: 14 * 256 + 16 = 3600 seconds.
  EXPECT_EQ(Data.LeaseTime, 3600U);
  EXPECT_EQ(std::memcmp(Data.ClientMacAddress.Addr, FakeIp4::kMac, 6), 0);
  ASSERT_NE(Data.ReplyPacket, nullptr);

  UINT32 Count = 0;
  // A count of 0 with no list asks for the number of options; the second call then fills a list of
  // just that size.
  ASSERT_EQ(mDhcp->Parse(mDhcp, Data.ReplyPacket, &Count, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<EFI_DHCP4_PACKET_OPTION*> Options(Count);
  ASSERT_EQ(mDhcp->Parse(mDhcp, Data.ReplyPacket, &Count, Options.data()), EFI_SUCCESS);
  std::vector<UINT8> Codes;
  for (const EFI_DHCP4_PACKET_OPTION* Each : Options) Codes.push_back(Each->OpCode);
  EXPECT_EQ(Codes, (std::vector<UINT8>{53, 54, 1, 3, 6, 51, 17}));
  // Index 4 is option 6 with two DNS addresses of 4 bytes each, and index 6 is the root path.
  EXPECT_EQ(Options[4]->Length, 8);
  EXPECT_EQ(std::memcmp(Options[6]->Data, "iscsi:", 6), 0);

  // Started twice, then stopped: no RELEASE goes out.
  EXPECT_EQ(mDhcp->Start(mDhcp, nullptr), EFI_ALREADY_STARTED);
  // With the server unhooked, a datagram sent by Stop would stay in the outbox for the next check
  // to find.
  mIp4.OnPoll = nullptr;
  EXPECT_EQ(mDhcp->Stop(mDhcp), EFI_SUCCESS);
  EXPECT_TRUE(mIp4.Outbox.empty());
  EXPECT_EQ(Mode().State, Dhcp4Stopped);
  // Stop also takes the child out of its configured state, so it needs Configure before another
  // Start.
  EXPECT_EQ(mDhcp->Start(mDhcp, nullptr), EFI_NOT_STARTED);
}

// An event whose notification counts.
struct Completion {
  EFI_EVENT Event = nullptr;
  int Signalled = 0;
  // The event keeps the address of this object, so a Completion must stay where it was built until
  // its destructor closes the event.
  explicit Completion(EFI_TPL Tpl = TPL_CALLBACK) {
    gBS->CreateEvent(EVT_NOTIFY_SIGNAL, Tpl, OnSignal, this, &Event);
  }
  ~Completion() { gBS->CloseEvent(Event); }
  static void EFIAPI OnSignal(EFI_EVENT, void* Context) {
    ++static_cast<Completion*>(Context)->Signalled;
  }
};

TEST_F(Dhcp4Test, LostDatagramsAreSentAgainOnTheirTimeouts) {
  // The first DISCOVER waits 2 seconds and the second 3.
  ASSERT_EQ(Configure({2, 3}), EFI_SUCCESS);
  Completion Done;
  ASSERT_EQ(mDhcp->Start(mDhcp, Done.Event), EFI_SUCCESS);
  EXPECT_EQ(Mode().State, Dhcp4Selecting);
  ASSERT_EQ(TakeSent().size(), 1U);  // The DISCOVER is lost.
  // 1.9 seconds is just short of the first time-out; the 200 ms that follow bring it to 2.1 and
  // past it.
  AdvanceTime(std::chrono::milliseconds(1900));
  EXPECT_TRUE(TakeSent().empty());
  AdvanceTime(std::chrono::milliseconds(200));
  const auto Again = TakeSent();
  ASSERT_EQ(Again.size(), 1U);
  EXPECT_EQ(Again[0].Type(), 1);
  mIp4.Deliver(kServer, kBroadcast, kUdp, Reply(Again[0].Xid, 2, kLeaseOptions));
  AdvanceTime(HostDxe::kTick);
  const auto Requests = TakeSent();
  ASSERT_EQ(Requests.size(), 1U);  // This REQUEST is lost as well.
  // Configure sets no time-outs for the REQUEST, so the client's own apply. They have to bring
  // exactly one resend within these 4 seconds.
  AdvanceTime(std::chrono::seconds(4));
  const auto Resent = TakeSent();
  ASSERT_EQ(Resent.size(), 1U);
  EXPECT_EQ(Resent[0].Type(), 3);
  // The event must stay quiet through the offer and the resends; only the ACK completes the
  // exchange.
  EXPECT_EQ(Done.Signalled, 0);
  mIp4.Deliver(kServer, kBroadcast, kUdp, Reply(Resent[0].Xid, 5, kLeaseOptions));
  AdvanceTime(HostDxe::kTick);
  EXPECT_EQ(Done.Signalled, 1);
  EXPECT_EQ(Mode().State, Dhcp4Bound);
}

TEST_F(Dhcp4Test, WithoutAnAnswerTheTriesRunOut) {
  ASSERT_EQ(Configure({1, 1}), EFI_SUCCESS);
  // Two tries of one second each pass without a reply, and the blocking Start reports the failure
  // itself.
  EXPECT_EQ(mDhcp->Start(mDhcp, nullptr), EFI_NO_RESPONSE);
  EXPECT_EQ(TakeSent().size(), 2U);
  // A failed exchange ends in Dhcp4Init, not in Dhcp4Stopped as after Stop.
  EXPECT_EQ(Mode().State, Dhcp4Init);
  // A late offer changes nothing.
  mIp4.Deliver(kServer, kBroadcast, kUdp, Reply(0, 2, kLeaseOptions));
  EXPECT_EQ(Mode().State, Dhcp4Init);
}

TEST_F(Dhcp4Test, RepliesThatAreNotForThisExchangeAreIgnored) {
  ASSERT_EQ(Configure({5}), EFI_SUCCESS);
  Completion Done;
  ASSERT_EQ(mDhcp->Start(mDhcp, Done.Event), EFI_SUCCESS);
  // The cases below reuse the real transaction id, so that each differs from a good offer in one
  // respect only.
  const UINT32 Xid = TakeSent()[0].Xid;
  std::vector<UINT8> OtherMac = Reply(Xid, 2);
  // 28 is the place of the client hardware address in the BOOTP message.
  OtherMac[8 + 28] ^= 1;
  std::vector<UINT8> BadSum = Reply(Xid, 2);
  // Any value but 0 in this field claims a checksum, so the client has to verify it.
  WriteBe16(&BadSum[6], 0x1234);
  std::vector<UINT8> Overrun = Reply(Xid, 2);
  // The end option is overwritten, so the walk runs on into option 17 instead of stopping before
  // it.
  Overrun.back() = 17;  // An option whose length passes the end of the datagram.
  Overrun.push_back(40);
  std::vector<UINT8> Truncated = Reply(Xid, 2);
  // The UDP header now claims 10 bytes more than the datagram holds.
  WriteBe16(&Truncated[4], static_cast<UINT16>(Truncated.size() + 10));
  // Besides the altered replies: a foreign transaction id, an ACK before any REQUEST was sent, and
  // an offer of 0.0.0.0.
  const std::vector<UINT8> Cases[] = {Reply(Xid + 1, 2),
                                      OtherMac,
                                      BadSum,
                                      Overrun,
                                      Truncated,
                                      Reply(Xid, 5),
                                      Reply(Xid, 2, {}, Ip(0, 0, 0, 0))};
  // All seven cases run within the one 5-second try. Their ticks must add up to less, or a resent
  // DISCOVER would turn up in the outbox.
  for (const std::vector<UINT8>& Each : Cases) {
    mIp4.Deliver(kServer, kBroadcast, kUdp, Each);
    AdvanceTime(HostDxe::kTick);
    EXPECT_EQ(Mode().State, Dhcp4Selecting);
    EXPECT_TRUE(TakeSent().empty());
  }
  // A plain offer still works, which shows that the client was listening all along and the cases
  // were turned down for their content.
  mIp4.Deliver(kServer, kBroadcast, kUdp, Reply(Xid, 2));
  AdvanceTime(HostDxe::kTick);
  EXPECT_EQ(Mode().State, Dhcp4Requesting);
}

// The callback declines the first offer and takes the second.
struct OfferChoice {
  std::vector<EFI_DHCP4_EVENT> Events;
  int Offers = 0;
  EFI_STATUS AtSelect = EFI_SUCCESS;

  static EFI_STATUS EFIAPI Callback(EFI_DHCP4_PROTOCOL*, void* Context, EFI_DHCP4_STATE,
                                    EFI_DHCP4_EVENT Event, EFI_DHCP4_PACKET*, EFI_DHCP4_PACKET**) {
    auto& Self = *static_cast<OfferChoice*>(Context);
    Self.Events.push_back(Event);
    // EFI_NOT_READY keeps the client collecting offers; EFI_SUCCESS on the second ends the wait.
    if (Event == Dhcp4RcvdOffer) return ++Self.Offers == 1 ? EFI_NOT_READY : EFI_SUCCESS;
    if (Event == Dhcp4SelectOffer) return Self.AtSelect;
    return EFI_SUCCESS;
  }
};

TEST_F(Dhcp4Test, TheCallbackChoosesTheOffer) {
  OfferChoice Choice;
  ASSERT_EQ(Configure({5}, OfferChoice::Callback, &Choice), EFI_SUCCESS);
  Completion Done;
  ASSERT_EQ(mDhcp->Start(mDhcp, Done.Event), EFI_SUCCESS);
  const UINT32 Xid = TakeSent()[0].Xid;
  // The two offers differ only in their address, .20 and .21, so option 50 of the REQUEST tells
  // which one was taken.
  mIp4.Deliver(kServer, kBroadcast, kUdp, Reply(Xid, 2, {}, Ip(10, 0, 2, 20)));
  AdvanceTime(HostDxe::kTick);
  EXPECT_TRUE(TakeSent().empty());
  mIp4.Deliver(kServer, kBroadcast, kUdp, Reply(Xid, 2, {}, Ip(10, 0, 2, 21)));
  AdvanceTime(HostDxe::kTick);
  const auto Requests = TakeSent();
  ASSERT_EQ(Requests.size(), 1U);
  EXPECT_EQ(*Requests[0].Find(50), (std::vector<UINT8>{50, 4, 10, 0, 2, 21}));
  // The callback hears of each message before it is sent, and of the selection between the last
  // offer and the REQUEST.
  EXPECT_EQ(Choice.Events,
            (std::vector<EFI_DHCP4_EVENT>{Dhcp4SendDiscover, Dhcp4RcvdOffer, Dhcp4RcvdOffer,
                                          Dhcp4SelectOffer, Dhcp4SendRequest}));
}

TEST_F(Dhcp4Test, AnOfferKeptWaitingIsTakenAtTheTimeOutAndARefusalAborts) {
  OfferChoice Choice;
  // The same status that means "wait" for a received offer refuses it at selection.
  Choice.AtSelect = EFI_NOT_READY;
  ASSERT_EQ(Configure({2}, OfferChoice::Callback, &Choice), EFI_SUCCESS);
  Completion Done;
  ASSERT_EQ(mDhcp->Start(mDhcp, Done.Event), EFI_SUCCESS);
  const UINT32 Xid = TakeSent()[0].Xid;
  mIp4.Deliver(kServer, kBroadcast, kUdp, Reply(Xid, 2));
  // The only offer was told to wait, so nothing happens until the 2-second time-out, when the
  // client selects it and asks the callback again.
  AdvanceTime(std::chrono::milliseconds(2100));
  EXPECT_EQ(Choice.Events.back(), Dhcp4SelectOffer);
  EXPECT_EQ(Done.Signalled, 1);
  EXPECT_EQ(Mode().State, Dhcp4Init);
  // After the refusal neither a REQUEST nor a new DISCOVER goes out.
  EXPECT_TRUE(TakeSent().empty());
}

// The IPv4 driver destroys its DHCP child from the child's own completion event.
struct SelfDestruct {
  EFI_SERVICE_BINDING_PROTOCOL* Binding;
  EFI_HANDLE Child;
  EFI_DHCP4_STATE State = Dhcp4Stopped;
  static void EFIAPI OnDone(EFI_EVENT, void* Context) {
    auto& Self = *static_cast<SelfDestruct*>(Context);
    void* Interface = nullptr;
    gBS->HandleProtocol(Self.Child, &EFI_DHCP4_PROTOCOL::kGuid, &Interface);
    auto* const Dhcp = static_cast<EFI_DHCP4_PROTOCOL*>(Interface);
    // The state is saved first, since Stop changes it and DestroyChild takes the protocol away.
    // Dhcp must not be used after that.
    EFI_DHCP4_MODE_DATA Mode{};
    Dhcp->GetModeData(Dhcp, &Mode);
    Self.State = Mode.State;
    Dhcp->Stop(Dhcp);
    Dhcp->Configure(Dhcp, nullptr);
    EXPECT_EQ(Self.Binding->DestroyChild(Self.Binding, Self.Child), EFI_SUCCESS);
  }
};

TEST_F(Dhcp4Test, TheChildMayBeDestroyedInsideItsCompletionEvent) {
  Serve();
  // Blocking and asynchronous: the event's notification runs once the client is done with it.
  for (const bool Blocking : {false, true}) {
    EFI_HANDLE Handle = nullptr;
    // Each round destroys its child, so each needs a new one. mDhcp is redirected because
    // Configure works on it, and it must not be used after the loop.
    mDhcp = NewChild(Handle);
    ASSERT_NE(mDhcp, nullptr);
    ASSERT_EQ(Configure(), EFI_SUCCESS);
    // The event holds the address of this local, so it has to be closed before the round ends.
    SelfDestruct Context{mBinding, Handle};
    EFI_EVENT Event = nullptr;
    gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SelfDestruct::OnDone, &Context, &Event);
    if (Blocking) {
      ASSERT_EQ(mDhcp->Start(mDhcp, nullptr), EFI_SUCCESS);
      // A blocking Start has no event, so the notification is called by hand as soon as Start
      // returns.
      SelfDestruct::OnDone(nullptr, &Context);
    } else {
      ASSERT_EQ(mDhcp->Start(mDhcp, Event), EFI_SUCCESS);
      // The server answers the DISCOVER, then the REQUEST.
      for (int Round = 0; Round < 2; ++Round) {
        // The server hook is called directly here, and the tick after it lets the client act on
        // the reply.
        mIp4.OnPoll();
        AdvanceTime(HostDxe::kTick);
      }
    }
    EXPECT_EQ(Context.State, Dhcp4Bound);
    void* Interface = nullptr;
    // The handle no longer carries the protocol, so the child was really destroyed in the
    // notification.
    EXPECT_TRUE(EFI_ERROR(gBS->HandleProtocol(Handle, &EFI_DHCP4_PROTOCOL::kGuid, &Interface)));
    gBS->CloseEvent(Event);
  }
  // Gives a timer left over from a destroyed child the time to fire and show itself.
  AdvanceTime(std::chrono::seconds(10));
}

TEST_F(Dhcp4Test, ConfigurationIsCheckedAndParseRefusesMalformedPackets) {
  EFI_DHCP4_CONFIG_DATA Config{};
  // A count without its array must be refused, here for the time-outs and below for the options.
  Config.DiscoverTryCount = 2;  // Without the time-outs.
  EXPECT_EQ(mDhcp->Configure(mDhcp, &Config), EFI_INVALID_PARAMETER);
  Config = {};
  Config.OptionCount = 1;
  EXPECT_EQ(mDhcp->Configure(mDhcp, &Config), EFI_INVALID_PARAMETER);
  // A refused configuration leaves the child unconfigured.
  EXPECT_EQ(mDhcp->Start(mDhcp, nullptr), EFI_NOT_STARTED);

  // The configuration that GetModeData gives may come back, as the IPv4 driver does it.
  ASSERT_EQ(Configure({3, 6}), EFI_SUCCESS);
  const EFI_DHCP4_CONFIG_DATA Given = Mode().ConfigData;
  // Given carries the pointers that GetModeData returned, so Configure has to read them before it
  // releases or overwrites what they lead to.
  ASSERT_EQ(mDhcp->Configure(mDhcp, &Given), EFI_SUCCESS);
  // Read anew, since the second Configure may have made the pointers in Given stale.
  const EFI_DHCP4_CONFIG_DATA Kept = Mode().ConfigData;
  ASSERT_EQ(Kept.DiscoverTryCount, 2U);
  EXPECT_EQ(Kept.DiscoverTimeout[1], 6U);
  ASSERT_EQ(Kept.OptionCount, 1U);
  EXPECT_EQ(std::memcmp(Kept.OptionList[0], mRequestBytes, sizeof mRequestBytes), 0);

  // 8 bytes for the Size and Length fields, then 250 for the message.
  std::vector<UINT8> Bytes(8 + 250);
  auto* const Packet = reinterpret_cast<EFI_DHCP4_PACKET*>(Bytes.data());
  Packet->Size = 250;
  // 240 fixed bytes and 4 of options. There is no end option, so the walk has to stop at Length.
  Packet->Length = 240 + 4;
  Packet->Dhcp4.Magik = kDhcp4Magik;
  UINT8* const Options = Bytes.data() + 8 + 240;
  const UINT8 Sound[] = {0, 12, 1, 'x'};  // A pad, then a one-byte host name.
  std::memcpy(Options, Sound, sizeof Sound);
  UINT32 Count = 0;
  EXPECT_EQ(mDhcp->Parse(mDhcp, Packet, &Count, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Count, 1U);
  // The same call as before, but Count is now 1: a null list is accepted only together with a
  // count of 0.
  EXPECT_EQ(mDhcp->Parse(mDhcp, Packet, &Count, nullptr), EFI_INVALID_PARAMETER);
  // The host name would now end at 1 + 2 + 2 = 5, beyond the 4 option bytes, though still inside
  // the 250-byte buffer.
  Options[2] = 2;  // Now past the packet's length.
  // Room for more options than there are, so that only the packet itself can be the reason for the
  // refusal.
  Count = 4;
  EFI_DHCP4_PACKET_OPTION* List[4] = {};
  EXPECT_EQ(mDhcp->Parse(mDhcp, Packet, &Count, List), EFI_INVALID_PARAMETER);
  Packet->Dhcp4.Magik = 0;
  // The length is put right again, which leaves the magic number as the only error.
  Options[2] = 1;
  EXPECT_EQ(mDhcp->Parse(mDhcp, Packet, &Count, List), EFI_INVALID_PARAMETER);
}

TEST_F(Dhcp4Test, TheServiceGoesWithTheIpv4Service) {
  ASSERT_EQ(Configure({5}), EFI_SUCCESS);
  Completion Done;
  ASSERT_EQ(mDhcp->Start(mDhcp, Done.Event), EFI_SUCCESS);
  // The IPv4 service goes away in the middle of an exchange, with a DISCOVER out and its time-out
  // pending.
  mIp4.Uninstall();
  void* Interface = nullptr;
  EXPECT_TRUE(EFI_ERROR(gBS->HandleProtocol(mChild, &EFI_DHCP4_PROTOCOL::kGuid, &Interface)));
  EXPECT_EQ(gBS->HandleProtocol(mIp4.Controller(), &EFI_DHCP4_SERVICE_BINDING_PROTOCOL::kGuid,
                                &Interface),
            EFI_UNSUPPORTED);
  // Each IPv4 child that was created must also have been given back.
  EXPECT_EQ(mIp4.Created, mIp4.Destroyed);
  AdvanceTime(std::chrono::seconds(6));  // No timer of a freed child fires.
}

}  // namespace
