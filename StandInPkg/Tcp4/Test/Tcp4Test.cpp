// The TCPv4 driver over a fake IPv4 service, with the test as the peer.
#include <cstring>
#include <string>

#include <Host/DxeTest.h>
#include <Host/FakeIp4.h>
#include <Host/NoisyClock.h>
#include <Protocol/DevicePath.h>

#include "../Tcp4Connection.h"

namespace {

constexpr UINT8 kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10;
const EFI_IPv4_ADDRESS kStation = Ip(10, 0, 2, 15);
const EFI_IPv4_ADDRESS kPeer = Ip(10, 0, 2, 2);
constexpr UINT16 kPeerPort = 3260;
constexpr UINT16 kLocalPort = 50000;

struct Segment {
  UINT16 From, To;
  UINT32 Seq, Ack;
  UINT8 Flags;
  UINT16 Window;
  std::vector<UINT8> Options, Data;
};

UINT16 Checksum(const EFI_IPv4_ADDRESS& From, const EFI_IPv4_ADDRESS& To,
                const std::vector<UINT8>& Bytes) {
  const UINT32 Sum = PseudoHeaderSum(From, To, 6, static_cast<UINT16>(Bytes.size()));
  return InternetChecksum(InternetSum(ByteSpan{Bytes.data(), Bytes.size()}, Sum));
}

Segment Decode(const FakeIp4::Sent& Sent) {
  const std::vector<UINT8>& B = Sent.Data;
  EXPECT_EQ(Sent.Protocol, 6);
  EXPECT_EQ(Checksum(kStation, kPeer, B), 0);
  const size_t Offset = (B[12] >> 4) * 4U;
  return {ReadBe16(&B[0]),
          ReadBe16(&B[2]),
          ReadBe32(&B[4]),
          ReadBe32(&B[8]),
          B[13],
          ReadBe16(&B[14]),
          std::vector<UINT8>(B.begin() + 20, B.begin() + Offset),
          std::vector<UINT8>(B.begin() + Offset, B.end())};
}

std::vector<UINT8> Encode(UINT8 Flags, UINT32 Seq, UINT32 Ack, std::vector<UINT8> Data = {},
                          std::vector<UINT8> Options = {}, UINT16 Window = 65535) {
  std::vector<UINT8> B(20);
  WriteBe16(&B[0], kPeerPort);
  WriteBe16(&B[2], kLocalPort);
  WriteBe32(&B[4], Seq);
  WriteBe32(&B[8], Ack);
  B[12] = static_cast<UINT8>((20 + Options.size()) / 4 << 4);
  B[13] = Flags;
  WriteBe16(&B[14], Window);
  B.insert(B.end(), Options.begin(), Options.end());
  B.insert(B.end(), Data.begin(), Data.end());
  WriteBe16(&B[16], Checksum(kPeer, kStation, B));
  return B;
}

// A token whose event only sets a flag, as the initiator's are.
struct Flagged {
  EFI_EVENT Event = nullptr;
  bool Done = false;
  Flagged() { gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnSignal, &Done, &Event); }
  ~Flagged() { gBS->CloseEvent(Event); }
  static void EFIAPI OnSignal(EFI_EVENT, void* Context) { *static_cast<bool*>(Context) = true; }
};

// A transmit of Size bytes of one value, with a token whose event only sets a flag.
struct Sender {
  std::vector<UINT8> Payload;
  Flagged Flag;
  EFI_TCP4_TRANSMIT_DATA Data{};
  EFI_TCP4_IO_TOKEN Token{};
  Sender(UINT32 Size, UINT8 Value) : Payload(Size, Value) {
    Data = {true, false, Size, 1, {{Size, Payload.data()}}};
    Token.CompletionToken = {Flag.Event, EFI_NOT_READY};
    Token.Packet.TxData = &Data;
  }
};

struct Receiver {
  Flagged Flag;
  std::vector<UINT8> Buffer;
  EFI_TCP4_RECEIVE_DATA Data{};
  EFI_TCP4_IO_TOKEN Token{};
  explicit Receiver(UINT32 Size) : Buffer(Size) {
    Data.DataLength = Size;
    Data.FragmentCount = 1;
    Data.FragmentTable[0] = {Size, Buffer.data()};
    Token.CompletionToken.Event = Flag.Event;
    Token.Packet.RxData = &Data;
  }
};

class Tcp4Test : public DxeTest {
 protected:
  static constexpr UINT32 kPeerIss = 7000;

  void SetUp() override {
    InstallNoisyClock();  // The first port and sequence number come from timer noise.
    ASSERT_EQ(InstallTcp4Driver(NewHandle()), EFI_SUCCESS);
    ASSERT_EQ(gBS->ConnectController(mIp4.Controller(), nullptr, nullptr, true), EFI_SUCCESS);
    void* Binding = nullptr;
    ASSERT_EQ(
        gBS->HandleProtocol(mIp4.Controller(), &EFI_TCP4_SERVICE_BINDING_PROTOCOL::kGuid, &Binding),
        EFI_SUCCESS);
    mBinding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(Binding);
    ASSERT_EQ(mBinding->CreateChild(mBinding, &mChild), EFI_SUCCESS);
    void* Tcp = nullptr;
    gBS->HandleProtocol(mChild, &EFI_TCP4_PROTOCOL::kGuid, &Tcp);
    mTcp = static_cast<EFI_TCP4_PROTOCOL*>(Tcp);
  }

