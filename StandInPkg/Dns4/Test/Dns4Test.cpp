// The DNSv4 driver over a fake IPv4 service, with the test as the servers.
#include <cstring>
#include <string>

#include <Host/DxeTest.h>
#include <Host/FakeIp4.h>
#include <Host/NoisyClock.h>
#include <Library/AllocationLib.h>

#include "../../Dhcp4/Dhcp4Client.h"
#include "../Dns4Resolver.h"

namespace {

constexpr UINT8 kUdp = 17;
const EFI_IPv4_ADDRESS kStation = Ip(10, 0, 2, 15);
const EFI_IPv4_ADDRESS kFirst = Ip(10, 0, 2, 3);
const EFI_IPv4_ADDRESS kSecond = Ip(10, 0, 2, 4);
// A fixed port, not zero, keeps the driver from choosing one itself, so the tests know where to
// send answers.
constexpr UINT16 kLocalPort = 5353;

bool Same(const EFI_IPv4_ADDRESS& Left, const EFI_IPv4_ADDRESS& Right) {
  return std::memcmp(Left.Addr, Right.Addr, 4) == 0;
}

// The checksum bytes stay zero, which the driver takes as no checksum.
std::vector<UINT8> Udp(UINT16 From, UINT16 To, const std::vector<UINT8>& Payload) {
  std::vector<UINT8> Datagram(8);
  WriteBe16(&Datagram[0], From);
  WriteBe16(&Datagram[2], To);
  WriteBe16(&Datagram[4], static_cast<UINT16>(8 + Payload.size()));
  Datagram.insert(Datagram.end(), Payload.begin(), Payload.end());
  return Datagram;
}

// A response to Query: the question, a CNAME to the question's name, then Addresses.
std::vector<UINT8> Response(const std::vector<UINT8>& Query, UINT16 Code,
                            const std::vector<EFI_IPv4_ADDRESS>& Addresses) {
  // Starting from the query keeps its id and question, so the answer matches the pending lookup.
  std::vector<UINT8> Message(Query.begin(), Query.end());
  // The flags mark a response with recursion desired and available; Code fills the low four bits.
  WriteBe16(&Message[2], static_cast<UINT16>(0x8180 | Code));
  // One more than the addresses, for the CNAME record.
  WriteBe16(&Message[6], static_cast<UINT16>(Addresses.size() + 1));
  // The name is a pointer to offset 12, where the question starts. The data is four bytes long,
  // just like an address, so the driver can tell this record from an A record by its type alone.
  const std::vector<UINT8> Alias = {0xC0, 12, 0, 5, 0, 1, 0, 0, 0, 60, 0, 4, 2, 'a', 0xC0, 12};
  Message.insert(Message.end(), Alias.begin(), Alias.end());
  for (const EFI_IPv4_ADDRESS& Each : Addresses) {
    const std::vector<UINT8> Record = {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
    Message.insert(Message.end(), Record.begin(), Record.end());
    Message.insert(Message.end(), Each.Addr, Each.Addr + 4);
  }
  return Message;
}

// An event that sets Done when signalled. It notifies at TPL_NOTIFY, above the TPL_CALLBACK the
// driver holds, so Done is set before the signalling call returns. The event keeps the address of
// Done, so the object must stay where it is.
struct Flagged {
  EFI_EVENT Event = nullptr;
  bool Done = false;
  Flagged() { gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnSignal, &Done, &Event); }
  ~Flagged() { gBS->CloseEvent(Event); }
  static void EFIAPI OnSignal(EFI_EVENT, void* Context) { *static_cast<bool*>(Context) = true; }
};

struct Lookup {
  Flagged Flag;
  EFI_DNS4_COMPLETION_TOKEN Token{};
  Lookup() { Token.Event = Flag.Event; }
  // A successful lookup leaves two pool buffers to the caller, the list and the record that points
  // to it. The list goes first, as its address is read from the record.
  ~Lookup() {
    if (Token.RspData.H2AData != nullptr) {
      ReleasePool(Token.RspData.H2AData->IpList);
      ReleasePool(Token.RspData.H2AData);
    }
  }
};

class Dns4Test : public DxeTest {
 protected:
  void SetUp() override {
    InstallNoisyClock();  // DHCP's transaction ids come from timer noise.
    // The DHCP driver is there for the test that names no servers. Both drivers are installed
    // before the controller is connected, so that their service bindings appear on it.
    ASSERT_EQ(InstallDhcp4Driver(NewHandle()), EFI_SUCCESS);
    ASSERT_EQ(InstallDns4Driver(NewHandle()), EFI_SUCCESS);
    ASSERT_EQ(gBS->ConnectController(mIp4.Controller(), nullptr, nullptr, true), EFI_SUCCESS);
    void* Binding = nullptr;
    ASSERT_EQ(
        gBS->HandleProtocol(mIp4.Controller(), &EFI_DNS4_SERVICE_BINDING_PROTOCOL::kGuid, &Binding),
        EFI_SUCCESS);
    auto* const Service = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(Binding);
    EFI_HANDLE Child = nullptr;
    ASSERT_EQ(Service->CreateChild(Service, &Child), EFI_SUCCESS);
    void* Dns = nullptr;
    gBS->HandleProtocol(Child, &EFI_DNS4_PROTOCOL::kGuid, &Dns);
    mDns = static_cast<EFI_DNS4_PROTOCOL*>(Dns);
  }

