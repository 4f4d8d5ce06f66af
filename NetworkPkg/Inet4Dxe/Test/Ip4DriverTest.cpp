// The whole IPv4 driver over the managed network, ARP and deferred-call drivers, on a scripted
// virtio network device, with the real HII database and a clock that moves only when told:
// the binding, the instances, transmit tokens and their time-outs, receive delivery, and what
// the user may still hold when an instance goes.
#include <cstring>

#include <Host/FakeVirtioNet.h>
#include <Host/FormTest.h>
#include <Library/DpcLib.h>
#include <Protocol/IpSec.h>

#include "../../../StandInPkg/Arp/AddressResolution.h"
#include "../../../StandInPkg/Dpc/DeferredCalls.h"
#include "../../../StandInPkg/Mnp/ManagedNetwork.h"
#include "../Ip4Impl.h"

namespace {

constexpr UINT8 kPeerMac[6] = {0x52, 0x55, 0x0A, 0x00, 0x02, 0x02};
constexpr EFI_IPv4_ADDRESS kStation = {{10, 0, 2, 15}};
constexpr EFI_IPv4_ADDRESS kMask = {{255, 255, 255, 0}};
constexpr EFI_IPv4_ADDRESS kPeer = {{10, 0, 2, 2}};
constexpr EFI_IPv4_ADDRESS kSilent = {{10, 0, 2, 99}};  // Nobody answers ARP for it.
constexpr UINT8 kUdp = 17;

// Both time-outs are in microseconds. Fields not set here stay zero, so broadcast, the default
// address and don't-fragment are off until a test turns them on.
EFI_IP4_CONFIG_DATA StationConfig(UINT32 ReceiveTimeout = 0, UINT32 TransmitTimeout = 0) {
  EFI_IP4_CONFIG_DATA Config = {};
  Config.DefaultProtocol = kUdp;
  Config.StationAddress = kStation;
  Config.SubnetMask = kMask;
  Config.TimeToLive = 64;
  Config.ReceiveTimeout = ReceiveTimeout;
  Config.TransmitTimeout = TransmitTimeout;
  return Config;
}

// A UDP datagram from the peer to the station, in an Ethernet frame.
std::vector<UINT8> UdpFrame(const std::vector<UINT8>& Data) {
  // Ten data bytes give 30, stored high byte first as 00 1E. Data follows the IPv4 header
  // directly; no UDP header is added, so a caller that needs one puts it in Data.
  const UINT16 Total = static_cast<UINT16>(20 + Data.size());
  std::vector<UINT8> Ip = {0x45, 0, UINT8(Total >> 8), UINT8(Total), 0x12, 0x34, 0, 0, 64, kUdp,
                           0,    0};
  Ip.insert(Ip.end(), kPeer.Addr, kPeer.Addr + 4);
  Ip.insert(Ip.end(), kStation.Addr, kStation.Addr + 4);
  // Taken once the addresses are in and while bytes 10 and 11 are still zero. The sum is copied in
  // the byte order it was read in, so no swap is needed.
  const UINT16 Sum = static_cast<UINT16>(~NetBlockSum16(Ip.data(), 20));
  std::memcpy(&Ip[10], &Sum, 2);
  Ip.insert(Ip.end(), Data.begin(), Data.end());
  return EthernetFrame(FakeVirtioNet::kMac, kPeerMac, kIp4EtherType, Ip);
}

// A token whose event only notes that it was signalled.
struct Token {
  EFI_IP4_COMPLETION_TOKEN Value{};
  // A count, not a flag, so that a token completed twice is caught.
  int Signalled = 0;

  // The event holds this object's address, so a Token must not be copied or moved, and it must
  // outlive whatever was submitted with it: the destructor closes the event.
  Token() { gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnSignal, this, &Value.Event); }
  ~Token() { gBS->CloseEvent(Value.Event); }
  static void EFIAPI OnSignal(EFI_EVENT, void* Context) {
    ++static_cast<Token*>(Context)->Signalled;
  }
};

