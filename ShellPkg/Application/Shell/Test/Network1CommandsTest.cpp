// ping and ifconfig at the prompt, over a fake IPv4 interface whose replies, configuration and
// media state each test chooses, and the host's clock.
#include <deque>
#include <string>
#include <vector>

#include <Library/MemoryLib.h>
#include <Library/ShellNetwork1CommandsLib.h>
#include <Protocol/Ip4.h>
#include <Protocol/Ip4Config2.h>

#include "../../../Library/UefiShellNetwork1CommandsLib/IfconfigInternal.h"
#include "../../../Library/UefiShellNetwork1CommandsLib/PingInternal.h"
#include "CommandSetTest.h"

namespace {

// Runs ping and ifconfig against one fake IPv4 interface and checks the printed text, lasterror
// and what the fake recorded. The protocol callbacks reach that fake through the static Self
// pointer. A request sent through Transmit becomes a queued reply shaped by Behaviour, and a later
// poll moves the clock on and lets Deliver hand over the reply that is due. Settings are read
// through GetData and written through SetData, which logs them in SetCalls. A test sets the fields
// of Net before it runs a command.
std::string ToUtf8(std::u16string_view Text) { return {Text.begin(), Text.end()}; }

constexpr EFI_IPv4_ADDRESS kStation{{10, 0, 2, 15}};
constexpr EFI_IPv4_ADDRESS kGateway{{10, 0, 2, 2}};

// What the fake peer does with each echo request.
enum class Peer { Answer, Silent, WrongSource, WrongSequence, Short, Late, Split };

// One interface: its IPv4 service binding, configuration and the one child ping makes.
struct FakeInterface {
  // The protocol members are plain function pointers and their lambdas cannot capture, so they
  // find the object here. That allows one live instance at a time.
  static FakeInterface* Self;

  struct Reply {
    // Measured on the same clock as Dxe->Elapsed(); the reply is held back until that time is
    // reached.
    std::chrono::microseconds Due;
    std::vector<UINT8> Message;
    EFI_IPv4_ADDRESS Source;
    bool Split;
  };

  HostDxe* Dxe = nullptr;
  EFI_HANDLE Handle = nullptr;
  EFI_HANDLE Child = nullptr;
  Peer Behaviour = Peer::Answer;
  // The state that the media query writes for its caller, as opposed to MediaResult, which says
  // whether the query itself worked.
  EFI_STATUS MediaState = EFI_SUCCESS;
  EFI_STATUS MediaResult = EFI_SUCCESS;
  EFI_IPv4_ADDRESS Station = kStation;
  EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyDhcp;
  std::vector<EFI_IPv4_ADDRESS> Dns{{{10, 0, 2, 3}}};
  EFI_IP4_CONFIG_DATA ChildConfig{};
  // Set when the child is created and cleared when it is destroyed, so a test can check that ping
  // cleans up after a failure too.
  bool ChildAlive = false;
  std::vector<std::vector<UINT8>> Sent;
  std::deque<Reply> Replies;
  // The token that waits for a reply, or null. Deliver and a matching cancel clear it.
  EFI_IP4_COMPLETION_TOKEN* Receiving = nullptr;
  // Backs the fragments of the last delivered reply, so those pointers hold until the next
  // delivery replaces the buffer.
  std::vector<UINT8> RxBuffer;
  EFI_IP4_HEADER RxHeader{};
  EFI_EVENT Recycle = nullptr;
  // Configuration: how a manual address is taken, and what was set.
  enum class Apply { AtOnce, Later, Never } ManualApply = Apply::AtOnce;
  EFI_EVENT ManualNotify = nullptr;
  // Logged before the result is decided, so a refused policy or an address that is never applied
  // appears here too.
  std::vector<std::string> SetCalls;
  EFI_STATUS PolicyResult = EFI_SUCCESS;
  EFI_STATUS TransmitResult = EFI_SUCCESS;
  // Initialised before the constructor's body replaces the hook, so it holds the earlier function
  // for the destructor to put back.
  NETWORK1_MEDIA_STATE SavedMediaState = gNetwork1MediaState;

  // The routes follow the interface info in one block, the layout in which GetData hands them out.
  struct {
    EFI_IP4_CONFIG2_INTERFACE_INFO Info;
    EFI_IP4_ROUTE_TABLE Routes[2];
  } InfoBlock{};

  EFI_IP4_SERVICE_BINDING_PROTOCOL Binding{{
      [](EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE* ChildHandle) EFIAPI {
        // Install returns the handle that carries the protocol, and that is what the caller gets
        // as its child.
        Self->Child = HostDxe::Install(Self->Ip4, *ChildHandle);
        *ChildHandle = Self->Child;
        Self->ChildAlive = true;
        return EFI_SUCCESS;
      },
      [](EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE ChildHandle) EFIAPI {
        Self->ChildAlive = false;
        return gBS->UninstallProtocolInterface(ChildHandle, &EFI_IP4_PROTOCOL::kGuid, &Self->Ip4);
      },
  }};