  // UseDefaultSetting stays false, so the station address is needed. A retry count or interval of
  // zero passes through and selects the driver's default.
  EFI_STATUS Configure(std::vector<EFI_IPv4_ADDRESS> Servers, UINT32 Retries = 1,
                       UINT32 Interval = 1) {
    mServers = std::move(Servers);
    EFI_DNS4_CONFIG_DATA Config{};
    Config.DnsServerListCount = mServers.size();
    Config.DnsServerList = mServers.empty() ? nullptr : mServers.data();
    Config.EnableDnsCache = true;
    Config.Protocol = kUdp;
    Config.StationIp = kStation;
    Config.SubnetMask = Ip(255, 255, 255, 0);
    Config.LocalPort = kLocalPort;
    Config.RetryCount = Retries;
    Config.RetryInterval = Interval;
    return mDns->Configure(mDns, &Config);
  }

  // The queries sent since the last call, with their servers.
  std::vector<std::pair<EFI_IPv4_ADDRESS, std::vector<UINT8>>> Queries() {
    std::vector<std::pair<EFI_IPv4_ADDRESS, std::vector<UINT8>>> Sent;
    // The outbox is swapped for an empty one, so a second call reports new queries only.
    for (const FakeIp4::Sent& Each : std::exchange(mIp4.Outbox, {})) {
      EXPECT_EQ(ReadBe16(&Each.Data[0]), kLocalPort);
      EXPECT_EQ(ReadBe16(&Each.Data[2]), 53);
      // The first 8 bytes are the UDP header; what follows is the DNS message.
      Sent.emplace_back(Each.Destination,
                        std::vector<UINT8>(Each.Data.begin() + 8, Each.Data.end()));
    }
    return Sent;
  }

  void Answer(const EFI_IPv4_ADDRESS& From, const std::vector<UINT8>& Message) {
    mIp4.Deliver(From, kStation, kUdp, Udp(53, kLocalPort, Message));
  }