class Ip4DriverTest : public FormTest {
 protected:
  // The lower drivers and IPv4's own entry point come first, so that connecting the card finds
  // them registered. mNic is the handle with the simple network protocol, and the buffer has room
  // for one. The result of ConnectController is not looked at: finding the service binding on mNic
  // is the proof that IPv4 started.
  void SetUp() override {
    ASSERT_EQ(InstallDeferredCalls(), EFI_SUCCESS);
    ASSERT_EQ(InstallManagedNetworkDriver(NewHandle()), EFI_SUCCESS);
    ASSERT_EQ(InstallAddressResolutionDriver(NewHandle()), EFI_SUCCESS);
    ASSERT_EQ(Inet4DxeImageEntry(gImageHandle, gST), EFI_SUCCESS);
    ASSERT_NE(mDevice.Connect(), nullptr);
    UINTN Size = sizeof mNic;
    ASSERT_EQ(
        gBS->LocateHandle(ByProtocol, &EFI_SIMPLE_NETWORK_PROTOCOL::kGuid, nullptr, &Size, &mNic),
        EFI_SUCCESS);
    gBS->ConnectController(mNic, nullptr, nullptr, true);
    void* Binding = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(mNic, &EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid, &Binding),
              EFI_SUCCESS);
    mBinding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(Binding);
  }

  // Returns null when the child cannot be made or carries no IPv4 protocol, so callers check
  // before use. Handle is for tests that destroy the child or name it to the driver.
  EFI_IP4_PROTOCOL* NewInstance(EFI_HANDLE* Handle = nullptr) {
    EFI_HANDLE Child = nullptr;
    if (EFI_ERROR(mBinding->CreateChild(mBinding, &Child))) return nullptr;
    if (Handle != nullptr) *Handle = Child;
    void* Ip4 = nullptr;
    gBS->HandleProtocol(Child, &EFI_IP4_PROTOCOL::kGuid, &Ip4);
    return static_cast<EFI_IP4_PROTOCOL*>(Ip4);
  }

  // The order matters: the frame is queued, the device is served, and then the clock moves so that
  // the poll picks the frame up. Time stands still otherwise, so without the last step nothing
  // would reach the instances.
  void Arrive(std::vector<UINT8> Frame) {
    mDevice.Incoming.push_back(std::move(Frame));
    mDevice.Serve();
    AdvanceTime(std::chrono::milliseconds(20));  // The managed network's poll.
  }

  // Each call overwrites mTxData, and a pending token keeps pointing at it. A test with several
  // tokens in flight must copy it and repoint each token, and Data has to live until its token
  // ends because the fragment table holds only its address.
  EFI_STATUS Send(EFI_IP4_PROTOCOL* Ip4, Token& Sent, const EFI_IPv4_ADDRESS& To,
                  std::vector<UINT8>& Data) {
    Sent.Value.Packet.TxData = &mTxData;
    mTxData = {};
    mTxData.DestinationAddress = To;
    mTxData.TotalDataLength = static_cast<UINT32>(Data.size());
    mTxData.FragmentCount = 1;
    mTxData.FragmentTable[0] = {static_cast<UINT32>(Data.size()), Data.data()};
    return Ip4->Transmit(Ip4, &Sent.Value);
  }

  EFI_STATUS StopDriver() {
    // Looked up afresh, because mBinding is stale once the driver has been stopped and started
    // again. The child handle is read before the disconnect, which takes the service away.
    void* Binding = nullptr;
    RETURN_IF_ERROR(gBS->HandleProtocol(mNic, &EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid, &Binding));
    const EFI_HANDLE MnpChild =
        Ip4ServiceOf(static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(Binding)).MnpChild;
    RETURN_IF_ERROR(
        gBS->DisconnectController(MnpChild, gIp4DriverBinding.DriverBindingHandle, nullptr));
    // Success needs the binding to be gone from the card, since a driver that keeps its service
    // can still report a successful stop.
    return EFI_ERROR(gBS->HandleProtocol(mNic, &EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid, &Binding))
               ? EFI_SUCCESS
               : EFI_DEVICE_ERROR;
  }

  FakeVirtioNet mDevice;
  EFI_HANDLE mNic = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL* mBinding = nullptr;
  EFI_IP4_TRANSMIT_DATA mTxData{};
};

