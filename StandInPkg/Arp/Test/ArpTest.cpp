// The address resolution driver over the managed network and virtio network drivers, on a
// scripted device.
#include <cstring>

#include <Host/DxeTest.h>
#include <Host/FakeVirtioNet.h>

#include "../../Dpc/DeferredCalls.h"
#include "../../Mnp/ManagedNetwork.h"
#include "../AddressResolution.h"

namespace {

constexpr UINT8 kPeerMac[6] = {0x52, 0x55, 0x0A, 0x00, 0x02, 0x02};
constexpr UINT8 kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr UINT8 kStation[4] = {10, 0, 2, 15};
constexpr UINT8 kPeerIp[4] = {10, 0, 2, 2};
constexpr UINT16 kArpType = 0x0806;

std::vector<UINT8> ArpPacket(UINT16 Operation, const UINT8* SenderMac, const UINT8* SenderIp,
                             const UINT8* TargetMac, const UINT8* TargetIp) {
  std::vector<UINT8> Packet = {0, 1, 8, 0, 6, 4, 0, static_cast<UINT8>(Operation)};
  Packet.insert(Packet.end(), SenderMac, SenderMac + 6);
  Packet.insert(Packet.end(), SenderIp, SenderIp + 4);
  Packet.insert(Packet.end(), TargetMac, TargetMac + 6);
  Packet.insert(Packet.end(), TargetIp, TargetIp + 4);
  return Packet;
}

// An event whose notification queues a deferred call that counts.
struct Resolution {
  EFI_EVENT Event = nullptr;
  EFI_DPC_PROTOCOL* Dpc = nullptr;
  int Done = 0;
  UINT8 Mac[6] = {};

  Resolution() {
    gBS->LocateProtocol(&EFI_DPC_PROTOCOL::kGuid, nullptr, reinterpret_cast<void**>(&Dpc));
    gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnSignal, this, &Event);
  }
  ~Resolution() { gBS->CloseEvent(Event); }
  static void EFIAPI OnSignal(EFI_EVENT, void* Context) {
    auto& Self = *static_cast<Resolution*>(Context);
    Self.Dpc->QueueDpc(Self.Dpc, TPL_CALLBACK, OnDeferred, Context);
  }
  static void EFIAPI OnDeferred(void* Context) { ++static_cast<Resolution*>(Context)->Done; }
};

class ArpTest : public DxeTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(InstallDeferredCalls(), EFI_SUCCESS);
    ASSERT_EQ(InstallManagedNetworkDriver(NewHandle()), EFI_SUCCESS);
    ASSERT_EQ(InstallAddressResolutionDriver(NewHandle()), EFI_SUCCESS);
    ASSERT_NE(mDevice.Connect(), nullptr);
    UINTN Size = sizeof mNic;
    ASSERT_EQ(
        gBS->LocateHandle(ByProtocol, &EFI_SIMPLE_NETWORK_PROTOCOL::kGuid, nullptr, &Size, &mNic),
        EFI_SUCCESS);
    void* Binding = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(mNic, &EFI_ARP_SERVICE_BINDING_PROTOCOL::kGuid, &Binding),
              EFI_SUCCESS);
    mBinding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(Binding);
    mArp = NewChild(kStation);
    ASSERT_NE(mArp, nullptr);
  }

  EFI_ARP_PROTOCOL* NewChild(const UINT8* Station) {
    EFI_HANDLE Child = nullptr;
    if (EFI_ERROR(mBinding->CreateChild(mBinding, &Child))) return nullptr;
    mChildren.push_back(Child);
    void* Arp = nullptr;
    gBS->HandleProtocol(Child, &EFI_ARP_PROTOCOL::kGuid, &Arp);
    auto* const Protocol = static_cast<EFI_ARP_PROTOCOL*>(Arp);
    const EFI_ARP_CONFIG_DATA Config{0x0800, 4, const_cast<UINT8*>(Station), 0, 2, 5'000'000};
    if (EFI_ERROR(Protocol->Configure(Protocol, &Config))) return nullptr;
    return Protocol;
  }

  // The ARP packets that went out since the last call.
  std::vector<std::vector<UINT8>> Sent() {
    mDevice.Serve();
    std::vector<std::vector<UINT8>> Packets;
    for (const std::vector<UINT8>& Frame : mDevice.Sent) {
      if (Frame.size() >= 42 && Frame[12] == 0x08 && Frame[13] == 0x06) {
        Packets.emplace_back(Frame.begin(), Frame.begin() + 42);
      }
    }
    mDevice.Sent.clear();
    return Packets;
  }

  void Arrive(const UINT8* Destination, std::vector<UINT8> Packet) {
    UINT8 To[6];
    std::memcpy(To, Destination, 6);
    Packet.resize(46);
    mDevice.Incoming.push_back(EthernetFrame(To, kPeerMac, kArpType, Packet));
    mDevice.Serve();
    AdvanceTime(std::chrono::milliseconds(20));  // The managed network's poll.
  }

  FakeVirtioNet mDevice;
  EFI_HANDLE mNic = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL* mBinding = nullptr;
  EFI_ARP_PROTOCOL* mArp = nullptr;
  std::vector<EFI_HANDLE> mChildren;
};