  EFI_TCP4_CONFIG_DATA Config(bool Active = true) {
    EFI_TCP4_CONFIG_DATA Data{};
    Data.TypeOfService = 8;
    Data.TimeToLive = 255;
    Data.AccessPoint = {false,     kStation, Ip(255, 255, 255, 0), kLocalPort, kPeer,
                        kPeerPort, Active};
    Data.ControlOption = &mOption;
    return Data;
  }

  std::vector<Segment> TakeSent() {
    std::vector<Segment> Sent;
    for (const FakeIp4::Sent& Each : std::exchange(mIp4.Outbox, {})) {
      EXPECT_EQ(std::memcmp(Each.Destination.Addr, kPeer.Addr, 4), 0);
      Sent.push_back(Decode(Each));
    }
    return Sent;
  }

  void Arrive(const std::vector<UINT8>& Bytes) { mIp4.Deliver(kPeer, kStation, 6, Bytes); }

  // Configures, connects and answers the SYN; the peer's MSS is 1000.
  void Establish() {
    EFI_TCP4_CONFIG_DATA Data = Config();
    ASSERT_EQ(mTcp->Configure(mTcp, &Data), EFI_SUCCESS);
    Flagged Connected;
    EFI_TCP4_CONNECTION_TOKEN Token{{Connected.Event, EFI_NOT_READY}};
    ASSERT_EQ(mTcp->Connect(mTcp, &Token), EFI_SUCCESS);
    const auto Syn = TakeSent();
    ASSERT_EQ(Syn.size(), 1U);
    EXPECT_EQ(Syn[0].Flags, kSyn);
    EXPECT_EQ(Syn[0].Options, (std::vector<UINT8>{2, 4, 0x05, 0xB4}));
    mIss = Syn[0].Seq;
    Arrive(Encode(kSyn | kAck, kPeerIss, mIss + 1, {}, {2, 4, 0x03, 0xE8}));
    ASSERT_TRUE(Connected.Done);
    ASSERT_EQ(Token.CompletionToken.Status, EFI_SUCCESS);
    const auto Ack = TakeSent();
    ASSERT_EQ(Ack.size(), 1U);
    EXPECT_EQ(Ack[0].Flags, kAck);
    EXPECT_EQ(Ack[0].Ack, kPeerIss + 1);
    mPeerNext = kPeerIss + 1;
  }

  EFI_TCP4_CONNECTION_STATE State() {
    EFI_TCP4_CONNECTION_STATE Now{};
    mTcp->GetModeData(mTcp, &Now, nullptr, nullptr, nullptr, nullptr);
    return Now;
  }

  FakeIp4 mIp4;
  EFI_TCP4_OPTION mOption{
      .ReceiveBufferSize = 2097152, .SendBufferSize = 2097152, .DataRetries = 3};
  EFI_SERVICE_BINDING_PROTOCOL* mBinding = nullptr;
  EFI_HANDLE mChild = nullptr;
  EFI_TCP4_PROTOCOL* mTcp = nullptr;
  UINT32 mIss = 0;
  UINT32 mPeerNext = 0;
};

TEST_F(Tcp4Test, DataGoesBothWaysAndAnAbortSendsAResetAtOnce) {
  Establish();
  EXPECT_EQ(State(), Tcp4StateEstablished);

  std::vector<UINT8> Payload(2500);
  for (size_t Index = 0; Index < Payload.size(); ++Index)
    Payload[Index] = static_cast<UINT8>(Index);
  Flagged Sent;
  struct {
    EFI_TCP4_TRANSMIT_DATA Data;
    EFI_TCP4_FRAGMENT_DATA Second;
  } Tx{{true, false, 2500, 2, {{1200, Payload.data()}}}, {1300, Payload.data() + 1200}};
  EFI_TCP4_IO_TOKEN TxToken{{Sent.Event, EFI_NOT_READY}, {}};
  TxToken.Packet.TxData = &Tx.Data;
  ASSERT_EQ(mTcp->Transmit(mTcp, &TxToken), EFI_SUCCESS);
  EXPECT_TRUE(Sent.Done);
  const auto Segments = TakeSent();
  ASSERT_EQ(Segments.size(), 3U);
  std::vector<UINT8> Joined;
  for (const Segment& Each : Segments) {
    EXPECT_EQ(Each.Seq, mIss + 1 + Joined.size());
    Joined.insert(Joined.end(), Each.Data.begin(), Each.Data.end());
  }
  EXPECT_EQ(Segments[0].Data.size(), 1000U);
  EXPECT_EQ(Segments[2].Flags, kAck | kPsh);
  EXPECT_EQ(Joined, Payload);
  Arrive(Encode(kAck, mPeerNext, mIss + 1 + 2500));

  // 48 bytes arrive as 20 and 28: each receive reports what it got.
  Receiver First(48), Second(48);
  ASSERT_EQ(mTcp->Receive(mTcp, &First.Token), EFI_SUCCESS);
  ASSERT_EQ(mTcp->Receive(mTcp, &Second.Token), EFI_SUCCESS);
  Arrive(Encode(kAck | kPsh, mPeerNext, mIss + 2501, std::vector<UINT8>(20, 'a')));
  Arrive(Encode(kAck | kPsh, mPeerNext + 20, mIss + 2501, std::vector<UINT8>(28, 'b')));
  ASSERT_TRUE(First.Flag.Done && Second.Flag.Done);
  EXPECT_EQ(First.Data.DataLength, 20U);
  EXPECT_EQ(First.Data.FragmentTable[0].FragmentLength, 20U);
  EXPECT_EQ(Second.Data.DataLength, 28U);
  EXPECT_EQ(Second.Buffer[27], 'b');
  const auto Acks = TakeSent();
  ASSERT_EQ(Acks.size(), 2U);
  EXPECT_EQ(Acks[1].Ack, mPeerNext + 48);

  Flagged Closed;
  EFI_TCP4_CLOSE_TOKEN Close{{Closed.Event, EFI_NOT_READY}, true};
  ASSERT_EQ(mTcp->Close(mTcp, &Close), EFI_SUCCESS);
  EXPECT_TRUE(Closed.Done);
  const auto Reset = TakeSent();
  ASSERT_EQ(Reset.size(), 1U);
  EXPECT_EQ(Reset[0].Flags & kRst, kRst);
  EXPECT_EQ(Reset[0].Seq, mIss + 2501);
  EXPECT_EQ(State(), Tcp4StateClosed);
}

