// IPv4 interfaces over the managed network, ARP and deferred-call drivers, on a scripted virtio
// network device: ARP queues, their failure and cancellation, the fallback of /32 interfaces to
// the route's gateway, shared interfaces and the service's receive.
#include <cstring>

#include <Host/DxeTest.h>
#include <Host/FakeVirtioNet.h>
#include <Library/AllocationLib.h>
#include <Library/DpcLib.h>

#include "../../../StandInPkg/Arp/AddressResolution.h"
#include "../../../StandInPkg/Dpc/DeferredCalls.h"
#include "../../../StandInPkg/Mnp/ManagedNetwork.h"
#include "../Ip4Impl.h"

namespace {

constexpr UINT8 kPeerMac[6] = {0x52, 0x55, 0x0A, 0x00, 0x02, 0x02};
constexpr UINT8 kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr UINT32 kStation = 0x0A00020F;  // 10.0.2.15
constexpr UINT32 kPeer = 0x0A000202;     // 10.0.2.2
constexpr UINT32 kOther = 0x0A000263;    // 10.0.2.99
constexpr UINT32 kMask24 = 0xFFFFFF00;
constexpr UINT16 kArpType = 0x0806;

// EFI_NOT_READY marks a callback that has not run. A zero default would read as EFI_SUCCESS.
struct Completion {
  int Calls = 0;
  EFI_STATUS Status = EFI_NOT_READY;
};

// The frame callback of these tests: Context is a Completion. The packet is the test's.
void FrameDone(IP4_INSTANCE*, NET_BUF* Packet, EFI_STATUS IoStatus, UINT32, void* Context) {
  auto* Done = static_cast<Completion*>(Context);
  ++Done->Calls;
  Done->Status = IoStatus;
  // The callback owns the packet, whatever the status. Send releases it only when Ip4InterfaceSend
  // refuses the frame, so each packet is released once.
  NetBufRelease(Packet);
}

// Builds an ARP reply for IPv4 over Ethernet: 8 fixed bytes, then sender MAC and IP, then target
// MAC and IP, 28 bytes in all. The addresses are written high byte first, so kPeer becomes 0A 00
// 02 02. Zeros pad it to 46 bytes, the smallest Ethernet payload.
std::vector<UINT8> ArpReply(const UINT8 (&SenderMac)[6], UINT32 SenderIp) {
  std::vector<UINT8> Packet = {0, 1, 8, 0, 6, 4, 0, 2};
  Packet.insert(Packet.end(), SenderMac, SenderMac + 6);
  for (int Shift = 24; Shift >= 0; Shift -= 8) Packet.push_back(UINT8(SenderIp >> Shift));
  Packet.insert(Packet.end(), FakeVirtioNet::kMac, FakeVirtioNet::kMac + 6);
  for (int Shift = 24; Shift >= 0; Shift -= 8) Packet.push_back(UINT8(kStation >> Shift));
  Packet.resize(46);
  return Packet;
}

// The target address sits 24 bytes into the ARP packet, after the 14-byte Ethernet header, hence
// offset 38. The frame must have at least 42 bytes, which TakeSent checks before it sorts a frame
// as ARP.
UINT32 ArpTarget(const std::vector<UINT8>& Frame) {
  return UINT32{Frame[38]} << 24 | UINT32{Frame[39]} << 16 | UINT32{Frame[40]} << 8 | Frame[41];
}

// Fixture that runs the interface code over the real driver stack instead of a rig. SetUp installs
// the drivers, connects the fake device and opens one managed network child, which the interfaces
// of a test share. Tests send through Send, look at the wire with TakeSent, inject frames with
// Arrive and move the clock with AdvanceTime.
class Ip4IfTest : public DxeTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(InstallDeferredCalls(), EFI_SUCCESS);
    NetDeferredLibInit();
    ASSERT_EQ(InstallManagedNetworkDriver(NewHandle()), EFI_SUCCESS);
    ASSERT_EQ(InstallAddressResolutionDriver(NewHandle()), EFI_SUCCESS);
    ASSERT_NE(mDevice.Connect(), nullptr);
    // There is room for one handle only, so LocateHandle fails with EFI_BUFFER_TOO_SMALL if a
    // second handle carries the protocol.
    UINTN Size = sizeof mNic;
    ASSERT_EQ(
        gBS->LocateHandle(ByProtocol, &EFI_SIMPLE_NETWORK_PROTOCOL::kGuid, nullptr, &Size, &mNic),
        EFI_SUCCESS);
    ASSERT_EQ(NetServiceChildCreate(
                  mNic, mImage, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::kGuid, &mMnpChild),
              EFI_SUCCESS);
    void* Mnp = nullptr;
    ASSERT_EQ(gBS->OpenProtocol(mMnpChild, &EFI_MANAGED_NETWORK_PROTOCOL::kGuid, &Mnp, mImage, mNic,
                                EFI_OPEN_PROTOCOL_BY_DRIVER),
              EFI_SUCCESS);
    mMnp = static_cast<EFI_MANAGED_NETWORK_PROTOCOL*>(Mnp);
    // The fields are positional: no queue timeouts, the IPv4 EtherType as filter, then unicast,
    // multicast and broadcast reception on and promiscuous off. The last false leaves background
    // polling enabled.
    const EFI_MANAGED_NETWORK_CONFIG_DATA Config = {0,    0,     kIp4EtherType, true,  true,
                                                    true, false, true,          false, false};
    ASSERT_EQ(mMnp->Configure(mMnp, &Config), EFI_SUCCESS);
    mService.Signature = IP4_SERVICE::kSignature;
    // A zeroed list head is not an empty list. It has to point to itself before NewInterface can
    // insert into it.
    InitListHead(&mService.Interfaces);
    mService.DefaultRouteTable = Ip4RouteTableCreate();
  }

  void TearDown() override {
    // A test may leave extra references. The loop stops at one because RefCnt must not be read
    // after the last release, which therefore stands apart.
    for (IP4_INTERFACE* Interface : mInterfaces) {
      while (Interface != nullptr && Interface->RefCnt > 1) Ip4InterfaceRelease(Interface, nullptr);
      if (Interface != nullptr) Ip4InterfaceRelease(Interface, nullptr);
    }
    Ip4RouteTableRelease(mService.DefaultRouteTable);
  }

  // Returns null if the interface cannot be created or given its address, so callers assert on the
  // result. On success the interface is linked into the service and recorded for TearDown to
  // release.
  IP4_INTERFACE* NewInterface(UINT32 Address, UINT32 Mask) {
    IP4_INTERFACE* Interface = Ip4InterfaceCreate(mMnp, mNic, mImage);
    if (Interface == nullptr || EFI_ERROR(Ip4InterfaceSetAddress(Interface, Address, Mask))) {
      return nullptr;
    }
    InsertNodeAtTail(&mService.Interfaces, &Interface->Link);
    mInterfaces.push_back(Interface);
    return Interface;
  }

  // A datagram's worth of bytes with 60 bytes of head room, as the driver's packets have.
  static NET_BUF* NewPacket(UINT32 Length = 100) {
    NET_BUF* Packet = NetBufCreate(Length + kIp4HeadRoom);
    // The reserve comes before the data is grown at the tail. For 100 bytes the buffer holds 160:
    // the first 60 stay free for headers, and the data follows.
    NetBufReserveHeadRoom(Packet, kIp4HeadRoom);
    std::memset(NetBufGrow(Packet, Length, false), 0x5A, Length);
    return Packet;
  }

  // Takes over the packet in every case, including one the caller passes in: on success FrameDone
  // releases it, on an error this method does. After a failed call Done is untouched, as the tests
  // check through Calls.
  EFI_STATUS Send(IP4_INTERFACE* Interface, UINT32 NextHop, Completion& Done,
                  IP4_INSTANCE* Instance = nullptr, NET_BUF* Packet = nullptr) {
    if (Packet == nullptr) Packet = NewPacket();
    const EFI_STATUS Status =
        Ip4InterfaceSend(Interface, Instance, Packet, NextHop, FrameDone, &Done, &mService);
    if (EFI_ERROR(Status)) NetBufRelease(Packet);
    return Status;
  }

  // The frames sent since the last call, split into ARP requests and the rest.
  void TakeSent(std::vector<std::vector<UINT8>>& Arp, std::vector<std::vector<UINT8>>& Other) {
    // Lets the device take what the drivers have queued, so that it shows up in Sent.
    mDevice.Serve();
    for (std::vector<UINT8>& Frame : mDevice.Sent) {
      const bool IsArp = Frame.size() >= 42 && Frame[12] == 0x08 && Frame[13] == 0x06;
      (IsArp ? Arp : Other).push_back(std::move(Frame));
    }
    // Sent is emptied, but Arp and Other are appended to and not cleared. A test that reuses them
    // sees totals unless it clears them itself.
    mDevice.Sent.clear();
  }

  void Arrive(std::vector<UINT8> Frame) {
    mDevice.Incoming.push_back(std::move(Frame));
    mDevice.Serve();
    // The step in time lets timer-driven work, such as polling for received frames, run before the
    // test looks at the result.
    AdvanceTime(std::chrono::milliseconds(20));
  }

  FakeVirtioNet mDevice;
  EFI_HANDLE mNic = nullptr;
  EFI_HANDLE mImage = NewHandle();
  EFI_HANDLE mMnpChild = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL* mMnp = nullptr;
  IP4_SERVICE mService{};
  // TearDown releases every interface listed here, so a test that drops the last reference itself
  // must take it out first.
  std::vector<IP4_INTERFACE*> mInterfaces;
};