  // The null entries are services this fake does not offer, so a command under test must not call
  // them.
  EFI_IP4_PROTOCOL Ip4{
      nullptr,
      [](EFI_IP4_PROTOCOL*, const EFI_IP4_CONFIG_DATA* Data) EFIAPI {
        // Keeps a copy, so that tests can look at the configuration after the child is gone.
        Self->ChildConfig = *Data;
        return EFI_SUCCESS;
      },
      nullptr,
      nullptr,
      [](EFI_IP4_PROTOCOL*, EFI_IP4_COMPLETION_TOKEN* Token)
          EFIAPI { return Self->Transmit(Token); },
      [](EFI_IP4_PROTOCOL*, EFI_IP4_COMPLETION_TOKEN* Token) EFIAPI {
        // The token is just stored; it completes later, when a poll finds a reply that is due.
        Self->Receiving = Token;
        return EFI_SUCCESS;
      },
      [](EFI_IP4_PROTOCOL*, EFI_IP4_COMPLETION_TOKEN* Token) EFIAPI {
        // Another token than the stored one leaves the pending receive alone.
        if (Token == Self->Receiving) Self->Receiving = nullptr;
        return EFI_SUCCESS;
      },
      [](EFI_IP4_PROTOCOL*) EFIAPI {
        // Polling moves the clock on by a millisecond, so a loop that polls while it waits reaches
        // its timeout. Time is moved before Deliver, which compares it with the reply's due time.
        Self->Dxe->AdvanceTime(std::chrono::milliseconds(1));
        Self->Deliver();
        return EFI_SUCCESS;
      },
  };

  EFI_IP4_CONFIG2_PROTOCOL Config{
      [](EFI_IP4_CONFIG2_PROTOCOL*, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size, void* Data)
          EFIAPI { return Self->SetData(Type, Size, Data); },
      [](EFI_IP4_CONFIG2_PROTOCOL*, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN* Size, void* Data)
          EFIAPI { return Self->GetData(Type, Size, Data); },
      [](EFI_IP4_CONFIG2_PROTOCOL*, EFI_IP4_CONFIG2_DATA_TYPE, EFI_EVENT Event) EFIAPI {
        Self->ManualNotify = Event;
        return EFI_SUCCESS;
      },
      [](EFI_IP4_CONFIG2_PROTOCOL*, EFI_IP4_CONFIG2_DATA_TYPE, EFI_EVENT) EFIAPI {
        Self->ManualNotify = nullptr;
        return EFI_SUCCESS;
      },
  };

  // Self is set before the protocols are installed, because their callbacks use it. Both protocols
  // go on the same handle, so the commands can get from the binding to its configuration.
  explicit FakeInterface(HostDxe* Host) : Dxe(Host) {
    Self = this;
    Handle = HostDxe::Install(Binding);
    HostDxe::Install(Config, Handle);
    gBS->CreateEvent(0, 0, nullptr, nullptr, &Recycle);
    gNetwork1MediaState = [](EFI_HANDLE, EFI_STATUS* State) {
      *State = Self->MediaState;
      return Self->MediaResult;
    };
  }
  ~FakeInterface() {
    // The hook reads Self, so it is put back before Self is cleared.
    gNetwork1MediaState = SavedMediaState;
    gBS->CloseEvent(Recycle);
    Self = nullptr;
  }

  EFI_STATUS Transmit(EFI_IP4_COMPLETION_TOKEN* Token) {
    // A failing send leaves no trace: nothing is added to Sent, the token is not completed and no
    // reply is queued.
    if (EFI_ERROR(TransmitResult)) return TransmitResult;
    const EFI_IP4_TRANSMIT_DATA& Tx = *Token->Packet.TxData;
    const auto* const Bytes = static_cast<const UINT8*>(Tx.FragmentTable[0].FragmentBuffer);
    std::vector<UINT8> Message(Bytes, Bytes + Tx.FragmentTable[0].FragmentLength);
    // The bytes are copied, because the buffer belongs to the sender and the tests look at the
    // requests after the command has ended.
    Sent.push_back(Message);
    Token->Status = EFI_SUCCESS;
    // The send completes before Transmit returns, whatever the peer then does with the request.
    gBS->SignalEvent(Token->Event);
    // By default the reply mirrors the request: the same bytes, due at once, from the address the
    // request was sent to.
    Reply Answer{Dxe->Elapsed(), Message, Tx.DestinationAddress, false};
    // The first byte is the ICMP type: 8 in the request becomes 0, an echo reply.
    Answer.Message[0] = 0;
    switch (Behaviour) {
      case Peer::Silent:
        return EFI_SUCCESS;
      case Peer::WrongSource:
        Answer.Source = {{10, 0, 2, 99}};
        break;
      case Peer::WrongSequence:
        // Flips a bit in the low byte of the sequence number: request 1 comes back as 65.
        Answer.Message[6] ^= 0x40;
        break;
      case Peer::Short:
        // Ten bytes still hold the eight of the ICMP header, but fewer than were sent.
        Answer.Message.resize(10);
        break;
      case Peer::Late:
        Answer.Due += std::chrono::seconds(6);
        break;
      case Peer::Split:
        Answer.Split = true;
        break;
      case Peer::Answer:
        break;
    }
    Replies.push_back(Answer);
    return EFI_SUCCESS;
  }