TEST_F(Tcp4Test, LostAndMisorderedSegmentsAreSentAgain) {
  Establish();
  Sender Send(300, 'x');
  ASSERT_EQ(mTcp->Transmit(mTcp, &Send.Token), EFI_SUCCESS);
  ASSERT_EQ(TakeSent().size(), 1U);  // Lost.
  AdvanceTime(std::chrono::milliseconds(1100));
  const auto Again = TakeSent();
  ASSERT_EQ(Again.size(), 1U);
  EXPECT_EQ(Again[0].Seq, mIss + 1);
  EXPECT_EQ(Again[0].Data.size(), 300U);
  Arrive(Encode(kAck, mPeerNext, mIss + 301));
  AdvanceTime(std::chrono::seconds(5));
  EXPECT_TRUE(TakeSent().empty());

  // The second piece comes first, and a damaged copy of the first: the second is kept and
  // answered with a duplicate ACK at once, the damaged one dropped. The first then fills the gap
  // and one ACK covers both.
  Receiver Wait(100);
  ASSERT_EQ(mTcp->Receive(mTcp, &Wait.Token), EFI_SUCCESS);
  Arrive(Encode(kAck, mPeerNext + 10, mIss + 301, std::vector<UINT8>(10, '2')));
  std::vector<UINT8> Damaged = Encode(kAck, mPeerNext, mIss + 301, std::vector<UINT8>(10, '1'));
  Damaged.back() ^= 1;
  Arrive(Damaged);
  EXPECT_FALSE(Wait.Flag.Done);
  const auto Duplicate = TakeSent();
  ASSERT_EQ(Duplicate.size(), 1U);
  EXPECT_EQ(Duplicate[0].Ack, mPeerNext);
  Arrive(Encode(kAck, mPeerNext, mIss + 301, std::vector<UINT8>(10, '1')));
  ASSERT_TRUE(Wait.Flag.Done);
  EXPECT_EQ(Wait.Data.DataLength, 20U);
  EXPECT_EQ(std::string(Wait.Buffer.begin(), Wait.Buffer.begin() + 20),
            std::string(10, '1') + std::string(10, '2'));
  const auto Filled = TakeSent();
  ASSERT_EQ(Filled.size(), 1U);
  EXPECT_EQ(Filled[0].Ack, mPeerNext + 20);
}

