// The blocking TCP channel against a fake TCP service of either version.
#include <Host/DxeTest.h>
#include <Host/FakeTcp.h>
#include <Library/TcpIoLib.h>

namespace {

// Runs whole channel lifetimes against FakeTcpService and reads back what the fake recorded. The
// first test takes IPv4 from creation to destruction, the second lets waits run out and a peer
// reset, and the third covers IPv6 with a late or missing address. Fields such as ConnectHangs are
// set before the call they are meant to affect. The fixture closes its timers in TearDown, while
// the tests release their packets and destroy their channels themselves.
void EFIAPI KeepData(void*) {}

class TcpIoTest : public DxeTest {
 protected:
  // There is no notify function because the channel polls the event with CheckEvent. The event
  // starts unarmed, so a test must still call SetTimer.
  EFI_EVENT Timer() {
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Event), EFI_SUCCESS);
    mTimers.push_back(Event);
    return Event;
  }
  void TearDown() override {
    for (EFI_EVENT Event : mTimers) gBS->CloseEvent(Event);
  }

  static TCP_IO_CONFIG_DATA Config4(bool WithGateway) {
    TCP_IO_CONFIG_DATA Config{};
    Config.Tcp4IoConfigData = {.LocalIp = {{10, 0, 2, 15}},
                               .SubnetMask = {{255, 255, 255, 0}},
                               .Gateway = {{10, 0, 2, WithGateway ? UINT8{2} : UINT8{0}}},
                               .StationPort = 0,
                               .RemoteIp = {{10, 0, 2, 2}},
                               .RemotePort = 3260,
                               .ActiveFlag = true};
    if (!WithGateway) Config.Tcp4IoConfigData.Gateway = {};
    return Config;
  }

  std::vector<EFI_EVENT> mTimers;
};

TEST_F(TcpIoTest, Ipv4ChannelConfiguresSendsViewsAndReceivesInPieces) {
  FakeTcpService Service{*this, 4};
  TCP_IO_CHANNEL Channel;
  const TCP_IO_CONFIG_DATA Config = Config4(true);
  ASSERT_EQ(TcpIoCreate(Service.Controller, gImageHandle, 4, &Config, &Channel), EFI_SUCCESS);
  ASSERT_EQ(Service.Configs4.size(), 1u);
  const EFI_TCP4_CONFIG_DATA& Seen = Service.Configs4[0];
  EXPECT_EQ(Seen.TypeOfService, 8);
  EXPECT_EQ(Seen.TimeToLive, 255);
  EXPECT_FALSE(Seen.AccessPoint.UseDefaultAddress);
  EXPECT_EQ(Seen.AccessPoint.RemotePort, 3260);
  EXPECT_TRUE(Seen.AccessPoint.ActiveFlag);
  ASSERT_EQ(Service.Options.size(), 1u);
  EXPECT_EQ(Service.Options[0].ReceiveBufferSize, 2097152u);
  EXPECT_EQ(Service.Options[0].DataRetries, 6u);
  EXPECT_EQ(Service.Options[0].KeepAliveProbes, 4u);
  EXPECT_TRUE(Service.Options[0].EnableWindowScaling);
  EXPECT_FALSE(Service.Options[0].EnableNagle);
  ASSERT_EQ(Service.Gateways.size(), 1u);
  EXPECT_EQ(Service.Gateways[0].Addr[3], 2);

  ASSERT_EQ(TcpIoConnect(&Channel, nullptr), EFI_SUCCESS);

  UINT8 A[3] = {1, 2, 3}, B[2] = {4, 5}, C[1] = {6};
  NET_EXT_FRAGMENT Pieces[] = {{3, A}, {2, B}, {1, C}};
  // The buffer refers to the three stack arrays, so KeepData has nothing to free and the arrays
  // must outlive Packet.
  NET_BUF* const Packet = NetBufFromFragments(Pieces, 3, 0, 0, KeepData, nullptr);
  ASSERT_NE(Packet, nullptr);
  EXPECT_EQ(TcpIoSend(&Channel, Packet), EFI_SUCCESS);
  NetBufRelease(Packet);
  // One transmit with three fragments shows that TcpIoSend passes the pieces on separately instead
  // of joining them.
  EXPECT_EQ(Service.TransmitFragments, std::vector<UINT32>{3});
  EXPECT_EQ(Service.Sent, (std::vector<UINT8>{1, 2, 3, 4, 5, 6}));

  std::vector<UINT8> Stream(48);
  for (UINTN Index = 0; Index < Stream.size(); ++Index) Stream[Index] = static_cast<UINT8>(Index);
  // Less than the 48 bytes asked for, so that ReceiveFragment has to loop: pieces of 20, 20 and 8
  // fill the header.
  Service.Chunk = 20;
  Service.Deliver(Stream);
  NET_BUF* const Header = NetBufCreate(48);
  ASSERT_NE(NetBufGrow(Header, 48, false), nullptr);
  EXPECT_EQ(TcpIoRecv(&Channel, Header, false, nullptr), EFI_SUCCESS);
  std::vector<UINT8> Got(48);
  NetBufCopyBytes(Header, 0, 48, Got.data());
  EXPECT_EQ(Got, Stream);
  NetBufRelease(Header);

  TcpIoAbort(&Channel);
  EXPECT_EQ(Service.Aborts, 1u);
  TcpIoDestroy(&Channel);
  EXPECT_EQ(Service.LiveChildren, 0u);
}