TEST_F(ArpTest, ARequestIsAnsweredAndThenServedFromTheCache) {
  Resolution Wait;
  EXPECT_EQ(mArp->Request(mArp, kPeerIp, Wait.Event, Wait.Mac), EFI_NOT_READY);
  const auto Requests = Sent();
  ASSERT_EQ(Requests.size(), 1U);
  const std::vector<UINT8> Expected = EthernetFrame(
      kBroadcast, FakeVirtioNet::kMac, kArpType,
      ArpPacket(1, FakeVirtioNet::kMac, kStation, std::vector<UINT8>(6).data(), kPeerIp));
  EXPECT_EQ(Requests[0], Expected);

  Arrive(FakeVirtioNet::kMac, ArpPacket(2, kPeerMac, kPeerIp, FakeVirtioNet::kMac, kStation));
  EXPECT_EQ(Wait.Done, 1);
  EXPECT_EQ(std::memcmp(Wait.Mac, kPeerMac, 6), 0);

  UINT8 Again[6] = {};
  Resolution Unused;
  EXPECT_EQ(mArp->Request(mArp, kPeerIp, Unused.Event, Again), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Again, kPeerMac, 6), 0);
  EXPECT_EQ(Unused.Done, 0);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ArpTest, WithoutAnEventARequestGoesOutOnce) {
  UINT8 Mac[6] = {};
  EXPECT_EQ(mArp->Request(mArp, kPeerIp, nullptr, Mac), EFI_NOT_READY);
  EXPECT_EQ(mArp->Request(mArp, kPeerIp, nullptr, Mac), EFI_NOT_READY);
  EXPECT_EQ(Sent().size(), 1U);
}

TEST_F(ArpTest, GivingUpSignalsWithTheAddressLeftZero) {
  Resolution Wait;
  ASSERT_EQ(mArp->Request(mArp, kPeerIp, Wait.Event, Wait.Mac), EFI_NOT_READY);
  AdvanceTime(std::chrono::milliseconds(1200));  // Two retries, half a second apart.
  EXPECT_EQ(Wait.Done, 0);
  AdvanceTime(std::chrono::milliseconds(600));
  EXPECT_EQ(Wait.Done, 1);
  EXPECT_EQ(std::memcmp(Wait.Mac, std::vector<UINT8>(6).data(), 6), 0);
  EXPECT_EQ(Sent().size(), 3U);
}