// Pieces of "abcdefghijklmnopqrst" (offsets from the next expected byte) in the order they come:
// what the reader gets, and the ACK after each piece.
TEST_F(Tcp4Test, SegmentsOutOfOrderAreHeldUntilTheGapFills) {
  struct Piece {
    UINT32 Offset, Length;
    bool Fin = false;
  };
  struct Case {
    const char* Name;
    std::vector<Piece> Pieces;
    std::vector<UINT32> Acks;  // Offsets acknowledged.
    std::string Read;
    EFI_TCP4_CONNECTION_STATE State;
  };
  const Case Cases[] = {
      {"two gaps filled last to first",
       {{15, 5}, {5, 5}, {10, 5}, {0, 5}},
       {0, 0, 0, 20},
       "abcdefghijklmnopqrst",
       Tcp4StateEstablished},
      {"overlapping copies",
       {{8, 6}, {4, 8}, {0, 6}},
       {0, 0, 14},
       "abcdefghijklmn",
       Tcp4StateEstablished},
      {"a copy that reaches past what came",
       {{0, 5}, {2, 8}},
       {5, 10},
       "abcdefghij",
       Tcp4StateEstablished},
      {"a FIN beyond the gap is taken only when sent again",
       {{5, 5, true}, {0, 5}, {5, 5, true}},
       {0, 10, 11},
       "abcdefghij",
       Tcp4StateCloseWait},
  };
  const std::string Text = "abcdefghijklmnopqrst";
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Establish();
    for (size_t Index = 0; Index < Each.Pieces.size(); ++Index) {
      const Piece& Part = Each.Pieces[Index];
      const auto From = Text.begin() + Part.Offset;
      Arrive(Encode(kAck | (Part.Fin ? kFin : 0), mPeerNext + Part.Offset, mIss + 1,
                    std::vector<UINT8>(From, From + Part.Length)));
      const auto Acks = TakeSent();
      ASSERT_EQ(Acks.size(), 1U) << "piece " << Index;
      EXPECT_EQ(Acks[0].Ack - mPeerNext, Each.Acks[Index]) << "piece " << Index;
    }
    Receiver Read(100);
    ASSERT_EQ(mTcp->Receive(mTcp, &Read.Token), EFI_SUCCESS);
    ASSERT_TRUE(Read.Flag.Done);
    EXPECT_EQ(std::string(Read.Buffer.begin(), Read.Buffer.begin() + Read.Data.DataLength),
              Each.Read);
    EXPECT_EQ(State(), Each.State);
    mTcp->Configure(mTcp, nullptr);
    TakeSent();
  }
}

// Data ahead of a gap is kept only inside the window; what lies beyond it is left to the peer.
TEST_F(Tcp4Test, DataAheadIsKeptOnlyInsideTheWindow) {
  mOption.ReceiveBufferSize = 100;
  Establish();
  Arrive(Encode(kAck, mPeerNext + 60, mIss + 1, std::vector<UINT8>(60, 'b')));   // 40 fit.
  Arrive(Encode(kAck, mPeerNext + 100, mIss + 1, std::vector<UINT8>(10, 'c')));  // None fit.
  Arrive(Encode(kAck, mPeerNext, mIss + 1, std::vector<UINT8>(60, 'a')));
  const auto Acks = TakeSent();
  ASSERT_EQ(Acks.size(), 3U);
  EXPECT_EQ(Acks[2].Ack, mPeerNext + 100);
  EXPECT_EQ(Acks[2].Window, 0);
  Receiver Read(200);
  ASSERT_EQ(mTcp->Receive(mTcp, &Read.Token), EFI_SUCCESS);
  ASSERT_TRUE(Read.Flag.Done);
  ASSERT_EQ(Read.Data.DataLength, 100U);
  EXPECT_EQ(Read.Buffer[59], 'a');
  EXPECT_EQ(Read.Buffer[60], 'b');
  EXPECT_EQ(Read.Buffer[99], 'b');
}

// A segment with no byte in the receive window, as an old connection's or an old copy, is
// answered with an ACK and dropped: the ACK it carries releases nothing, so what the peer never
// acknowledged is still sent again.
TEST_F(Tcp4Test, ASegmentOutsideTheWindowReleasesNothing) {
  struct Case {
    const char* Name;
    INT32 Offset;  // From the next byte expected.
    UINT32 Length;
  };
  const Case Cases[] = {
      {"far ahead", 0x40000000, 10},
      {"wholly before what came", -100, 10},
      {"empty, one before", -1, 0},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Establish();
    Sender Send(300, 'x');
    ASSERT_EQ(mTcp->Transmit(mTcp, &Send.Token), EFI_SUCCESS);
    ASSERT_EQ(TakeSent().size(), 1U);
    Arrive(Encode(kAck, mPeerNext + static_cast<UINT32>(Each.Offset), mIss + 301,
                  std::vector<UINT8>(Each.Length, 'o')));
    const auto Answer = TakeSent();
    ASSERT_EQ(Answer.size(), 1U);
    EXPECT_EQ(Answer[0].Ack, mPeerNext);
    EXPECT_EQ(Answer[0].Seq, mIss + 301);  // Where we are: nothing of ours was taken back.
    AdvanceTime(std::chrono::milliseconds(1100));
    const auto Again = TakeSent();
    ASSERT_EQ(Again.size(), 1U);
    EXPECT_EQ(Again[0].Seq, mIss + 1);
    EXPECT_EQ(Again[0].Data.size(), 300U);
    mTcp->Configure(mTcp, nullptr);
    TakeSent();
  }
}

TEST_F(Tcp4Test, RetransmissionGivesUpAndFailsWhatIsPending) {
  Establish();
  std::vector<UINT8> Payload(10, 'x');
  Flagged Sent;
  EFI_TCP4_TRANSMIT_DATA Tx{true, false, 10, 1, {{10, Payload.data()}}};
  EFI_TCP4_IO_TOKEN TxToken{{Sent.Event, EFI_NOT_READY}, {}};
  TxToken.Packet.TxData = &Tx;
  ASSERT_EQ(mTcp->Transmit(mTcp, &TxToken), EFI_SUCCESS);
  Receiver Wait(10);
  ASSERT_EQ(mTcp->Receive(mTcp, &Wait.Token), EFI_SUCCESS);
  AdvanceTime(std::chrono::seconds(1 + 2 + 4 + 8 - 1));
  EXPECT_FALSE(Wait.Flag.Done);
  EXPECT_EQ(TakeSent().size(), 4U);  // The first try and three more.
  AdvanceTime(std::chrono::seconds(2));
  ASSERT_TRUE(Wait.Flag.Done);
  EXPECT_EQ(Wait.Token.CompletionToken.Status, EFI_TIMEOUT);
  const auto Reset = TakeSent();
  ASSERT_EQ(Reset.size(), 1U);
  EXPECT_EQ(Reset[0].Flags & kRst, kRst);
  EXPECT_EQ(State(), Tcp4StateClosed);
}