  FakeIp4 mIp4;
  EFI_DNS4_PROTOCOL* mDns = nullptr;
  std::vector<EFI_IPv4_ADDRESS> mServers;
};

TEST_F(Dns4Test, ANameResolvesToTheAddressesOfTheAnswer) {
  ASSERT_EQ(Configure({kFirst}), EFI_SUCCESS);
  Lookup Name;
  // The final dot must not become an empty label: the question expected below has a single zero
  // byte after "example".
  ASSERT_EQ(mDns->HostNameToIp(mDns, const_cast<CHAR16*>(u"target.example."), &Name.Token),
            EFI_SUCCESS);
  auto Sent = Queries();
  ASSERT_EQ(Sent.size(), 1U);
  EXPECT_TRUE(Same(Sent[0].first, kFirst));
  const std::vector<UINT8>& Query = Sent[0].second;
  const std::vector<UINT8> Question = {6,   't', 'a', 'r', 'g', 'e', 't', 7, 'e', 'x',
                                       'a', 'm', 'p', 'l', 'e', 0,   0,   1, 0,   1};
  // The question takes 7 bytes for "target", 8 for "example", one for the root and four for type
  // and class, 20 in all, after the 12-byte header.
  ASSERT_EQ(Query.size(), 12 + Question.size());
  EXPECT_EQ(ReadBe16(&Query[2]), 0x0100);  // Recursion desired.
  EXPECT_EQ(ReadBe16(&Query[4]), 1);
  EXPECT_TRUE(std::equal(Question.begin(), Question.end(), Query.begin() + 12));

  Answer(kFirst, Response(Query, 0, {Ip(10, 0, 2, 9), Ip(10, 0, 2, 10)}));
  ASSERT_TRUE(Name.Flag.Done);
  ASSERT_EQ(Name.Token.Status, EFI_SUCCESS);
  ASSERT_NE(Name.Token.RspData.H2AData, nullptr);
  ASSERT_EQ(Name.Token.RspData.H2AData->IpCount, 2U);
  EXPECT_TRUE(Same(Name.Token.RspData.H2AData->IpList[0], Ip(10, 0, 2, 9)));
  EXPECT_TRUE(Same(Name.Token.RspData.H2AData->IpList[1], Ip(10, 0, 2, 10)));
}

TEST_F(Dns4Test, AnswersDecideTheStatusAndStrangersAreIgnored) {
  // Zero retries means the default count, and 30 seconds keeps retries away from the answers
  // tested here.
  ASSERT_EQ(Configure({kFirst}, 0, 30), EFI_SUCCESS);
  struct Case {
    UINT16 Code;
    std::vector<EFI_IPv4_ADDRESS> Addresses;
    EFI_STATUS Expected;
  };
  // Code 3 is a missing name and code 2 a server failure. The last case has code 0 but nothing
  // except the CNAME, which also counts as not found.
  const Case Cases[] = {{3, {}, EFI_NOT_FOUND}, {2, {}, EFI_DEVICE_ERROR}, {0, {}, EFI_NOT_FOUND}};
  for (const Case& Each : Cases) {
    Lookup Name;
    ASSERT_EQ(mDns->HostNameToIp(mDns, const_cast<CHAR16*>(u"host"), &Name.Token), EFI_SUCCESS);
    const std::vector<UINT8> Query = Queries()[0].second;
    // Not from the server, another id, and a record that runs past the end: all ignored.
    Answer(kSecond, Response(Query, 0, {kStation}));
    std::vector<UINT8> OtherId = Response(Query, 0, {kStation});
    // This changes the lowest bit of the id's high byte, enough to match no pending lookup.
    OtherId[1] ^= 1;
    Answer(kFirst, OtherId);
    std::vector<UINT8> Cut = Response(Query, 0, {kStation});
    // The last record now promises four address bytes and has two. Its id is right, yet the lookup
    // must stay pending.
    Cut.resize(Cut.size() - 2);
    Answer(kFirst, Cut);
    EXPECT_FALSE(Name.Flag.Done);
    Answer(kFirst, Response(Query, Each.Code, Each.Addresses));
    ASSERT_TRUE(Name.Flag.Done);
    EXPECT_EQ(Name.Token.Status, Each.Expected);
    // A failed lookup leaves no record for the caller to free.
    EXPECT_EQ(Name.Token.RspData.H2AData, nullptr);
  }
}

TEST_F(Dns4Test, LostQueriesGoToTheNextServerUntilTheRetriesRunOut) {
  // Two retries make three queries, one second apart.
  ASSERT_EQ(Configure({kFirst, kSecond}, 2, 1), EFI_SUCCESS);
  Lookup Name;
  ASSERT_EQ(mDns->HostNameToIp(mDns, const_cast<CHAR16*>(u"host"), &Name.Token), EFI_SUCCESS);
  std::vector<EFI_IPv4_ADDRESS> Asked;
  // The queries go out at 0, 1 and 2 seconds, and each round collects one before moving the clock.
  // The last advance reaches 3 seconds, where the lookup times out.
  for (int Second = 0; Second < 3; ++Second) {
    for (const auto& Each : Queries()) Asked.push_back(Each.first);
    AdvanceTime(std::chrono::milliseconds(1000));
  }
  ASSERT_EQ(Asked.size(), 3U);
  EXPECT_TRUE(Same(Asked[0], kFirst));
  EXPECT_TRUE(Same(Asked[1], kSecond));
  EXPECT_TRUE(Same(Asked[2], kFirst));
  ASSERT_TRUE(Name.Flag.Done);
  EXPECT_EQ(Name.Token.Status, EFI_TIMEOUT);
}

TEST_F(Dns4Test, WithoutServersTheyComeFromDhcp) {
  // A DHCP server that names 10.0.2.3 as DNS server.
  mIp4.OnPoll = [this] {
    std::vector<FakeIp4::Sent> Kept;
    for (FakeIp4::Sent& Each : std::exchange(mIp4.Outbox, {})) {
      // Port 67 is the DHCP server's. Other datagrams are put back afterwards, so that Queries can
      // still find them.
      if (ReadBe16(&Each.Data[2]) != 67) {
        Kept.push_back(std::move(Each));
        continue;
      }
      const std::vector<UINT8>& D = Each.Data;
      // The options start after the 8-byte UDP header and 240 bytes of fixed fields and cookie.
      // The message type is taken to be the first option, with its value in the third byte. A
      // discover (1) gets an offer (2), anything else an acknowledgement (5).
      const UINT8 Type = D[8 + 240 + 2] == 1 ? 2 : 5;
      // Copying the request keeps the transaction id and the hardware address, by which the client
      // knows its reply.
      std::vector<UINT8> Bootp(D.begin() + 8, D.begin() + 8 + 240);
      // Operation 2 marks a reply, and offset 16 holds the address given to the client.
      Bootp[0] = 2;
      std::memcpy(&Bootp[16], kStation.Addr, 4);
      const std::vector<UINT8> Options = {53, 1, Type, 54, 4, 10, 0, 2, 2, 6, 4, 10, 0, 2, 3, 255};
      Bootp.insert(Bootp.end(), Options.begin(), Options.end());
      // The client has no address yet, so the reply goes to the broadcast address.
      mIp4.Deliver(Ip(10, 0, 2, 2), Ip(255, 255, 255, 255), kUdp, Udp(67, 68, Bootp));
    }
    mIp4.Outbox = std::move(Kept);
  };
  ASSERT_EQ(Configure({}), EFI_SUCCESS);
  EFI_DNS4_MODE_DATA Mode{};
  ASSERT_EQ(mDns->GetModeData(mDns, &Mode), EFI_SUCCESS);
  ASSERT_EQ(Mode.DnsServerCount, 1U);
  EXPECT_TRUE(Same(Mode.DnsServerList[0], kFirst));
  // GetModeData hands out two separate lists, and both are the caller's to free.
  ReleasePool(Mode.DnsServerList);
  ReleasePool(Mode.DnsConfigData.DnsServerList);
  Lookup Name;
  ASSERT_EQ(mDns->HostNameToIp(mDns, const_cast<CHAR16*>(u"host"), &Name.Token), EFI_SUCCESS);
  const auto Sent = Queries();
  ASSERT_EQ(Sent.size(), 1U);
  EXPECT_TRUE(Same(Sent[0].first, kFirst));
  // The DHCP child is gone again: only the resolver's and the services' own children are left.
  EXPECT_EQ(mIp4.Created - mIp4.Destroyed, 3);

  // With no DHCP server either, configuring fails.
  mIp4.OnPoll = nullptr;
  // The lookup above was never answered, so the reset must end it and signal its event.
  ASSERT_EQ(mDns->Configure(mDns, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Name.Flag.Done);
  EXPECT_EQ(Name.Token.Status, EFI_ABORTED);
  // The DHCP error comes through unchanged, and the child stays unconfigured, as the next call
  // shows.
  EXPECT_EQ(Configure({}), EFI_NO_RESPONSE);
  EXPECT_EQ(mDns->GetModeData(mDns, &Mode), EFI_NOT_STARTED);
}

TEST_F(Dns4Test, NamesAndConfigurationsAreChecked) {
  EXPECT_EQ(mDns->HostNameToIp(mDns, const_cast<CHAR16*>(u"host"), nullptr), EFI_INVALID_PARAMETER);
  Lookup Early;
  EXPECT_EQ(mDns->HostNameToIp(mDns, const_cast<CHAR16*>(u"host"), &Early.Token), EFI_NOT_STARTED);
  EFI_DNS4_CONFIG_DATA Tcp{};
  // Protocol 6 is TCP. It is refused before the other fields are looked at, so they can stay zero.
  Tcp.Protocol = 6;
  EXPECT_EQ(mDns->Configure(mDns, &Tcp), EFI_UNSUPPORTED);
  ASSERT_EQ(Configure({kFirst}), EFI_SUCCESS);
  EXPECT_EQ(Configure({kFirst}), EFI_ALREADY_STARTED);
  // One character more than a label may have.
  const std::u16string Long(64, u'a');
  // 126 + 1 + 127 = 254 characters, one above the limit for a name. Its labels are too long as
  // well, but the total is checked first.
  const std::u16string TooLong = std::u16string(126, u'a') + u"." + std::u16string(127, u'b');
  // The single dot is cut to an empty name, and "a..b" and ".a" hold empty labels. The last two
  // have a character outside printable ASCII and a space.
  for (const std::u16string& Bad :
       {std::u16string(u""), std::u16string(u"."), std::u16string(u"a..b"), std::u16string(u".a"),
        Long, TooLong, std::u16string(u"h\u00e9te"), std::u16string(u"a b")}) {
    Lookup Name;
    EXPECT_EQ(mDns->HostNameToIp(mDns, const_cast<CHAR16*>(Bad.c_str()), &Name.Token),
              EFI_INVALID_PARAMETER);
  }
  // A bad name must be refused before anything is sent.
  EXPECT_TRUE(Queries().empty());
  Lookup Name;
  ASSERT_EQ(mDns->HostNameToIp(mDns, const_cast<CHAR16*>(u"host"), &Name.Token), EFI_SUCCESS);
  // The token is still pending from the line above, so using it again is denied.
  EXPECT_EQ(mDns->HostNameToIp(mDns, const_cast<CHAR16*>(u"host"), &Name.Token), EFI_ACCESS_DENIED);
  Lookup Other;
  // Other was never submitted, so there is nothing to cancel, and the lookup of Name must survive
  // this call.
  EXPECT_EQ(mDns->Cancel(mDns, &Other.Token), EFI_NOT_FOUND);
  EXPECT_EQ(mDns->Cancel(mDns, &Name.Token), EFI_SUCCESS);
  EXPECT_EQ(Name.Token.Status, EFI_ABORTED);
}

}  // namespace