TEST_F(Ip4IfTest, FramesToOneNextHopShareOneRequestAndAllFailWhenNobodyAnswers) {
  IP4_INTERFACE* Interface = NewInterface(kStation, kMask24);
  ASSERT_NE(Interface, nullptr);
  Completion Done[3];
  for (Completion& Each : Done) ASSERT_EQ(Send(Interface, kPeer, Each), EFI_SUCCESS);
  std::vector<std::vector<UINT8>> Arp, Other;
  TakeSent(Arp, Other);
  // No time has passed yet, so a retry cannot blur the count: three frames produced one request.
  ASSERT_EQ(Arp.size(), 1U);
  EXPECT_EQ(ArpTarget(Arp[0]), kPeer);
  EXPECT_TRUE(Other.empty());
  // Long enough for the request to run through its retries and fail. Each frame must then be
  // completed exactly once.
  AdvanceTime(std::chrono::seconds(10));
  for (const Completion& Each : Done) {
    EXPECT_EQ(Each.Calls, 1);
    EXPECT_EQ(Each.Status, EFI_NO_MAPPING);
  }
  EXPECT_TRUE(IsListEmpty(&Interface->ArpQues));
}

TEST_F(Ip4IfTest, AnAnswerSendsEveryQueuedFrameToTheResolvedAddress) {
  IP4_INTERFACE* Interface = NewInterface(kStation, kMask24);
  ASSERT_NE(Interface, nullptr);
  Completion Done[2];
  for (Completion& Each : Done) ASSERT_EQ(Send(Interface, kPeer, Each), EFI_SUCCESS);
  // The answer goes to this station's MAC and maps kPeer to kPeerMac, which resolves the pending
  // request and releases both queued frames.
  Arrive(EthernetFrame(FakeVirtioNet::kMac, kPeerMac, kArpType, ArpReply(kPeerMac, kPeer)));
  std::vector<std::vector<UINT8>> Arp, Other;
  TakeSent(Arp, Other);
  ASSERT_EQ(Other.size(), 2U);
  for (const std::vector<UINT8>& Frame : Other) {
    EXPECT_EQ(std::memcmp(Frame.data(), kPeerMac, 6), 0);
    EXPECT_EQ(Frame[12], 0x08);
    EXPECT_EQ(Frame[13], 0x00);
  }
  // The device took the frames in TakeSent. The drivers need a little time to notice that and
  // report the completions.
  AdvanceTime(std::chrono::milliseconds(20));
  for (const Completion& Each : Done) EXPECT_EQ(Each.Status, EFI_SUCCESS);
  // Now cached: the next frame goes at once.
  Completion Next;
  ASSERT_EQ(Send(Interface, kPeer, Next), EFI_SUCCESS);
  TakeSent(Arp, Other);
  // Two frames from before plus this one, since TakeSent adds to Other. No further answer arrived,
  // so the address came from the ARP cache.
  EXPECT_EQ(Other.size(), 3U);
}