TEST_F(Tcp4Test, AConnectionThatNeverAnswersOrRefusesFails) {
  struct Case {
    bool Refuse;
    EFI_STATUS Expected;
  };
  for (const Case& Each : {Case{false, EFI_TIMEOUT}, Case{true, EFI_CONNECTION_REFUSED}}) {
    mTcp->Configure(mTcp, nullptr);
    EFI_TCP4_CONFIG_DATA Data = Config();
    ASSERT_EQ(mTcp->Configure(mTcp, &Data), EFI_SUCCESS);
    Flagged Connected;
    EFI_TCP4_CONNECTION_TOKEN Token{{Connected.Event, EFI_NOT_READY}};
    ASSERT_EQ(mTcp->Connect(mTcp, &Token), EFI_SUCCESS);
    const UINT32 Iss = TakeSent()[0].Seq;
    if (Each.Refuse) {
      Arrive(Encode(kRst | kAck, 0, Iss + 1));
    } else {
      AdvanceTime(std::chrono::seconds(16));
      EXPECT_EQ(TakeSent().size(), 4U);  // Three more SYNs, then the reset.
    }
    ASSERT_TRUE(Connected.Done);
    EXPECT_EQ(Token.CompletionToken.Status, Each.Expected);
    EXPECT_EQ(State(), Tcp4StateClosed);
  }
}