  // Hands the first reply that is due to the pending receive token.
  void Deliver() {
    // Replies leave in the order they were queued and just the front one is looked at, so one that
    // is not yet due holds back those behind it.
    if (Receiving == nullptr || Replies.empty() || Replies.front().Due > Dxe->Elapsed()) return;
    // A copy, because the next line removes the entry from the queue.
    const Reply Answer = Replies.front();
    Replies.pop_front();
    RxBuffer = Answer.Message;
    // The header is zeroed and given a source alone, which is why ping prints ttl=0 in these
    // tests.
    RxHeader = {};
    RxHeader.SourceAddress = Answer.Source;
    // EFI_IP4_RECEIVE_DATA ends in a table of one fragment, and More lies behind it as the second.
    // The block is static because the receiver reads it through the token after this function's
    // own variables could be gone.
    struct {
      EFI_IP4_RECEIVE_DATA Data;
      EFI_IP4_FRAGMENT_DATA More;
    } static Rx;
    Rx = {};
    Rx.Data.RecycleSignal = Recycle;
    Rx.Data.Header = &RxHeader;
    Rx.Data.HeaderLength = sizeof(RxHeader);
    Rx.Data.DataLength = static_cast<UINT32>(RxBuffer.size());
    // A split after 5 bytes cuts through the eight-byte ICMP header: a reply of 16 bytes arrives
    // as 5 and 11, with the sequence number in bytes 6 and 7 in the second piece.
    const UINT32 First = Answer.Split ? 5 : Rx.Data.DataLength;
    Rx.Data.FragmentCount = Answer.Split ? 2 : 1;
    Rx.Data.FragmentTable[0] = {First, RxBuffer.data()};
    Rx.More = {Rx.Data.DataLength - First, RxBuffer.data() + First};
    EFI_IP4_COMPLETION_TOKEN* const Token = Receiving;
    // Cleared before the event is signalled, because the notification may queue the next receive
    // at once; clearing it afterwards would lose that token.
    Receiving = nullptr;
    Token->Status = EFI_SUCCESS;
    Token->Packet.RxData = &Rx.Data;
    gBS->SignalEvent(Token->Event);
  }

  EFI_STATUS GetData(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN* Size, void* Data) {
    // Follows the usual two-call pattern: a buffer that is too small gets the size needed and
    // EFI_BUFFER_TOO_SMALL, and a second call with enough room gets the data. An empty value, such
    // as no DNS server, is EFI_NOT_FOUND.
    auto Give = [&](const void* Source, UINTN Length) {
      if (Length == 0) return EFI_NOT_FOUND;
      if (*Size < Length) {
        *Size = Length;
        return EFI_BUFFER_TOO_SMALL;
      }
      *Size = Length;
      CopyMem(Data, Source, Length);
      return EFI_SUCCESS;
    };
    switch (Type) {
      case Ip4Config2DataTypeInterfaceInfo: {
        // Built afresh on every request, so a Station that a test has changed is seen by the next
        // command.
        InfoBlock = {};
        EFI_IP4_CONFIG2_INTERFACE_INFO& Info = InfoBlock.Info;
        // Five characters are copied: the four of the name and its terminator.
        std::char_traits<CHAR16>::copy(Info.Name, u"eth0", 5);
        Info.HwAddressSize = 6;
        const UINT8 Mac[] = {0x52, 0x54, 0x00, 0x12, 0xAB, 0x56};
        CopyMem(Info.HwAddress.Addr, Mac, sizeof(Mac));
        Info.StationAddress = Station;
        Info.SubnetMask = {{255, 255, 255, 0}};
        Info.RouteTableSize = 2;
        InfoBlock.Routes[0] = {{{10, 0, 2, 0}}, {{255, 255, 255, 0}}, {}};
        // The zero subnet and mask match every address, which makes this the default route, and
        // its gateway is the one ifconfig reports.
        InfoBlock.Routes[1] = {{}, {}, kGateway};
        const EFI_STATUS Status = Give(&InfoBlock, sizeof(InfoBlock));
        if (Status == EFI_SUCCESS) {
          // The route pointer must lead into the caller's own buffer, where the table lies right
          // behind the info, so it is set after the copy and only if the copy was made.
          auto* const Copy = static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO*>(Data);
          Copy->RouteTable = reinterpret_cast<EFI_IP4_ROUTE_TABLE*>(Copy + 1);
        }
        return Status;
      }
      case Ip4Config2DataTypePolicy:
        return Give(&Policy, sizeof(Policy));
      case Ip4Config2DataTypeDnsServer:
        return Give(Dns.data(), Dns.size() * sizeof(EFI_IPv4_ADDRESS));
      default:
        return EFI_UNSUPPORTED;
    }
  }