TEST_F(ArpTest, CancelSignalsTheWaitersBeforeItReturns) {
  Resolution First, Second;
  ASSERT_EQ(mArp->Request(mArp, kPeerIp, First.Event, First.Mac), EFI_NOT_READY);
  const UINT8 Other[4] = {10, 0, 2, 3};
  ASSERT_EQ(mArp->Request(mArp, Other, Second.Event, Second.Mac), EFI_NOT_READY);
  EXPECT_EQ(mArp->Cancel(mArp, kPeerIp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(First.Done, 1);
  EXPECT_EQ(Second.Done, 0);
  EXPECT_EQ(mArp->Cancel(mArp, nullptr, Second.Event), EFI_SUCCESS);
  EXPECT_EQ(Second.Done, 1);
  EXPECT_EQ(mArp->Cancel(mArp, nullptr, nullptr), EFI_NOT_FOUND);
  // A later answer finds nobody waiting.
  Arrive(FakeVirtioNet::kMac, ArpPacket(2, kPeerMac, kPeerIp, FakeVirtioNet::kMac, kStation));
  EXPECT_EQ(First.Done, 1);
}

TEST_F(ArpTest, RequestsForAStationAddressAreAnswered) {
  const UINT8 Unknown[4] = {10, 0, 2, 99};
  const UINT8 Zero[6] = {};
  Arrive(kBroadcast, ArpPacket(1, kPeerMac, kPeerIp, Zero, Unknown));
  EXPECT_TRUE(Sent().empty());
  Arrive(kBroadcast, ArpPacket(1, kPeerMac, kPeerIp, Zero, kStation));
  const auto Replies = Sent();
  ASSERT_EQ(Replies.size(), 1U);
  EXPECT_EQ(Replies[0],
            EthernetFrame(kPeerMac, FakeVirtioNet::kMac, kArpType,
                          ArpPacket(2, FakeVirtioNet::kMac, kStation, kPeerMac, kPeerIp)));
  // The asker is learnt.
  UINT8 Mac[6] = {};
  EXPECT_EQ(mArp->Request(mArp, kPeerIp, nullptr, Mac), EFI_SUCCESS);
}

TEST_F(ArpTest, ConfigurationIsCheckedAndAnUnconfiguredChildIsRefused) {
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ(mBinding->CreateChild(mBinding, &Child), EFI_SUCCESS);
  void* Interface = nullptr;
  gBS->HandleProtocol(Child, &EFI_ARP_PROTOCOL::kGuid, &Interface);
  auto* const Arp = static_cast<EFI_ARP_PROTOCOL*>(Interface);
  UINT8 Mac[6];
  EXPECT_EQ(Arp->Request(Arp, kPeerIp, nullptr, Mac), EFI_NOT_STARTED);
  const EFI_ARP_CONFIG_DATA Ipv6{0x86DD, 16, const_cast<UINT8*>(kStation), 0, 0, 0};
  EXPECT_EQ(Arp->Configure(Arp, &Ipv6), EFI_INVALID_PARAMETER);
  const UINT8 Other[4] = {10, 0, 2, 16};
  const EFI_ARP_CONFIG_DATA First{0x0800, 4, const_cast<UINT8*>(kStation), 0, 0, 0};
  const EFI_ARP_CONFIG_DATA Second{0x0800, 4, const_cast<UINT8*>(Other), 0, 0, 0};
  ASSERT_EQ(Arp->Configure(Arp, &First), EFI_SUCCESS);
  EXPECT_EQ(Arp->Configure(Arp, &Second), EFI_ACCESS_DENIED);
  ASSERT_EQ(Arp->Configure(Arp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Arp->Configure(Arp, &Second), EFI_SUCCESS);
  EXPECT_EQ(mBinding->DestroyChild(mBinding, Child), EFI_SUCCESS);
  EXPECT_EQ(mBinding->DestroyChild(mBinding, Child), EFI_UNSUPPORTED);
}

TEST_F(ArpTest, DisconnectingTheInterfaceTakesTheServiceAndItsChildren) {
  Resolution Wait;
  ASSERT_EQ(mArp->Request(mArp, kPeerIp, Wait.Event, Wait.Mac), EFI_NOT_READY);
  ASSERT_EQ(gBS->DisconnectController(mNic, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Wait.Done, 1);
  void* Interface = nullptr;
  EXPECT_TRUE(EFI_ERROR(gBS->HandleProtocol(mChildren[0], &EFI_ARP_PROTOCOL::kGuid, &Interface)));
  EXPECT_EQ(gBS->HandleProtocol(mNic, &EFI_ARP_SERVICE_BINDING_PROTOCOL::kGuid, &Interface),
            EFI_UNSUPPORTED);
  ASSERT_EQ(gBS->ConnectController(mNic, nullptr, nullptr, true), EFI_SUCCESS);
  EXPECT_EQ(gBS->HandleProtocol(mNic, &EFI_ARP_SERVICE_BINDING_PROTOCOL::kGuid, &Interface),
            EFI_SUCCESS);
}

}  // namespace