TEST_F(Tcp4Test, AResetOrAFinFailsThePendingReceives) {
  struct Case {
    UINT8 Flags;
    int SeqOffset;
    bool Ends;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {{kRst, 0, true, EFI_CONNECTION_RESET},
                        {kRst, 70000, false, EFI_NOT_READY},  // Outside the window: ignored.
                        {kFin | kAck, 0, true, EFI_CONNECTION_FIN}};
  for (const Case& Each : Cases) {
    Establish();
    Receiver Wait(10);
    ASSERT_EQ(mTcp->Receive(mTcp, &Wait.Token), EFI_SUCCESS);
    Arrive(Encode(Each.Flags, mPeerNext + Each.SeqOffset, mIss + 1));
    EXPECT_EQ(Wait.Flag.Done, Each.Ends);
    EXPECT_EQ(Wait.Token.CompletionToken.Status, Each.Ends ? Each.Expected : EFI_SUCCESS);
    mTcp->Configure(mTcp, nullptr);
    TakeSent();
  }
  // After the FIN, data that came before it is still read, then the end is reported at once.
  Establish();
  Arrive(Encode(kAck | kFin, mPeerNext, mIss + 1, {'o', 'k'}));
  EXPECT_EQ(State(), Tcp4StateCloseWait);
  EXPECT_EQ(TakeSent().back().Ack, mPeerNext + 3);
  Receiver Last(10);
  ASSERT_EQ(mTcp->Receive(mTcp, &Last.Token), EFI_SUCCESS);
  EXPECT_EQ(Last.Data.DataLength, 2U);
  Receiver After(10);
  EXPECT_EQ(mTcp->Receive(mTcp, &After.Token), EFI_CONNECTION_FIN);
}

TEST_F(Tcp4Test, ConfigurationIsCheckedAndGivesTheChildItsPath) {
  EFI_TCP4_CONFIG_DATA Passive = Config(false);
  EXPECT_EQ(mTcp->Configure(mTcp, &Passive), EFI_UNSUPPORTED);
  for (const EFI_IPv4_ADDRESS& Station :
       {Ip(0, 0, 0, 0), Ip(10, 0, 2, 255), Ip(10, 0, 2, 0), Ip(224, 0, 0, 1)}) {
    EFI_TCP4_CONFIG_DATA Data = Config();
    Data.AccessPoint.StationAddress = Station;
    EXPECT_EQ(mTcp->Configure(mTcp, &Data), EFI_INVALID_PARAMETER);
  }
  EFI_TCP4_CONFIG_DATA Gappy = Config();
  Gappy.AccessPoint.SubnetMask = Ip(255, 0, 255, 0);
  EXPECT_EQ(mTcp->Configure(mTcp, &Gappy), EFI_INVALID_PARAMETER);
  void* Path = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(mChild, &EFI_DEVICE_PATH_PROTOCOL::kGuid, &Path), EFI_UNSUPPORTED);

  EFI_IPv4_ADDRESS Any = Ip(0, 0, 0, 0), Gateway = Ip(10, 0, 2, 1);
  EXPECT_EQ(mTcp->Routes(mTcp, false, &Any, &Any, &Gateway), EFI_NOT_STARTED);
  EFI_TCP4_CONFIG_DATA Data = Config();
  ASSERT_EQ(mTcp->Configure(mTcp, &Data), EFI_SUCCESS);
  EXPECT_EQ(mTcp->Configure(mTcp, &Data), EFI_ACCESS_DENIED);
  // A route goes to the connection's own IPv4 child.
  ASSERT_EQ(mTcp->Routes(mTcp, false, &Any, &Any, &Gateway), EFI_SUCCESS);
  const auto Carriers = mIp4.Live();
  ASSERT_EQ(Carriers.back()->Routes.size(), 1U);
  EXPECT_TRUE(std::memcmp(Carriers.back()->Routes[0][2].Addr, Gateway.Addr, 4) == 0);
  ASSERT_EQ(gBS->HandleProtocol(mChild, &EFI_DEVICE_PATH_PROTOCOL::kGuid, &Path), EFI_SUCCESS);
  const auto* Node = static_cast<const UINT8*>(Path);
  while (!(Node[0] == 3 && Node[1] == 12)) Node += Node[2] | Node[3] << 8;
  const UINT8 Expected[27] = {3,    12,   27, 0, 10, 0, 2, 15, 10, 0,   2,   2,   0x50, 0xC3,
                              0xBC, 0x0C, 6,  0, 1,  0, 0, 0,  0,  255, 255, 255, 0};
  EXPECT_EQ(std::memcmp(Node, Expected, 27), 0);
  EXPECT_EQ(Node[27], 0x7F);

  Flagged Flag;
  EFI_TCP4_IO_TOKEN Unknown{{Flag.Event, EFI_NOT_READY}, {}};
  EXPECT_EQ(mTcp->Cancel(mTcp, &Unknown.CompletionToken), EFI_NOT_FOUND);
  EFI_TCP4_CONNECTION_TOKEN Token{{Flag.Event, EFI_NOT_READY}};
  ASSERT_EQ(mTcp->Connect(mTcp, &Token), EFI_SUCCESS);
  EXPECT_EQ(mTcp->Connect(mTcp, &Token), EFI_ACCESS_DENIED);
  EXPECT_EQ(mTcp->Cancel(mTcp, &Token.CompletionToken), EFI_SUCCESS);
  EXPECT_EQ(Token.CompletionToken.Status, EFI_ABORTED);

  ASSERT_EQ(mTcp->Configure(mTcp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gBS->HandleProtocol(mChild, &EFI_DEVICE_PATH_PROTOCOL::kGuid, &Path), EFI_UNSUPPORTED);
  EXPECT_EQ(mTcp->Connect(mTcp, &Token), EFI_NOT_STARTED);
}

TEST_F(Tcp4Test, DestroyingAConnectedChildResetsTheConnection) {
  Establish();
  Receiver Wait(10);
  ASSERT_EQ(mTcp->Receive(mTcp, &Wait.Token), EFI_SUCCESS);
  ASSERT_EQ(mBinding->DestroyChild(mBinding, mChild), EFI_SUCCESS);
  EXPECT_TRUE(Wait.Flag.Done);
  EXPECT_EQ(Wait.Token.CompletionToken.Status, EFI_ABORTED);
  const auto Reset = TakeSent();
  ASSERT_EQ(Reset.size(), 1U);
  EXPECT_EQ(Reset[0].Flags & kRst, kRst);
  EXPECT_EQ(mIp4.Created, mIp4.Destroyed + 1);  // The service's own child stays.
}

// A peer may still hold the last boot's connection when the next boot, gone exactly the same way,
// connects again: the new connection must not come from the same port with the same sequence
// numbers, or the peer takes its segments for the old connection's.
TEST_F(Tcp4Test, ABootThatGoesAsTheLastConnectsFromAnotherPortAndSequence) {
  const auto FirstSyn = [&] {
    EFI_TCP4_CONFIG_DATA Data = Config();
    Data.AccessPoint.StationPort = 0;
    EXPECT_EQ(mTcp->Configure(mTcp, &Data), EFI_SUCCESS);
    RewindMonotonicCount(0);  // Each boot has counted as far as the last one had.
    Flagged Connected;
    EFI_TCP4_CONNECTION_TOKEN Token{{Connected.Event, EFI_NOT_READY}};
    EXPECT_EQ(mTcp->Connect(mTcp, &Token), EFI_SUCCESS);
    const auto Syn = TakeSent();
    EXPECT_EQ(Syn.size(), 1U);
    EXPECT_EQ(mBinding->DestroyChild(mBinding, mChild), EFI_SUCCESS);
    TakeSent();
    return Syn.empty() ? std::pair<UINT16, UINT32>{} : std::pair{Syn[0].From, Syn[0].Seq};
  };
  const auto [LastPort, LastSeq] = FirstSyn();
  // The next boot: the driver loads again.
  ASSERT_EQ(InstallTcp4Driver(NewHandle()), EFI_SUCCESS);
  mChild = nullptr;
  ASSERT_EQ(mBinding->CreateChild(mBinding, &mChild), EFI_SUCCESS);
  void* Tcp = nullptr;
  gBS->HandleProtocol(mChild, &EFI_TCP4_PROTOCOL::kGuid, &Tcp);
  mTcp = static_cast<EFI_TCP4_PROTOCOL*>(Tcp);
  const auto [Port, Seq] = FirstSyn();
  EXPECT_GE(Port, 49152);
  EXPECT_NE(Port, LastPort);
  EXPECT_NE(Seq, LastSeq);
}

// The timer noise costs a boot about 3 ms of busy waiting: a boot that opens no connection, as
// one from a disk, spends none of it; the first child configured draws it, once.
TEST_F(Tcp4Test, OnlyTheFirstChildConfiguredWaitsForTimerNoise) {
  const UINT64 Loaded = Machine().Tsc;
  ASSERT_EQ(InstallTcp4Driver(NewHandle()), EFI_SUCCESS);
  EXPECT_EQ(Machine().Tsc, Loaded);
  EFI_TCP4_CONFIG_DATA Data = Config();
  ASSERT_EQ(mTcp->Configure(mTcp, &Data), EFI_SUCCESS);
  const UINT64 Drawn = Machine().Tsc;
  EXPECT_GT(Drawn, Loaded);
  ASSERT_EQ(mTcp->Configure(mTcp, nullptr), EFI_SUCCESS);
  ASSERT_EQ(mTcp->Configure(mTcp, &Data), EFI_SUCCESS);
  EXPECT_EQ(Machine().Tsc, Drawn);
}

}  // namespace