  static std::string Dotted(const UINT8* Bytes) {
    return std::to_string(Bytes[0]) + "." + std::to_string(Bytes[1]) + "." +
           std::to_string(Bytes[2]) + "." + std::to_string(Bytes[3]);
  }

  // Writes each request into SetCalls as text, so a test can compare the order and the values in
  // one step. Of these settings just the policy is stored; Station, for one, stays as it was.
  EFI_STATUS SetData(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size, void* Data) {
    const auto* const Bytes = static_cast<const UINT8*>(Data);
    switch (Type) {
      case Ip4Config2DataTypePolicy:
        SetCalls.push_back(*static_cast<const UINT32*>(Data) == 0 ? "static" : "dhcp");
        // A refused change has been logged already but leaves Policy untouched.
        if (EFI_ERROR(PolicyResult)) return PolicyResult;
        Policy = *static_cast<const EFI_IP4_CONFIG2_POLICY*>(Data);
        return EFI_SUCCESS;
      case Ip4Config2DataTypeManualAddress:
        // Eight bytes come in: the address, then its subnet mask.
        SetCalls.push_back("address " + Dotted(Bytes) + "/" + Dotted(Bytes + 4));
        if (ManualApply == Apply::AtOnce) return EFI_SUCCESS;
        // Later signals the registered event before it returns, so the caller finds it set when it
        // starts to wait. Never gives the same EFI_NOT_READY but no signal. Both need the
        // notification to be registered before the address is set.
        if (ManualApply == Apply::Later) gBS->SignalEvent(ManualNotify);
        return EFI_NOT_READY;
      case Ip4Config2DataTypeGateway:
        SetCalls.push_back("gateway " + Dotted(Bytes));
        return EFI_SUCCESS;
      case Ip4Config2DataTypeDnsServer: {
        std::string Text = "dns";
        // Four bytes make one address, so a size of 8 logs two servers.
        for (UINTN Offset = 0; Offset < Size; Offset += 4) Text += " " + Dotted(Bytes + Offset);
        SetCalls.push_back(Text);
        return EFI_SUCCESS;
      }
      default:
        return EFI_UNSUPPORTED;
    }
  }
};
FakeInterface* FakeInterface::Self;

class Network1CommandsTest : public CommandSetTest {
 protected:
  Network1CommandsTest() { EXPECT_EQ(ShellNetwork1CommandsRegister(nullptr), EFI_SUCCESS); }
  // Runs before Net is destroyed, so the commands are gone before the interface they work on.
  ~Network1CommandsTest() override { ShellNetwork1CommandsUnregister(); }

  std::u16string Run(const CHAR16* Line) {
    Console.Transcript.clear();
    ShellRunCommandLine(Line);
    return Console.Transcript;
  }
  static bool Has(const std::u16string& Text, const std::u16string& Part) {
    return Text.find(Part) != std::u16string::npos;
  }
  // The search goes on one character after each match, so overlapping matches count as well.
  static UINTN Count(const std::u16string& Text, const std::u16string& Part) {
    UINTN Found = 0;
    for (UINTN At = Text.find(Part); At != std::u16string::npos; At = Text.find(Part, At + 1)) {
      ++Found;
    }
    return Found;
  }