TEST_F(Ip4IfTest, BroadcastAndMulticastNeedNoArpAndAnInterfaceWithoutAddressMapsNothing) {
  IP4_INTERFACE* Interface = NewInterface(kStation, kMask24);
  ASSERT_NE(Interface, nullptr);
  Completion Broadcast, Multicast;
  ASSERT_EQ(Send(Interface, kIp4AllOnes, Broadcast), EFI_SUCCESS);
  ASSERT_EQ(Send(Interface, 0xEF010203, Multicast), EFI_SUCCESS);
  std::vector<std::vector<UINT8>> Arp, Other;
  TakeSent(Arp, Other);
  EXPECT_TRUE(Arp.empty());
  ASSERT_EQ(Other.size(), 2U);
  EXPECT_EQ(std::memcmp(Other[0].data(), kBroadcastMac, 6), 0);
  const UINT8 GroupMac[6] = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
  EXPECT_EQ(std::memcmp(Other[1].data(), GroupMac, 6), 0);

  IP4_INTERFACE* Unnumbered = NewInterface(0, 0);
  ASSERT_NE(Unnumbered, nullptr);
  EXPECT_EQ(Unnumbered->ArpChild, nullptr);
  Completion Unicast;
  // Without an ARP child a unicast next hop cannot be resolved. The error is returned at once and
  // the callback is not run, so the packet is released by Send.
  EXPECT_EQ(Send(Unnumbered, kPeer, Unicast), EFI_NO_MAPPING);
  EXPECT_EQ(Unicast.Calls, 0);
}