// A caller that polls at TPL_CALLBACK, as a file system reading an iSCSI disk does under its
// lock, gets its data and acknowledges it without the level ever dropping.
// A caller that waits at TPL_CALLBACK holds the timer's notification back: its polls still send
// a lost segment again, once, on time.
TEST_F(Tcp4Test, PollingAtCallbackLevelSendsALostSegmentAgain) {
  Establish();
  std::vector<UINT8> Payload(100, 'r');
  Flagged Sent;
  EFI_TCP4_TRANSMIT_DATA Tx{true, false, 100, 1, {{100, Payload.data()}}};
  EFI_TCP4_IO_TOKEN TxToken{{Sent.Event, EFI_NOT_READY}, {}};
  TxToken.Packet.TxData = &Tx;
  const EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
  ASSERT_EQ(mTcp->Transmit(mTcp, &TxToken), EFI_SUCCESS);
  const UINTN First = TakeSent().size();  // Lost.
  for (int Step = 0; Step < 6; ++Step) {
    AdvanceTime(std::chrono::milliseconds(200));
    mTcp->Poll(mTcp);
  }
  const auto Again = TakeSent();
  gBS->RestoreTPL(Old);
  EXPECT_EQ(First, 1U);
  ASSERT_EQ(Again.size(), 1U);
  EXPECT_EQ(Again[0].Seq, mIss + 1);
  EXPECT_EQ(Again[0].Data.size(), 100U);
  // The held-back notifications find the ticks taken.
  EXPECT_TRUE(TakeSent().empty());
}

// A failed receive of the IPv4 child is posted again: what comes after still arrives.
TEST_F(Tcp4Test, AFailedIpv4ReceiveIsPostedAgain) {
  Establish();
  FakeIp4::Child* Carrier = nullptr;
  for (FakeIp4::Child* Each : mIp4.Live()) {
    if (Each->Configured && !Each->Receives.empty()) Carrier = Each;
  }
  ASSERT_NE(Carrier, nullptr);
  EFI_IP4_COMPLETION_TOKEN* const Posted = Carrier->Receives.front();
  Carrier->Receives.pop_front();
  Posted->Status = EFI_DEVICE_ERROR;
  Posted->Packet.RxData = nullptr;
  gBS->SignalEvent(Posted->Event);
  Receiver Data(8);
  ASSERT_EQ(mTcp->Receive(mTcp, &Data.Token), EFI_SUCCESS);
  Arrive(Encode(kAck | kPsh, mPeerNext, mIss + 1, std::vector<UINT8>(8, 'i')));
  ASSERT_TRUE(Data.Flag.Done);
  EXPECT_EQ(Data.Data.DataLength, 8U);
}

TEST_F(Tcp4Test, PollingAtCallbackLevelTakesWhatArrives) {
  Establish();
  Receiver Data(16);
  ASSERT_EQ(mTcp->Receive(mTcp, &Data.Token), EFI_SUCCESS);
  mIp4.OnPoll = [&, Sent = false]() mutable {
    if (!std::exchange(Sent, true)) {
      Arrive(Encode(kAck | kPsh, mPeerNext, mIss + 1, std::vector<UINT8>(16, 'c')));
    }
  };
  const EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
  for (int Tries = 0; Tries < 4 && !Data.Flag.Done; ++Tries) mTcp->Poll(mTcp);
  const bool Done = Data.Flag.Done;
  const auto Acks = TakeSent();
  gBS->RestoreTPL(Old);
  ASSERT_TRUE(Done);
  EXPECT_EQ(Data.Data.DataLength, 16U);
  EXPECT_EQ(Data.Buffer[15], 'c');
  ASSERT_EQ(Acks.size(), 1U);
  EXPECT_EQ(Acks[0].Ack, mPeerNext + 16);
}