  // Takes the fixture as its HostDxe, so the fake and the tests share one clock.
  FakeInterface Net{this};
};

TEST(PingChecksumTest, FollowsTheInternetChecksum) {
  // The worked example of RFC 1071, and an odd length whose last byte counts as a low byte.
  const UINT8 Even[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
  // Read as little-endian words the bytes are 0x0100, 0x03F2, 0xF5F4 and 0xF7F6. They add up to
  // 0x1F2DC, the carry is added back to give 0xF2DD, and the checksum is its complement, 0x0D22.
  EXPECT_EQ(PingChecksum(Even, sizeof(Even)), static_cast<UINT16>(~0xF2DD & 0xFFFF) ^ 0);
  const UINT8 Odd[] = {0x01, 0x02, 0x03};
  // The last byte has no partner and counts as 0x0003: 0x0201 + 0x0003 is 0x0204, whose complement
  // is 0xFDFB.
  EXPECT_EQ(PingChecksum(Odd, sizeof(Odd)), static_cast<UINT16>(~(0x0201 + 0x03)));
}

TEST_F(Network1CommandsTest, PingSendsNumberedRequestsAndCountsTheReplies) {
  const std::u16string Out = Run(u"ping -n 3 10.0.2.2");
  EXPECT_TRUE(Has(Out, u"Ping 10.0.2.2 16 data bytes.\r\n")) << ToUtf8(Out);
  for (const CHAR16* Line : {u"16 bytes from 10.0.2.2 : icmp_seq=1 ttl=0 time",
                             u"16 bytes from 10.0.2.2 : icmp_seq=2 ttl=0 time",
                             u"16 bytes from 10.0.2.2 : icmp_seq=3 ttl=0 time"}) {
    EXPECT_TRUE(Has(Out, Line)) << ToUtf8(Out);
  }
  EXPECT_TRUE(Has(Out, u"3 packets transmitted, 3 received, 0% packet loss")) << ToUtf8(Out);
  EXPECT_TRUE(Has(Out, u"Rtt(round trip time) min=")) << ToUtf8(Out);
  EXPECT_EQ(Variable(u"lasterror"), u"0x0");
  ASSERT_EQ(Net.Sent.size(), 3u);
  for (UINTN Index = 0; Index < 3; ++Index) {
    const std::vector<UINT8>& Message = Net.Sent[Index];
    ASSERT_EQ(Message.size(), 16u);
    // 8 is the ICMP type of an echo request.
    EXPECT_EQ(Message[0], 8);
    // The low byte comes first, so the first request carries 01 00 in bytes 6 and 7.
    EXPECT_EQ(Message[6] | Message[7] << 8, Index + 1);  // Host order.
    // Summing a message that already holds its own checksum gives 0, which shows that the field
    // was filled in correctly.
    EXPECT_EQ(PingChecksum(Message.data(), Message.size()), 0);
  }
  EXPECT_EQ(Net.ChildConfig.DefaultProtocol, 1);
  EXPECT_EQ(Net.ChildConfig.TimeToLive, 128);
  // No source was given with -s, so the child uses the interface's own address.
  EXPECT_TRUE(Net.ChildConfig.UseDefaultAddress);
  EXPECT_FALSE(Net.ChildAlive);
}

TEST_F(Network1CommandsTest, PingChecksumsAnOddSizedMessage) {
  // An odd length leaves a last byte without a partner in the checksum of a real message.
  const std::u16string Out = Run(u"ping -n 1 -l 4001 10.0.2.2");
  EXPECT_TRUE(Has(Out, u"4001 bytes from 10.0.2.2 : icmp_seq=1")) << ToUtf8(Out);
  ASSERT_EQ(Net.Sent.size(), 1u);
  EXPECT_EQ(Net.Sent[0].size(), 4001u);
  EXPECT_EQ(PingChecksum(Net.Sent[0].data(), 4001), 0);
}

// Replies that are forged, cut short or late never count; each request then times out.
TEST_F(Network1CommandsTest, PingIgnoresRepliesThatMatchNoRequest) {
  for (const Peer Behaviour :
       {Peer::Silent, Peer::WrongSource, Peer::WrongSequence, Peer::Short, Peer::Late}) {
    Net.Behaviour = Behaviour;
    // A reply that the former round left in the queue could otherwise reach a request of this one.
    Net.Replies.clear();
    const std::u16string Out = Run(u"ping -n 2 10.0.2.2");
    EXPECT_EQ(Count(Out, u"bytes from"), 0u) << ToUtf8(Out);
    EXPECT_TRUE(Has(Out, u"Echo request sequence 1 timeout.\r\n")) << ToUtf8(Out);
    EXPECT_TRUE(Has(Out, u"Echo request sequence 2 timeout.\r\n")) << ToUtf8(Out);
    EXPECT_TRUE(Has(Out, u"2 packets transmitted, 0 received, 100% packet loss")) << ToUtf8(Out);
    // The round trip times are left out when nothing was received.
    EXPECT_FALSE(Has(Out, u"Rtt")) << ToUtf8(Out);
    // Lost packets are a result that ping reports, not an error of the command.
    EXPECT_EQ(Variable(u"lasterror"), u"0x0");
  }
}

TEST_F(Network1CommandsTest, PingReadsAReplyHeaderSplitAcrossFragments) {
  Net.Behaviour = Peer::Split;
  EXPECT_TRUE(Has(Run(u"ping -n 1 10.0.2.2"), u"16 bytes from 10.0.2.2 : icmp_seq=1 ttl=0"));
}

TEST_F(Network1CommandsTest, PingRefusesBadArgumentsAndMissingInterfaces) {
  // The numbers stand just outside what is accepted: 0 and 10001 for the count, 15 and 32769 for
  // the size. Wrong arguments give 0x2, while a request that finds no usable interface gives 0xF.
  const struct {
    const CHAR16* Line;
    const CHAR16* Output;
    const CHAR16* LastError;
  } kCases[] = {
      {u"ping -n 0 10.0.2.2", u"ping: Invalid argument - '0'\r\n", u"0x2"},
      {u"ping -n 10001 10.0.2.2", u"ping: Invalid argument - '10001'\r\n", u"0x2"},
      {u"ping -l 15 10.0.2.2", u"ping: Invalid argument - '15'\r\n", u"0x2"},
      {u"ping -l 32769 10.0.2.2", u"ping: Invalid argument - '32769'\r\n", u"0x2"},
      {u"ping -s 1.2.3 10.0.2.2", u"ping: Invalid argument - '1.2.3'\r\n", u"0x2"},
      {u"ping 10.0.2.x", u"ping: Invalid argument - '10.0.2.x'\r\n", u"0x2"},
      {u"ping -x 10.0.2.2", u"ping: Invalid argument - '-x'\r\n", u"0x2"},
      {u"ping", u"ping: Too few arguments.\r\n", u"0x2"},
      {u"ping 10.0.2.2 10.0.2.3", u"ping: Too many arguments.\r\n", u"0x2"},
      {u"ping 169.254.3.4", u"Ping: Require source interface option\r\n", u"0xF"},
      {u"ping -s 10.0.2.16 10.0.2.2", u"ping: No configured interfaces were found.\r\n", u"0xF"},
      // No IPv6 stack: no interface, and nothing printed.
      {u"ping -_ip6 fe80::1", u"", u"0xF"},
  };
  for (const auto& Case : kCases) {
    EXPECT_EQ(Run(Case.Line), Case.Output) << ToUtf8(Case.Line);
    EXPECT_EQ(Variable(u"lasterror"), Case.LastError) << ToUtf8(Case.Line);
  }
  // All the cases must be refused before anything is sent.
  EXPECT_TRUE(Net.Sent.empty());
}

TEST_F(Network1CommandsTest, PingReportsAFirstSendThatFails) {
  const struct {
    EFI_STATUS Result;
    const CHAR16* Message;
  } kCases[] = {
      {EFI_NOT_FOUND, u"There are no sources in 10.0.2.2's multicast domain.\r\n"},
      {EFI_NO_MAPPING,
       u"There is no route to the destination '10.0.2.2' from the source "
       u"'10.0.2.15' was found.\r\n"},
      {EFI_DEVICE_ERROR, u"ping: Network function failed with Device Error\r\n"},
  };
  for (const auto& Case : kCases) {
    Net.TransmitResult = Case.Result;
    // The line that announces the ping comes first, so a failing first send is reported below it.
    EXPECT_EQ(Run(u"ping -s 10.0.2.15 10.0.2.2"),
              std::u16string(u"Ping 10.0.2.2 16 data bytes.\r\n") + Case.Message);
    EXPECT_EQ(Variable(u"lasterror"), u"0xF");
    // The child is destroyed on this path too; otherwise the next case would start with one left
    // over.
    EXPECT_FALSE(Net.ChildAlive);
  }
}

TEST_F(Network1CommandsTest, PingSkipsInterfacesWithoutMediaOrAddress) {
  Net.MediaState = EFI_NO_MEDIA;
  EXPECT_EQ(Run(u"ping -n 1 10.0.2.2"), u"ping: No configured interfaces were found.\r\n");
  // A state that cannot be learnt does not skip the interface; a source skips the question.
  Net.MediaResult = EFI_UNSUPPORTED;
  Net.MediaState = EFI_SUCCESS;
  EXPECT_TRUE(Has(Run(u"ping -n 1 10.0.2.2"), u"1 received"));
  Net.MediaState = EFI_NO_MEDIA;
  EXPECT_TRUE(Has(Run(u"ping -n 1 -s 10.0.2.15 10.0.2.2"), u"1 received"));
  Net.MediaState = EFI_SUCCESS;
  Net.Station = {{169, 254, 7, 7}};
  EXPECT_EQ(Run(u"ping -n 1 10.0.2.2"), u"ping: No configured interfaces were found.\r\n");
}

TEST_F(Network1CommandsTest, IfconfigListsTheInterface) {
  // The whole text is compared, so a changed blank line or column in the listing fails here. The
  // values come from GetData and from the fields of Net.
  EXPECT_EQ(Run(u"ifconfig -l"),
            u"\r\n-----------------------------------------------------------------\r\n"
            u"\r\nname         : eth0\r\n"
            u"Media State  : Media present\r\n"
            u"policy       : dhcp\r\n"
            u"mac addr     : 52:54:00:12:AB:56\r\n"
            u"\r\nipv4 address : 10.0.2.15\r\n"
            u"\r\nsubnet mask  : 255.255.255.0\r\n"
            u"\r\ndefault gateway: 10.0.2.2\r\n"
            u"\r\n  Routes (2 entries):\r\n"
            u"    Entry[0]\r\n"
            u"     Subnet : 10.0.2.0\r\n"
            u"     Netmask: 255.255.255.0\r\n"
            u"     Gateway: 0.0.0.0\r\n"
            u"    Entry[1]\r\n"
            u"     Subnet : 0.0.0.0\r\n"
            u"     Netmask: 0.0.0.0\r\n"
            u"     Gateway: 10.0.2.2\r\n"
            u"\r\nDNS server   : \r\n"
            u"      10.0.2.3\r\n\r\n"
            u"\r\n-----------------------------------------------------------------\r\n");
  // A state other than present reads as disconnected if the query worked; a query that fails gives
  // unknown, whatever state it wrote.
  const struct {
    EFI_STATUS Result;
    EFI_STATUS State;
    const CHAR16* Text;
  } kMedia[] = {{EFI_SUCCESS, EFI_NO_MEDIA, u"Media disconnected"},
                {EFI_SUCCESS, EFI_NOT_READY, u"Media disconnected"},
                {EFI_UNSUPPORTED, EFI_SUCCESS, u"Media state unknown"}};
  for (const auto& Media : kMedia) {
    Net.MediaResult = Media.Result;
    Net.MediaState = Media.State;
    EXPECT_TRUE(Has(Run(u"ifconfig -l eth0"), std::u16string(u"Media State  : ") + Media.Text));
  }
  // Names are matched case-sensitively.
  EXPECT_EQ(Run(u"ifconfig -l ETH0"),
            u"Invalid interface name.\r\n"
            u"\r\n-----------------------------------------------------------------\r\n");
  // A name that matches nothing is reported, yet listing still ends with success; with -s the same
  // message goes with 0x2.
  EXPECT_EQ(Variable(u"lasterror"), u"0x0");
}

TEST_F(Network1CommandsTest, IfconfigWithoutAnyInterfaceFails) {
  // Taking away the service binding alone is enough to hide the interface, though its
  // configuration protocol stays on the handle.
  ASSERT_EQ(gBS->UninstallProtocolInterface(Net.Handle, &EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid,
                                            &Net.Binding),
            EFI_SUCCESS);
  EXPECT_EQ(Run(u"ifconfig -l"), u"");
  EXPECT_EQ(Variable(u"lasterror"), u"0xE");
  // Puts the handle back as the constructor of FakeInterface left it.
  HostDxe::Install(Net.Binding, Net.Handle);
}

TEST_F(Network1CommandsTest, IfconfigSetsStaticAddressesAndWaitsForThem) {
  Net.ManualApply = FakeInterface::Apply::Later;
  EXPECT_EQ(
      Run(u"ifconfig -s eth0 static 192.168.0.5 255.255.255.0 192.168.0.1 dns 1.1.1.1 8.8.8.8"),
      u"");
  // The order counts: the policy must be static before an address is set, and the gateway and DNS
  // servers follow once the address has been applied.
  EXPECT_EQ(Net.SetCalls, (std::vector<std::string>{"static", "address 192.168.0.5/255.255.255.0",
                                                    "gateway 192.168.0.1", "dns 1.1.1.1 8.8.8.8"}));
  EXPECT_EQ(Variable(u"lasterror"), u"0x0");
  // An address that is never applied gives up after five seconds.
  Net.ManualApply = FakeInterface::Apply::Never;
  Net.SetCalls.clear();
  // Taken from the fixture's clock, which the commands move on, so the five seconds are not spent
  // in real time.
  const auto Before = Elapsed();
  EXPECT_EQ(Run(u"ifconfig -s eth0 static 192.168.0.5 255.255.255.0 192.168.0.1"),
            u"Failed to set address.\r\n");
  EXPECT_GE(Elapsed() - Before, std::chrono::seconds(5));
  EXPECT_EQ(Variable(u"lasterror"), u"0xF");
  // The policy and the address were tried; after the timeout the gateway is not set.
  EXPECT_EQ(Net.SetCalls.size(), 2u);
  // Giving up also withdraws the notification, so no event of the finished command stays
  // registered.
  EXPECT_EQ(Net.ManualNotify, nullptr);
}

TEST_F(Network1CommandsTest, IfconfigSetRequestsReportTheirWords) {
  const struct {
    const CHAR16* Line;
    const CHAR16* Output;
    const CHAR16* LastError;
    std::vector<std::string> Calls;
  } kCases[] = {
      {u"ifconfig -s eth0 dhcp dhcp",
       u"Duplicate commands. Bad command dhcp is skipped.\r\n",
       u"0x0",
       {"dhcp"}},
      {u"ifconfig -s eth0 static 10.0.0.5 255.0.0.0 10.0.0.1 dhcp",
       u"Conflict commands. Bad command dhcp is skipped.\r\n",
       u"0x0",
       {"static", "address 10.0.0.5/255.0.0.0", "gateway 10.0.0.1"}},
      {u"ifconfig -s eth0 DHCP", u"Unknown commands. Bad command DHCP is skipped.\r\n", u"0x0", {}},
      {u"ifconfig -s eth0 dhcp permanent dns 1.2.3.4",
       u"The option 'PERMANENT' is unsupported now.\r\n",
       u"0x0",
       {"dhcp"}},
      {u"ifconfig -s eth0 static 10.0.0.5 255.255.255.0 10.0.0.0",
       u"Invalid gateway address: '10.0.0.0'\r\n",
       u"0x2",
       {}},
      {u"ifconfig -s eth0 static 10.0.0.5 255.255.255.0 10.0.0.255",
       u"Invalid gateway address: '10.0.0.255'\r\n",
       u"0x2",
       {}},
      {u"ifconfig -s eth0 static 10.0.0.5 255.255.255.255 0.0.0.0",
       u"",
       u"0x0",
       {"static", "address 10.0.0.5/255.255.255.255", "gateway 0.0.0.0"}},
      {u"ifconfig -s eth0 static 10.0.0.5 255.255.255.0",
       u"Lack interface config option.\r\n",
       u"0x2",
       {}},
      {u"ifconfig -s eth0 static 10.0.0.x 255.255.255.0 10.0.0.1",
       u"Invalid ipv4 address: '10.0.0.x'\r\n",
       u"0x2",
       {}},
      {u"ifconfig -s eth0 dns", u"Lack interface config option.\r\n", u"0x2", {}},
      {u"ifconfig -s eth0 dns 1.2.3.4 bad", u"Invalid ipv4 address: 'bad'\r\n", u"0x2", {}},
      {u"ifconfig -s eth0", u"Lack interface config option.\r\n", u"0x2", {}},
      {u"ifconfig -s \"\"", u"Lack interface config option.\r\n", u"0x2", {}},
      {u"ifconfig -s", u"Lack interface name.\r\n", u"0x2", {}},
      {u"ifconfig -s eth1 dhcp", u"Invalid interface name.\r\n", u"0x2", {}},
      {u"ifconfig -c eth0", u"The option '-c' is unsupported now.\r\n", u"0x2", {}},
      {u"ifconfig", u"Flags lack. Please type 'ifConfig -?' for help info.\r\n", u"0x2", {}},
      {u"ifconfig -l -r", u"ifconfig: Parameters conflict.\r\n", u"0x2", {}},
      {u"ifconfig -q", u"ifconfig: Invalid argument - '-q'\r\n", u"0x2", {}},
  };
  for (const auto& Case : kCases) {
    // The log would otherwise still hold the calls of the case before.
    Net.SetCalls.clear();
    EXPECT_EQ(Run(Case.Line), Case.Output) << ToUtf8(Case.Line);
    EXPECT_EQ(Variable(u"lasterror"), Case.LastError) << ToUtf8(Case.Line);
    EXPECT_EQ(Net.SetCalls, Case.Calls) << ToUtf8(Case.Line);
  }
}

TEST_F(Network1CommandsTest, IfconfigRenewSwitchesToDhcp) {
  EXPECT_EQ(Run(u"ifconfig -r"), u"");
  EXPECT_EQ(Net.SetCalls, std::vector<std::string>{"dhcp"});
  Net.SetCalls.clear();
  EXPECT_EQ(Run(u"ifconfig -r eth0"), u"");
  // With a name the policy goes to static and back to dhcp; without one it is set to dhcp
  // directly.
  EXPECT_EQ(Net.SetCalls, (std::vector<std::string>{"static", "dhcp"}));
  // From here the fake refuses every policy change, and -r and -s must report it with the same
  // words.
  Net.PolicyResult = EFI_ACCESS_DENIED;
  EXPECT_EQ(Run(u"ifconfig -r"), u"ifconfig: Access denied.\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0xF");
  EXPECT_EQ(Run(u"ifconfig -s eth0 dhcp"), u"ifconfig: Access denied.\r\n");
}

}  // namespace