TEST_F(Ip4IfTest, CancellingTheLastQueuedFrameCancelsTheRequest) {
  IP4_INTERFACE* Interface = NewInterface(kStation, kMask24);
  ASSERT_NE(Interface, nullptr);
  Completion First, Second;
  // Made here and not by Send, because the packet pointer is what tells Ip4InterfaceCancelPacket
  // which frame to drop.
  NET_BUF* FirstPacket = NewPacket();
  NET_BUF* SecondPacket = NewPacket();
  ASSERT_EQ(Send(Interface, kPeer, First, nullptr, FirstPacket), EFI_SUCCESS);
  ASSERT_EQ(Send(Interface, kPeer, Second, nullptr, SecondPacket), EFI_SUCCESS);
  // The callback runs inside this call and releases the packet, so FirstPacket must not be used
  // afterwards. The queue stays, because the second frame still waits for the same address.
  Ip4InterfaceCancelPacket(Interface, FirstPacket, EFI_ABORTED);
  EXPECT_EQ(First.Status, EFI_ABORTED);
  EXPECT_EQ(Second.Calls, 0);
  EXPECT_FALSE(IsListEmpty(&Interface->ArpQues));
  Ip4InterfaceCancelPacket(Interface, SecondPacket, EFI_ABORTED);
  EXPECT_EQ(Second.Status, EFI_ABORTED);
  EXPECT_TRUE(IsListEmpty(&Interface->ArpQues));
  std::vector<std::vector<UINT8>> Arp, Other;
  TakeSent(Arp, Other);
  // Drops the request that went out before the cancellation, leaving only what the next five
  // seconds might add.
  Arp.clear();
  AdvanceTime(std::chrono::seconds(5));
  TakeSent(Arp, Other);
  EXPECT_TRUE(Arp.empty());  // No retries of a cancelled request.
}

TEST_F(Ip4IfTest, OnAHostMaskAFailedDestinationFallsBackToTheRoutesGateway) {
  IP4_INTERFACE* Interface = NewInterface(kStation, kIp4AllOnes);
  ASSERT_NE(Interface, nullptr);
  ASSERT_EQ(Ip4RouteAdd(mService.DefaultRouteTable, 0, 0, kPeer), EFI_SUCCESS);
  // Under a host mask the look-up gives the destination itself as next hop, although the only
  // route added leads through kPeer. The gateway comes into play once ARP for the destination has
  // failed.
  IP4_ROUTE_CACHE_ITEM* Item =
      Ip4RouteLookup(mService.DefaultRouteTable, kOther, kStation, kIp4AllOnes, true);
  ASSERT_NE(Item, nullptr);
  EXPECT_EQ(Item->NextHop, kOther);
  Completion Done;
  ASSERT_EQ(Send(Interface, Item->NextHop, Done), EFI_SUCCESS);
  // Covers two rounds of ARP: first for kOther, then, after that fails, for kPeer. The first and
  // last requests on the wire show the order.
  AdvanceTime(std::chrono::seconds(10));
  std::vector<std::vector<UINT8>> Arp, Other;
  TakeSent(Arp, Other);
  ASSERT_FALSE(Arp.empty());
  EXPECT_EQ(ArpTarget(Arp.front()), kOther);
  EXPECT_EQ(ArpTarget(Arp.back()), kPeer);
  // The fallback also rewrites the cached route, so later frames that use this item go to the
  // gateway directly.
  EXPECT_EQ(Item->NextHop, kPeer);
  EXPECT_EQ(Done.Status, EFI_NO_MAPPING);  // The gateway did not answer either.
  Ip4RouteCacheItemRelease(Item);
}