// Reads as a file system makes them under its lock: each at TPL_CALLBACK, the level dropping in
// between. The first segment of each answer comes while the command is being sent, eleven more
// right after it; the IPv4 driver holds what comes while no receive is posted. Every byte reaches
// the reader, in order, in every round.
TEST_F(Tcp4Test, EverySegmentOfAnAnswerReachesAReaderAtCallbackLevel) {
  Establish();
  mIp4.Holds = true;
  constexpr UINT32 kSegment = 1000, kSegments = 12, kAnswer = kSegment * kSegments;
  const std::vector<UINT8> Command(48, 'C');
  for (UINT32 Round = 0; Round < 3; ++Round) {
    std::vector<UINT8> Answer(kAnswer);
    for (UINT32 Index = 0; Index < kAnswer; ++Index) {
      Answer[Index] = static_cast<UINT8>(Index / kSegment * 16 + Round);
    }
    const UINT32 Acked = mIss + 1 + 48 * (Round + 1);
    const auto Piece = [&](UINT32 Index) {
      const auto From = Answer.begin() + Index * kSegment;
      return Encode(kAck, mPeerNext + Index * kSegment, Acked,
                    std::vector<UINT8>(From, From + kSegment));
    };
    mIp4.OnTransmit = [&, Once = false]() mutable {
      if (!std::exchange(Once, true)) Arrive(Piece(0));
    };
    mIp4.OnPoll = [&, Once = false]() mutable {
      if (std::exchange(Once, true)) return;
      for (UINT32 Index = 1; Index < kSegments; ++Index) Arrive(Piece(Index));
    };
    const EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
    Flagged Sent;
    EFI_TCP4_TRANSMIT_DATA Tx{true, false, 48, 1, {{48, const_cast<UINT8*>(Command.data())}}};
    EFI_TCP4_IO_TOKEN TxToken{{Sent.Event, EFI_NOT_READY}, {}};
    TxToken.Packet.TxData = &Tx;
    ASSERT_EQ(mTcp->Transmit(mTcp, &TxToken), EFI_SUCCESS);
    std::vector<UINT8> Got;
    for (int Polls = 0; Got.size() < kAnswer && Polls < 50;) {
      Receiver Part(kAnswer - static_cast<UINT32>(Got.size()));
      ASSERT_EQ(mTcp->Receive(mTcp, &Part.Token), EFI_SUCCESS);
      while (!Part.Flag.Done && Polls++ < 50) mTcp->Poll(mTcp);
      if (!Part.Flag.Done) {
        mTcp->Cancel(mTcp, &Part.Token.CompletionToken);
        break;
      }
      Got.insert(Got.end(), Part.Buffer.begin(), Part.Buffer.begin() + Part.Data.DataLength);
    }
    gBS->RestoreTPL(Old);
    mIp4.OnTransmit = nullptr;
    mIp4.OnPoll = nullptr;
    ASSERT_EQ(Got.size(), kAnswer) << "round " << Round;
    EXPECT_EQ(Got, Answer) << "round " << Round;
    mPeerNext += kAnswer;
    TakeSent();
  }
}

// Full-sized segments in order are acknowledged every second one; a first one alone is
// acknowledged by the next Poll, or by the tick when nobody polls, and at once when pushed.
TEST_F(Tcp4Test, EverySecondFullSegmentIsAcknowledged) {
  struct Case {
    const char* Name;
    std::vector<UINT8> Flags;       // Of each full segment, in order.
    std::vector<size_t> AcksAfter;  // ACKs sent after each one.
    size_t ByPoll;
  };
  const Case Cases[] = {
      {"four", {kAck, kAck, kAck, kAck}, {0, 1, 1, 2}, 0},
      {"three", {kAck, kAck, kAck}, {0, 1, 1}, 1},
      {"pushed", {kAck, kAck | kPsh}, {0, 1}, 0},
      {"pushed alone", {kAck | kPsh, kAck}, {1, 1}, 1},
  };
  const std::vector<UINT8> Full(1460, 'f');
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Establish();
    size_t Acks = 0;
    for (size_t Index = 0; Index < Each.Flags.size(); ++Index) {
      Arrive(
          Encode(Each.Flags[Index], mPeerNext + 1460 * static_cast<UINT32>(Index), mIss + 1, Full));
      Acks += TakeSent().size();
      EXPECT_EQ(Acks, Each.AcksAfter[Index]) << "segment " << Index;
    }
    mTcp->Poll(mTcp);
    const auto Last = TakeSent();
    const UINT32 Total = 1460 * static_cast<UINT32>(Each.Flags.size());
    EXPECT_EQ(Last.size(), Each.ByPoll);
    if (!Last.empty()) EXPECT_EQ(Last[0].Ack, mPeerNext + Total);
    mTcp->Configure(mTcp, nullptr);
    TakeSent();
  }
  // Nobody polls: the tick sends it.
  Establish();
  Arrive(Encode(kAck, mPeerNext, mIss + 1, Full));
  EXPECT_TRUE(TakeSent().empty());
  AdvanceTime(std::chrono::milliseconds(200));
  const auto Ticked = TakeSent();
  ASSERT_EQ(Ticked.size(), 1U);
  EXPECT_EQ(Ticked[0].Ack, mPeerNext + 1460);
}