TEST_F(Ip4DriverTest, ASecondStartIsRefusedAndThePayloadIsTheLinksLessTheHeader) {
  EXPECT_EQ(gIp4DriverBinding.Start(&gIp4DriverBinding, mNic, nullptr), EFI_ALREADY_STARTED);
  EFI_IP4_PROTOCOL* Ip4 = NewInstance();
  ASSERT_NE(Ip4, nullptr);
  EFI_IP4_MODE_DATA Mode{};
  EFI_SIMPLE_NETWORK_MODE Link{};
  ASSERT_EQ(Ip4->GetModeData(Ip4, &Mode, nullptr, &Link), EFI_SUCCESS);
  EXPECT_EQ(Mode.MaxPacketSize, Link.MaxPacketSize - 20);
  EXPECT_FALSE(Mode.IsStarted);
  EXPECT_EQ(Mode.IcmpTypeCount, 23U);
}

TEST_F(Ip4DriverTest, AConfiguredInstanceKeepsItsStationAndTakesNewFiltersOnly) {
  EFI_IP4_PROTOCOL* Ip4 = NewInstance();
  ASSERT_NE(Ip4, nullptr);
  EFI_IP4_CONFIG_DATA Config = StationConfig();
  ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
  Token Pending;
  ASSERT_EQ(Ip4->Receive(Ip4, &Pending.Value), EFI_SUCCESS);
  EXPECT_EQ(Ip4->Receive(Ip4, &Pending.Value), EFI_ACCESS_DENIED);

  // The refused change comes while a Receive is pending: Signalled staying 0 shows that a refusal
  // leaves the token alone, whereas the accepted filter change below ends it with EFI_ABORTED. A
  // user must therefore post its tokens again after such a change.
  EFI_IP4_CONFIG_DATA Moved = Config;
  Moved.StationAddress = {{10, 0, 2, 16}};
  EXPECT_EQ(Ip4->Configure(Ip4, &Moved), EFI_ALREADY_STARTED);
  EXPECT_EQ(Pending.Signalled, 0);
  EFI_IP4_CONFIG_DATA Filters = Config;
  Filters.AcceptBroadcast = true;
  EXPECT_EQ(Ip4->Configure(Ip4, &Filters), EFI_SUCCESS);
  EXPECT_EQ(Pending.Signalled, 1);
  EXPECT_EQ(Pending.Value.Status, EFI_ABORTED);

  Token Unknown;
  EXPECT_EQ(Ip4->Cancel(Ip4, &Unknown.Value), EFI_NOT_FOUND);
  // Null means all tokens, and it succeeds even though none is pending any more.
  EXPECT_EQ(Ip4->Cancel(Ip4, nullptr), EFI_SUCCESS);
}

TEST_F(Ip4DriverTest, TheDefaultAddressBeforeThereIsOneSwitchesToDhcpAndHasNoMapping) {
  EFI_IP4_PROTOCOL* Ip4 = NewInstance();
  ASSERT_NE(Ip4, nullptr);
  EFI_IP4_CONFIG_DATA Config = StationConfig();
  Config.UseDefaultAddress = true;
  // The error does not mean that nothing happened: the instance is started but has no address, and
  // the card's policy is now DHCP. The station address in Config does not count once
  // UseDefaultAddress is set.
  EXPECT_EQ(Ip4->Configure(Ip4, &Config), EFI_NO_MAPPING);
  EFI_IP4_MODE_DATA Mode{};
  ASSERT_EQ(Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Mode.IsStarted);
  EXPECT_FALSE(Mode.IsConfigured);
  void* Config2 = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(mNic, &EFI_IP4_CONFIG2_PROTOCOL::kGuid, &Config2), EFI_SUCCESS);
  auto* Protocol = static_cast<EFI_IP4_CONFIG2_PROTOCOL*>(Config2);
  // Starts at 0, the static policy, so the DHCP value can only come from GetData.
  UINT32 Policy = 0;
  UINTN Size = sizeof Policy;
  ASSERT_EQ(Protocol->GetData(Protocol, Ip4Config2DataTypePolicy, &Size, &Policy), EFI_SUCCESS);
  EXPECT_EQ(Policy, UINT32{Ip4Config2PolicyDhcp});
  Token Sent;
  std::vector<UINT8> Data(8, 1);
  EXPECT_EQ(Send(Ip4, Sent, kPeer, Data), EFI_NO_MAPPING);
}