TEST_F(TcpIoTest, TimeOutsCancelTheOpenToken) {
  FakeTcpService Service{*this, 4};
  TCP_IO_CHANNEL Channel;
  const TCP_IO_CONFIG_DATA Config = Config4(false);
  ASSERT_EQ(TcpIoCreate(Service.Controller, gImageHandle, 4, &Config, &Channel), EFI_SUCCESS);
  EXPECT_TRUE(Service.Gateways.empty());

  EFI_EVENT const Timeout = Timer();
  Service.ConnectHangs = true;
  // SetTimer counts in 100 ns units: 1000 * 10000 is 10,000,000 units, or 1 s.
  ASSERT_EQ(gBS->SetTimer(Timeout, TimerRelative, 1000 * 10000), EFI_SUCCESS);
  const auto Start = Elapsed();
  EXPECT_EQ(TcpIoConnect(&Channel, Timeout), EFI_TIMEOUT);
  EXPECT_GE(Elapsed() - Start, std::chrono::milliseconds(1000));
  EXPECT_EQ(Service.Cancels, 1u);

  Service.ConnectHangs = false;
  ASSERT_EQ(TcpIoConnect(&Channel, nullptr), EFI_SUCCESS);
  // A relative timer fires once, so the event is armed again, now for 100 ms.
  ASSERT_EQ(gBS->SetTimer(Timeout, TimerRelative, 100 * 10000), EFI_SUCCESS);
  NET_BUF* const Packet = NetBufCreate(48);
  NetBufGrow(Packet, 48, false);
  EXPECT_EQ(TcpIoRecv(&Channel, Packet, false, Timeout), EFI_TIMEOUT);
  EXPECT_EQ(Service.Cancels, 2u);

  // A peer that resets fails the receive that waits for it.
  Service.OnSend = [&](ByteSpan) { Service.Fail(EFI_CONNECTION_RESET); };
  EXPECT_EQ(TcpIoSend(&Channel, Packet), EFI_SUCCESS);
  EXPECT_EQ(TcpIoRecv(&Channel, Packet, false, nullptr), EFI_CONNECTION_RESET);
  NetBufRelease(Packet);
  TcpIoDestroy(&Channel);
}

TEST_F(TcpIoTest, Ipv6ChannelWaitsForItsAddress) {
  FakeTcpService Service{*this, 6};
  // Meant to have Configure answer EFI_NO_MAPPING three times, so that creation succeeds only
  // through the retry loop of ConfigureTcp6.
  Service.NoMappingAnswers = 3;
  TCP_IO_CONFIG_DATA Config{};
  Config.Tcp6IoConfigData.RemoteIp.Addr[0] = 0xFD;
  Config.Tcp6IoConfigData.RemotePort = 3260;
  Config.Tcp6IoConfigData.ActiveFlag = true;
  TCP_IO_CHANNEL Channel;
  ASSERT_EQ(TcpIoCreate(Service.Controller, gImageHandle, 6, &Config, &Channel), EFI_SUCCESS);
  ASSERT_EQ(Service.Configs6.size(), 1u);
  EXPECT_EQ(Service.Configs6[0].HopLimit, 255);
  EXPECT_EQ(Service.Configs6[0].AccessPoint.RemoteAddress.Addr[0], 0xFD);
  ASSERT_EQ(TcpIoConnect(&Channel, nullptr), EFI_SUCCESS);
  UINT8 Byte[1] = {7};
  NET_EXT_FRAGMENT Piece{1, Byte};
  NET_BUF* const Packet = NetBufFromFragments(&Piece, 1, 0, 0, KeepData, nullptr);
  EXPECT_EQ(TcpIoSend(&Channel, Packet), EFI_SUCCESS);
  Service.Deliver(std::vector<UINT8>{9});
  EXPECT_EQ(TcpIoRecv(&Channel, Packet, false, nullptr), EFI_SUCCESS);
  // The packet that was sent is also the receive buffer, so the new byte lands in the stack array
  // and replaces 7.
  EXPECT_EQ(Byte[0], 9);
  NetBufRelease(Packet);
  TcpIoDestroy(&Channel);
  EXPECT_EQ(Service.LiveChildren, 0u);

  // An address that never comes gives up after 10 s and leaves nothing behind.
  Service.NoMappingAnswers = ~UINTN{0};
  const auto Start = Elapsed();
  // TcpIoCreate zeroes the channel first, so the destroyed one can be passed again. The result is
  // the last Configure error, not EFI_TIMEOUT.
  EXPECT_EQ(TcpIoCreate(Service.Controller, gImageHandle, 6, &Config, &Channel), EFI_NO_MAPPING);
  EXPECT_GE(Elapsed() - Start, std::chrono::seconds(10));
  EXPECT_EQ(Service.LiveChildren, 0u);
  // Version 5 is refused before a child is created, so there is nothing to destroy.
  EXPECT_EQ(TcpIoCreate(Service.Controller, gImageHandle, 5, &Config, &Channel), EFI_UNSUPPORTED);
}

}  // namespace