TEST_F(Ip4IfTest, ReleasingASharedInterfaceCancelsOnlyTheReleasingInstancesFrames) {
  IP4_INTERFACE* Interface = NewInterface(kStation, kMask24);
  ASSERT_NE(Interface, nullptr);
  // Stands for a second instance sharing the interface, so that the first release below leaves it
  // alive.
  ++Interface->RefCnt;
  IP4_INSTANCE First{}, Second{};
  Completion OfFirst, OfSecond, Own;
  ASSERT_EQ(Send(Interface, kPeer, OfFirst, &First), EFI_SUCCESS);
  ASSERT_EQ(Send(Interface, kPeer, OfSecond, &Second), EFI_SUCCESS);
  // Sent without an instance, so releasing one of several sharers must not cancel it.
  ASSERT_EQ(Send(Interface, kPeer, Own), EFI_SUCCESS);
  ASSERT_EQ(Ip4InterfaceRelease(Interface, &First), EFI_SUCCESS);
  EXPECT_EQ(OfFirst.Status, EFI_ABORTED);
  EXPECT_EQ(OfSecond.Calls, 0);
  EXPECT_EQ(Own.Calls, 0);
  // The next release drops the last reference. Had the interface stayed in the list, TearDown
  // would release it again.
  mInterfaces.clear();
  // With no sharer left, all remaining frames are aborted, including the one that belongs to no
  // instance.
  ASSERT_EQ(Ip4InterfaceRelease(Interface, &Second), EFI_SUCCESS);
  EXPECT_EQ(OfSecond.Status, EFI_ABORTED);
  EXPECT_EQ(Own.Status, EFI_ABORTED);
}

struct Received {
  int Calls = 0;
  EFI_STATUS Status = EFI_NOT_READY;
  UINT32 Flags = 0;
  std::vector<UINT8> Bytes;
};

void OnReceived(IP4_INSTANCE*, NET_BUF* Packet, EFI_STATUS IoStatus, UINT32 Flags, void* Context) {
  auto* Got = static_cast<Received*>(Context);
  ++Got->Calls;
  Got->Status = IoStatus;
  Got->Flags = Flags;
  // An aborted receive brings no packet. Status and Flags are recorded, while Bytes keeps what an
  // earlier frame left there.
  if (Packet == nullptr) return;
  Got->Bytes.resize(Packet->TotalSize);
  NetBufCopyBytes(Packet, 0, Packet->TotalSize, Got->Bytes.data());
  NetBufRelease(Packet);
}

TEST_F(Ip4IfTest, TheReceiveDeliversOneFrameWithItsFlagsAndStopsWithAnAbort) {
  IP4_INTERFACE* Interface = NewInterface(kStation, kMask24);
  ASSERT_NE(Interface, nullptr);
  Received Got;
  ASSERT_EQ(Ip4InterfaceReceive(Interface, OnReceived, &Got), EFI_SUCCESS);
  // One receive can be pending at a time; a second request is refused until the first has
  // completed.
  EXPECT_EQ(Ip4InterfaceReceive(Interface, OnReceived, &Got), EFI_ALREADY_STARTED);
  // 64 bytes exceed the 46-byte Ethernet minimum, so there is no padding and the delivered bytes
  // can be compared with the payload exactly.
  const std::vector<UINT8> Payload(64, 0xA5);
  Arrive(EthernetFrame(kBroadcastMac, kPeerMac, kIp4EtherType, Payload));
  ASSERT_EQ(Got.Calls, 1);
  EXPECT_EQ(Got.Status, EFI_SUCCESS);
  EXPECT_EQ(Got.Flags, kIp4LinkBroadcast);
  EXPECT_EQ(Got.Bytes, Payload);
  // A receive covers a single frame. Once it is delivered nothing is pending, and the next one has
  // to be requested anew.
  EXPECT_EQ(Interface->PendingReceive, nullptr);
  ASSERT_EQ(Ip4InterfaceReceive(Interface, OnReceived, &Got), EFI_SUCCESS);
  // Completes the pending receive before returning, which accounts for the second call. Nothing
  // then refers to the local Got when the test ends.
  Ip4InterfaceStopReceive(Interface);
  EXPECT_EQ(Got.Calls, 2);
  EXPECT_EQ(Got.Status, EFI_ABORTED);
}

}  // namespace