TEST_F(Ip4DriverTest, TwoInstancesOfOneStationShareItsInterface) {
  EFI_IP4_PROTOCOL* First = NewInstance();
  EFI_IP4_PROTOCOL* Second = NewInstance();
  ASSERT_TRUE(First != nullptr && Second != nullptr);
  const EFI_IP4_CONFIG_DATA Config = StationConfig();
  ASSERT_EQ(First->Configure(First, &Config), EFI_SUCCESS);
  ASSERT_EQ(Second->Configure(Second, &Config), EFI_SUCCESS);
  // Kept before First lets go. It stays valid afterwards because Second still holds a reference:
  // the count goes from 2 to 1, not to 0, and the ARP child stays with it.
  IP4_INTERFACE* Shared = Ip4InstanceOf(First).Interface;
  EXPECT_EQ(Ip4InstanceOf(Second).Interface, Shared);
  EXPECT_EQ(Shared->RefCnt, 2);
  ASSERT_EQ(First->Configure(First, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Shared->RefCnt, 1);
  EXPECT_NE(Shared->ArpChild, nullptr);
}

TEST_F(Ip4DriverTest, ATransmitTimeOutOfOneMicrosecondEndsAtTheNextTick) {
  EFI_IP4_PROTOCOL* Ip4 = NewInstance();
  ASSERT_NE(Ip4, nullptr);
  const EFI_IP4_CONFIG_DATA Config = StationConfig(0, 1);
  ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
  Token Sent;
  std::vector<UINT8> Data(100, 7);
  ASSERT_EQ(Send(Ip4, Sent, kSilent, Data), EFI_SUCCESS);  // Waits for ARP.
  EXPECT_EQ(Sent.Value.Status, EFI_NOT_READY);
  // The token is still pending, so submitting it again is refused. Send rewrites mTxData with the
  // same values, so the waiting datagram is not disturbed.
  EXPECT_EQ(Send(Ip4, Sent, kSilent, Data), EFI_ACCESS_DENIED);
  AdvanceTime(std::chrono::milliseconds(1100));
  EXPECT_EQ(Sent.Signalled, 1);
  EXPECT_EQ(Sent.Value.Status, EFI_ABORTED);
  // The map must let go of the token too, as the user may reuse or free it once it has been
  // signalled.
  EXPECT_TRUE(NetMapIsVacant(&Ip4InstanceOf(Ip4).TxTokens));
}

TEST_F(Ip4DriverTest, TransmitRefusesSizesBeyondTheDatagram) {
  EFI_IP4_PROTOCOL* Ip4 = NewInstance();
  ASSERT_NE(Ip4, nullptr);
  EFI_IP4_CONFIG_DATA Config = StationConfig();
  ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
  struct Case {
    UINT32 Length;
    bool DontFragment;
    EFI_STATUS Expected;
  };
  // 65515 data bytes fill a datagram with its 20-byte header; with don't-fragment the data must
  // fit one frame.
  const Case Cases[] = {{65516, false, EFI_BAD_BUFFER_SIZE},
                        {65536, false, EFI_BAD_BUFFER_SIZE},
                        {1481, true, EFI_BAD_BUFFER_SIZE}};
  // 65516 + 20 = 65536, one more than the 16-bit total length holds. 65536 would look like 0 if
  // cut to 16 bits, so the length has to be compared at full width. 1481 + 20 = 1501 is one byte
  // over a 1500-byte frame.
  for (const Case& Each : Cases) {
    Config.DoNotFragment = Each.DontFragment;
    ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
    std::vector<UINT8> Data(Each.Length);
    Token Sent;
    EXPECT_EQ(Send(Ip4, Sent, kPeer, Data), Each.Expected) << Each.Length;
    // A refusal is told by the return value alone; the event stays quiet.
    EXPECT_EQ(Sent.Signalled, 0);
  }
}

TEST_F(Ip4DriverTest, ADatagramForTwoInstancesReachesBothAndOutlivesTheirDestruction) {
  EFI_HANDLE FirstHandle = nullptr, SecondHandle = nullptr, DeafHandle = nullptr;
  EFI_IP4_PROTOCOL* First = NewInstance(&FirstHandle);
  EFI_IP4_PROTOCOL* Second = NewInstance(&SecondHandle);
  EFI_IP4_PROTOCOL* Deaf = NewInstance(&DeafHandle);
  ASSERT_TRUE(First != nullptr && Second != nullptr && Deaf != nullptr);
  const EFI_IP4_CONFIG_DATA Config = StationConfig();
  // Deaf posts no Receive, so a datagram accepted for it would wait in its Received list. That
  // list is checked to be empty below: a receive time-out of 0xFFFFFFFF turns delivery off instead
  // of meaning a very long wait.
  const EFI_IP4_CONFIG_DATA Never = StationConfig(0xFFFFFFFF);
  ASSERT_EQ(First->Configure(First, &Config), EFI_SUCCESS);
  ASSERT_EQ(Second->Configure(Second, &Config), EFI_SUCCESS);
  ASSERT_EQ(Deaf->Configure(Deaf, &Never), EFI_SUCCESS);
  Token ToFirst, ToSecond;
  ASSERT_EQ(First->Receive(First, &ToFirst.Value), EFI_SUCCESS);
  ASSERT_EQ(Second->Receive(Second, &ToSecond.Value), EFI_SUCCESS);

  const std::vector<UINT8> Data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Arrive(UdpFrame(Data));
  for (Token* Each : {&ToFirst, &ToSecond}) {
    ASSERT_EQ(Each->Signalled, 1);
    ASSERT_EQ(Each->Value.Status, EFI_SUCCESS);
    EFI_IP4_RECEIVE_DATA* RxData = Each->Value.Packet.RxData;
    ASSERT_EQ(RxData->DataLength, Data.size());
    const EFI_IP4_FRAGMENT_DATA* Fragments = RxData->FragmentTable;
    EXPECT_EQ(std::memcmp(Fragments[0].FragmentBuffer, Data.data(), Data.size()), 0);
    EXPECT_EQ(RxData->HeaderLength, 20U);
    EXPECT_EQ(std::memcmp(&RxData->Header->SourceAddress, kPeer.Addr, 4), 0);
  }
  // Each user gets bytes of its own, so one may change or give back its data without touching the
  // other's.
  EXPECT_NE(ToFirst.Value.Packet.RxData->FragmentTable[0].FragmentBuffer,
            ToSecond.Value.Packet.RxData->FragmentTable[0].FragmentBuffer);
  EXPECT_TRUE(IsListEmpty(&Ip4InstanceOf(Deaf).Received));

  // The user gives the data back after the instances are gone.
  ASSERT_EQ(mBinding->DestroyChild(mBinding, FirstHandle), EFI_SUCCESS);
  ASSERT_EQ(mBinding->DestroyChild(mBinding, SecondHandle), EFI_SUCCESS);
  // RxData is read here to find RecycleSignal, so the received data and its event must not go with
  // the instance. Deaf is destroyed last, so the service still has a child when the data comes
  // back. Once signalled, RxData is no longer the user's to read.
  gBS->SignalEvent(ToFirst.Value.Packet.RxData->RecycleSignal);
  gBS->SignalEvent(ToSecond.Value.Packet.RxData->RecycleSignal);
  ASSERT_EQ(mBinding->DestroyChild(mBinding, DeafHandle), EFI_SUCCESS);
}

// Cancelling one token completes it through deferred calls that may complete others: every
// pending token ends once, whether by Cancel or by the destruction of the instance.
TEST_F(Ip4DriverTest, EveryPendingTokenEndsOnceWhenAllAreCancelledOrTheInstanceGoes) {
  for (const bool Destroy : {false, true}) {
    EFI_HANDLE Child = nullptr;
    EFI_IP4_PROTOCOL* Ip4 = NewInstance(&Child);
    ASSERT_NE(Ip4, nullptr);
    const EFI_IP4_CONFIG_DATA Config = StationConfig();
    ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
    Token Sent[3], Waiting[2];
    // 3000 bytes do not fit one frame: at 1480 each they make fragments of 1480, 1480 and 40
    // bytes. The token must still end once, not once per fragment.
    std::vector<UINT8> Data[3] = {std::vector<UINT8>(100, 1), std::vector<UINT8>(3000, 2),
                                  std::vector<UINT8>(100, 3)};
    EFI_IP4_TRANSMIT_DATA TxData[3];
    for (int Index = 0; Index < 3; ++Index) {
      ASSERT_EQ(Send(Ip4, Sent[Index], Index == 2 ? kPeer : kSilent, Data[Index]), EFI_SUCCESS);
      // The copy still points into Data[Index], which therefore lives as long as the tokens.
      // Without it the next Send would change what this token refers to.
      TxData[Index] = mTxData;  // Each token keeps its own transmit data.
      Sent[Index].Value.Packet.TxData = &TxData[Index];
    }
    for (Token& Each : Waiting) ASSERT_EQ(Ip4->Receive(Ip4, &Each.Value), EFI_SUCCESS);
    if (Destroy) {
      ASSERT_EQ(mBinding->DestroyChild(mBinding, Child), EFI_SUCCESS);
    } else {
      ASSERT_EQ(Ip4->Cancel(Ip4, nullptr), EFI_SUCCESS);
      // Checked only here, as the other round has no instance left to look at.
      EXPECT_TRUE(NetMapIsVacant(&Ip4InstanceOf(Ip4).TxTokens));
    }
    for (Token* Each : {&Sent[0], &Sent[1], &Sent[2], &Waiting[0], &Waiting[1]}) {
      EXPECT_EQ(Each->Signalled, 1) << Destroy;
      EXPECT_EQ(Each->Value.Status, EFI_ABORTED) << Destroy;
    }
    if (!Destroy) ASSERT_EQ(mBinding->DestroyChild(mBinding, Child), EFI_SUCCESS);
  }
}

TEST_F(Ip4DriverTest, TheControllerNameTellsWhetherTheInstanceIsStarted) {
  EFI_HANDLE Child = nullptr;
  EFI_IP4_PROTOCOL* Ip4 = NewInstance(&Child);
  ASSERT_NE(Ip4, nullptr);
  const CHAR16* Name = nullptr;
  auto* Names = const_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(&gIp4ComponentName2);
  ASSERT_EQ(Names->GetControllerName(Names, mNic, Child, "en", &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string_view{Name}, u"IPv4 (Not started)");
  const EFI_IP4_CONFIG_DATA Config = StationConfig();
  ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
  // Asked for again because the text depends on the instance's state at the time of the call.
  ASSERT_EQ(Names->GetControllerName(Names, mNic, Child, "en", &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string_view{Name}, u"IPv4 (SrcIP=10.0.2.15)");
  EXPECT_EQ(Names->GetControllerName(Names, mNic, nullptr, "en", &Name), EFI_UNSUPPORTED);
}

TEST_F(Ip4DriverTest, StopWithChildrenDestroysOnlyThoseListed) {
  EFI_HANDLE Listed = nullptr, Kept = nullptr;
  ASSERT_NE(NewInstance(&Listed), nullptr);
  ASSERT_NE(NewInstance(&Kept), nullptr);
  IP4_SERVICE& Service = Ip4ServiceOf(mBinding);
  EFI_HANDLE Buffer[] = {Listed};
  // The managed network child is passed as the controller, since that is the handle the driver
  // holds. Two children exist and one is listed, so ChildCount falls from 2 to 1.
  EXPECT_EQ(gIp4DriverBinding.Stop(&gIp4DriverBinding, Service.MnpChild, 1, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Service.ChildCount, 1U);
  void* Ip4 = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Kept, &EFI_IP4_PROTOCOL::kGuid, &Ip4), EFI_SUCCESS);
  // Without children named, a service that still has some stays.
  EXPECT_EQ(gIp4DriverBinding.Stop(&gIp4DriverBinding, Service.MnpChild, 0, nullptr), EFI_SUCCESS);
  // Stop reported success, so only the binding still being on the card shows that the service
  // stayed. Ip4 merely receives the pointer here.
  EXPECT_EQ(gBS->HandleProtocol(mNic, &EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid, &Ip4), EFI_SUCCESS);
}

TEST_F(Ip4DriverTest, AStopAfterAStartWithAStoredAddressLeavesNothingBehind) {
  void* Found = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(mNic, &EFI_IP4_CONFIG2_PROTOCOL::kGuid, &Found), EFI_SUCCESS);
  auto* Config2 = static_cast<EFI_IP4_CONFIG2_PROTOCOL*>(Found);
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {kStation, kMask};
  const EFI_STATUS Set =
      Config2->SetData(Config2, Ip4Config2DataTypeManualAddress, sizeof Manual, &Manual);
  // EFI_NOT_READY tells that the address is still being set; both results let the test go on.
  ASSERT_TRUE(Set == EFI_SUCCESS || Set == EFI_NOT_READY);
  EFI_IPv4_ADDRESS Gateway = kPeer;
  ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypeGateway, sizeof Gateway, &Gateway),
            EFI_SUCCESS);

  // Each start reads the stored items twice and applies them; each stop gives all of it back.
  // The driver holds the managed network child, not the controller: it is stopped through it.
  ASSERT_EQ(StopDriver(), EFI_SUCCESS);
  // Counted with the driver stopped, so both rounds compare like with like; a block lost in either
  // round raises the count.
  const UINTN Before = Memory.LiveCount();
  for (int Round = 0; Round < 2; ++Round) {
    ASSERT_EQ(gBS->ConnectController(mNic, nullptr, nullptr, true), EFI_SUCCESS);
    ASSERT_EQ(gBS->HandleProtocol(mNic, &EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid, &Found),
              EFI_SUCCESS);
    // No instance has been configured, so the state comes from the stored address alone.
    EXPECT_EQ(Ip4ServiceOf(static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(Found)).State,
              kIp4ServiceConfigured);
    ASSERT_EQ(StopDriver(), EFI_SUCCESS);
    EXPECT_EQ(Memory.LiveCount(), Before) << Round;
  }
}

TEST_F(Ip4DriverTest, DisconnectingTheCardStopsEveryDriverAndConnectingStartsThemAgain) {
  void* Found = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(mNic, &EFI_IP4_CONFIG2_PROTOCOL::kGuid, &Found), EFI_SUCCESS);
  auto* Config2 = static_cast<EFI_IP4_CONFIG2_PROTOCOL*>(Found);
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {kStation, kMask};
  Config2->SetData(Config2, Ip4Config2DataTypeManualAddress, sizeof Manual, &Manual);
  EFI_IPv4_ADDRESS Gateway = kPeer;
  ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypeGateway, sizeof Gateway, &Gateway),
            EFI_SUCCESS);
  // A null driver handle stops every driver on the card, and the recursive connect brings the
  // whole stack back on the same handle.
  ASSERT_EQ(gBS->DisconnectController(mNic, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gBS->HandleProtocol(mNic, &EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid, &Found),
            EFI_UNSUPPORTED);
  ASSERT_EQ(gBS->ConnectController(mNic, nullptr, nullptr, true), EFI_SUCCESS);
  EXPECT_EQ(gBS->HandleProtocol(mNic, &EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid, &Found),
            EFI_SUCCESS);
}

TEST_F(Ip4DriverTest, AfterUnloadAnIpSecProtocolThatAppearsIsNotLookedFor) {
  ASSERT_NE(LoadedImage.Unload, nullptr);
  ASSERT_EQ(LoadedImage.Unload(gImageHandle), EFI_SUCCESS);
  void* Binding = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(mNic, &EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid, &Binding),
            EFI_UNSUPPORTED);
  // Appears only after the unload. A notification left registered would run here and could set
  // IpSecInstalled and IpSecProtocol, so both staying unset shows that nothing reacts any more.
  EFI_IPSEC2_PROTOCOL IpSec{};
  Install(IpSec);
  EXPECT_FALSE(IpSecInstalled);
  EXPECT_EQ(IpSecProtocol, nullptr);
}

}  // namespace
