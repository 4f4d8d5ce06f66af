// The driver on a scripted virtio network function, found by the PCI bus driver.
#include <cstring>

#include <Guid/EventGroup.h>
#include <Host/DxeTest.h>
#include <Host/FakeVirtioNet.h>
#include <Library/DevicePathLib.h>

namespace {

// Exercises the network driver through the simple network protocol that the fake device hands out
// in SetUp. Up brings the interface from stopped to initialized, which the traffic tests need
// first. For reception a test queues frames in Incoming, and Serve moves them into the ring for
// Receive to find; for sending it calls Transmit, looks at Sent and collects the buffer with
// GetStatus. Other tests follow the interface's states, its notifications and what is left after a
// disconnect.
constexpr UINT8 kPeer[6] = {0x52, 0x55, 0x0A, 0x00, 0x02, 0x02};
constexpr UINT8 kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr UINT8 kGroup[6] = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
constexpr UINT16 kIpv4 = 0x0800;

class VirtioNetTest : public DxeTest {
 protected:
  // A fatal failure here keeps the test body from running, so tests can use mSnp without checking
  // it.
  void SetUp() override {
    mSnp = mDevice.Connect();
    ASSERT_NE(mSnp, nullptr);
  }

  // The order matters, as Initialize fails with EFI_NOT_STARTED before Start. A failed assertion
  // leaves only this helper, not the test that called it.
  void Up() {
    ASSERT_EQ(mSnp->Start(mSnp), EFI_SUCCESS);
    ASSERT_EQ(mSnp->Initialize(mSnp, 0, 0), EFI_SUCCESS);
  }

  // The frame Receive gives, or an empty one with its status.
  // The device first moves what has come into the ring, as it does on its own.
  std::pair<EFI_STATUS, std::vector<UINT8>> ReceiveOne(UINTN Size = 1600) {
    mDevice.Serve();
    std::vector<UINT8> Buffer(Size);
    UINTN Length = Buffer.size();
    const EFI_STATUS Status =
        mSnp->Receive(mSnp, nullptr, &Length, Buffer.data(), nullptr, nullptr, nullptr);
    // On failure Length may hold the size that was needed rather than bytes received, so the
    // buffer is emptied instead.
    Buffer.resize(Status == EFI_SUCCESS ? Length : 0);
    return {Status, Buffer};
  }

  FakeVirtioNet mDevice;
  EFI_SIMPLE_NETWORK_PROTOCOL* mSnp = nullptr;
};

TEST_F(VirtioNetTest, TheInterfaceEndsInItsMacAddress) {
  const EFI_SIMPLE_NETWORK_MODE& Mode = *mSnp->Mode;
  EXPECT_EQ(Mode.State, EfiSimpleNetworkStopped);
  EXPECT_EQ(Mode.HwAddressSize, 6U);
  EXPECT_EQ(std::memcmp(Mode.CurrentAddress.Addr, FakeVirtioNet::kMac, 6), 0);
  EXPECT_TRUE(Mode.MediaPresentSupported);

  EFI_HANDLE Handle = nullptr;
  // There is room for a single handle, so the lookup succeeds only if exactly one handle carries
  // the protocol.
  UINTN Size = sizeof Handle;
  ASSERT_EQ(
      gBS->LocateHandle(ByProtocol, &EFI_SIMPLE_NETWORK_PROTOCOL::kGuid, nullptr, &Size, &Handle),
      EFI_SUCCESS);
  const EFI_DEVICE_PATH_PROTOCOL* Path = GetHandleDevicePath(Handle);
  ASSERT_NE(Path, nullptr);
  const EFI_DEVICE_PATH_PROTOCOL* Last = Path;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = Path; !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    // When the loop stops at the end node, Last is the node just before it.
    Last = Node;
  }
  ASSERT_EQ(DevicePathSubType(Last), MSG_MAC_ADDR_DP);
  const auto* const Mac = reinterpret_cast<const MAC_ADDR_DEVICE_PATH*>(Last);
  EXPECT_EQ(std::memcmp(Mac->MacAddress.Addr, FakeVirtioNet::kMac, 6), 0);
  EXPECT_EQ(Mac->IfType, NET_IFTYPE_ETHERNET);
}

TEST_F(VirtioNetTest, FramesGoOutWithTheirHeaderAndComeBackThroughGetStatus) {
  Up();
  UINT8 Frame[60] = {};
  const EFI_MAC_ADDRESS Destination{{0x52, 0x55, 0x0A, 0x00, 0x02, 0x02}};
  const UINT16 Type = kIpv4;
  // A header size of 14 asks the driver to write the Ethernet header into the frame. With no
  // source given it uses the interface's own address, as Expected shows; the other 46 of the 60
  // bytes are payload.
  ASSERT_EQ(mSnp->Transmit(mSnp, 14, sizeof Frame, Frame, nullptr, &Destination, &Type),
            EFI_SUCCESS);
  ASSERT_EQ(mDevice.Sent.size(), 1U);
  const std::vector<UINT8> Expected =
      EthernetFrame(kPeer, FakeVirtioNet::kMac, kIpv4, std::vector<UINT8>(46));
  EXPECT_EQ(mDevice.Sent[0], Expected);
  void* Done = nullptr;
  UINT32 Interrupts = 0;
  ASSERT_EQ(mSnp->GetStatus(mSnp, &Interrupts, &Done), EFI_SUCCESS);
  // GetStatus hands back the caller's own pointer, which is the sign that the buffer may be used
  // again. The next call has none left and gives null.
  EXPECT_EQ(Done, Frame);
  ASSERT_EQ(mSnp->GetStatus(mSnp, nullptr, &Done), EFI_SUCCESS);
  EXPECT_EQ(Done, nullptr);

  // Buffers not yet handed back hold their slots.
  for (UINTN Index = 0; Index < 16; ++Index) {
    EXPECT_EQ(mSnp->Transmit(mSnp, 0, sizeof Frame, Frame, nullptr, nullptr, nullptr), EFI_SUCCESS);
  }
  // Sixteen frames were sent without a GetStatus call, so the seventeenth finds no slot.
  EXPECT_EQ(mSnp->Transmit(mSnp, 0, sizeof Frame, Frame, nullptr, nullptr, nullptr), EFI_NOT_READY);
  // The slots are still full here, so these three results also show that arguments are checked
  // before space. A header size without a destination is invalid.
  EXPECT_EQ(mSnp->Transmit(mSnp, 14, sizeof Frame, Frame, nullptr, nullptr, &Type),
            EFI_INVALID_PARAMETER);
  // The longest frame is 14 bytes of header and 1500 of payload, 1514 in all, so this is one too
  // many. The 13 bytes below cannot even hold the header.
  EXPECT_EQ(mSnp->Transmit(mSnp, 0, 1515, Frame, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mSnp->Transmit(mSnp, 0, 13, Frame, nullptr, nullptr, nullptr), EFI_BUFFER_TOO_SMALL);
}

TEST_F(VirtioNetTest, ReceiveFiltersChooseTheFrames) {
  Up();
  const EFI_MAC_ADDRESS Group{{0x01, 0x00, 0x5E, 0x01, 0x02, 0x03}};
  ASSERT_EQ(mSnp->ReceiveFilters(mSnp,
                                 EFI_SIMPLE_NETWORK_RECEIVE_UNICAST |
                                     EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST |
                                     EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST,
                                 0, false, 1, &Group),
            EFI_SUCCESS);
  const UINT8 Other[6] = {0x52, 0x54, 0x00, 0x99, 0x99, 0x99};
  const UINT8 OtherGroup[6] = {0x01, 0x00, 0x5E, 0x07, 0x07, 0x07};
  for (const UINT8* Destination : {Other, FakeVirtioNet::kMac, OtherGroup, kGroup, kBroadcast}) {
    UINT8 Copy[6];
    std::memcpy(Copy, Destination, 6);
    // The payload is the last byte of the destination, which lets the test tell from one byte
    // which frame got through.
    mDevice.Incoming.push_back(EthernetFrame(Copy, kPeer, kIpv4, {Copy[5]}));
  }
  mDevice.Serve();
  std::vector<UINT8> Seen;
  // The loop ends at the first call without a frame. The first frame queued is one to be filtered
  // out, so Receive must pass over it and return the next match within the same call.
  for (auto Result = ReceiveOne(); Result.first == EFI_SUCCESS; Result = ReceiveOne()) {
    Seen.push_back(Result.second[14]);
  }
  // These are the interface's own address, the joined group and broadcast; 0x99 and 0x07 were
  // dropped.
  EXPECT_EQ(Seen, (std::vector<UINT8>{0x56, 0x03, 0xFF}));
}

TEST_F(VirtioNetTest, AFrameLargerThanTheBufferStaysForTheNextCall) {
  Up();
  mSnp->ReceiveFilters(mSnp, EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS, 0, false, 0, nullptr);
  mDevice.Incoming.push_back(EthernetFrame(kBroadcast, kPeer, kIpv4, std::vector<UINT8>(100, 7)));
  mDevice.Serve();
  std::vector<UINT8> Small(20);
  UINTN Length = Small.size();
  EXPECT_EQ(mSnp->Receive(mSnp, nullptr, &Length, Small.data(), nullptr, nullptr, nullptr),
            EFI_BUFFER_TOO_SMALL);
  // The needed size comes back through Length: 14 bytes of header and 100 of payload. The next
  // call uses it for its buffer and must get the same frame.
  EXPECT_EQ(Length, 114U);
  EFI_MAC_ADDRESS Source{}, Destination{};
  UINT16 Type = 0;
  UINTN Header = 0;
  std::vector<UINT8> Buffer(Length);
  ASSERT_EQ(mSnp->Receive(mSnp, &Header, &Length, Buffer.data(), &Source, &Destination, &Type),
            EFI_SUCCESS);
  EXPECT_EQ(Header, 14U);
  EXPECT_EQ(Type, kIpv4);
  EXPECT_EQ(std::memcmp(Source.Addr, kPeer, 6), 0);
  EXPECT_EQ(Buffer[113], 7);
}

TEST_F(VirtioNetTest, ManyFramesPassTheRingInOrder) {
  Up();
  mSnp->ReceiveFilters(mSnp, EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST, 0, false, 0, nullptr);
  for (UINT8 Index = 0; Index < 100; ++Index) {
    mDevice.Incoming.push_back(EthernetFrame(kBroadcast, kPeer, kIpv4, {Index}));
  }
  std::vector<UINT8> Seen;
  // The limit on tries makes a ring that stops moving fail the count below instead of hanging the
  // test. A try without a frame is allowed.
  for (int Tries = 0; Tries < 200 && Seen.size() < 100; ++Tries) {
    if (auto Result = ReceiveOne(); Result.first == EFI_SUCCESS) Seen.push_back(Result.second[14]);
  }
  ASSERT_EQ(Seen.size(), 100U);
  for (UINT8 Index = 0; Index < 100; ++Index) EXPECT_EQ(Seen[Index], Index);
}

// A device that is taking buffers says it needs no notification, and is spared the port writes;
// one that asks is told of every buffer given back and every frame to send.
TEST_F(VirtioNetTest, TheDeviceIsNotifiedOnlyWhenItAsks) {
  Up();
  mSnp->ReceiveFilters(mSnp, EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST, 0, false, 0, nullptr);
  for (const bool Asks : {false, true}) {
    SCOPED_TRACE(Asks ? "asks" : "needs none");
    mDevice.WantsNotifications = Asks;
    for (UINT8 Index = 0; Index < 3; ++Index) {
      mDevice.Incoming.push_back(EthernetFrame(kBroadcast, kPeer, kIpv4, {Index}));
    }
    mDevice.Serve();
    // Counted after the frames are in the ring, so only what the driver does from here on is
    // measured.
    const UINTN Before = mDevice.Notifications;
    for (UINT8 Index = 0; Index < 3; ++Index) EXPECT_EQ(ReceiveOne().first, EFI_SUCCESS);
    EXPECT_EQ(ReceiveOne().first, EFI_NOT_READY);
    std::vector<UINT8> Frame = EthernetFrame(kPeer, kBroadcast, kIpv4, std::vector<UINT8>(46));
    ASSERT_EQ(mSnp->Transmit(mSnp, 0, Frame.size(), Frame.data(), nullptr, nullptr, nullptr),
              EFI_SUCCESS);
    // Three received buffers given back and one frame sent make four. The empty Receive gives
    // nothing back and adds none.
    EXPECT_EQ(mDevice.Notifications - Before, Asks ? 4U : 0U);
    // Without a notification the device has not looked at the frame yet, so it is served by hand
    // before GetStatus asks for the buffer.
    mDevice.Serve();
    void* Done = nullptr;
    EXPECT_EQ(mSnp->GetStatus(mSnp, nullptr, &Done), EFI_SUCCESS);
    EXPECT_EQ(Done, Frame.data());
  }
}

TEST_F(VirtioNetTest, TheStatesFollowTheCallsAndAShutdownInterfaceCanStartAgain) {
  UINT32 Interrupts = 0;
  EXPECT_EQ(mSnp->GetStatus(mSnp, &Interrupts, nullptr), EFI_NOT_STARTED);
  EXPECT_EQ(mSnp->Initialize(mSnp, 0, 0), EFI_NOT_STARTED);
  Up();
  EXPECT_EQ(mSnp->Start(mSnp), EFI_ALREADY_STARTED);
  mDevice.LinkUp = false;
  // GetStatus refreshes MediaPresent, even when the caller wants no transmit buffer back.
  EXPECT_EQ(mSnp->GetStatus(mSnp, &Interrupts, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(mSnp->Mode->MediaPresent);

  // As a link probe does it, with a client of the interface still there.
  EXPECT_EQ(mSnp->Shutdown(mSnp), EFI_SUCCESS);
  EXPECT_EQ(mDevice.Status, 0);
  // After Shutdown the interface is started but not initialized, hence a different error from the
  // EFI_NOT_STARTED at the top.
  EXPECT_EQ(mSnp->GetStatus(mSnp, &Interrupts, nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ(mSnp->Stop(mSnp), EFI_SUCCESS);
  EXPECT_EQ(mSnp->Stop(mSnp), EFI_NOT_STARTED);
  mDevice.LinkUp = true;
  Up();
  // No GetStatus call came in between, so bringing the interface up must itself read the link
  // state again.
  EXPECT_TRUE(mSnp->Mode->MediaPresent);
  mSnp->ReceiveFilters(mSnp, EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST, 0, false, 0, nullptr);
  mDevice.Incoming.push_back(EthernetFrame(kBroadcast, kPeer, kIpv4, {1}));
  // A frame arriving now shows that the driver and the reset device agree on the ring positions
  // again.
  EXPECT_EQ(ReceiveOne().first, EFI_SUCCESS);
}

TEST_F(VirtioNetTest, TheDeviceForgetsItsRingsAtDisconnectAndAtTheEndOfBootServices) {
  Up();
  SignalGroup(kEventExitBootServicesGuid);
  EXPECT_EQ(mDevice.Status, 0);
  // The device was already reset by the event, and disconnecting must still succeed. It removes
  // the protocol, so mSnp must not be used afterwards.
  EXPECT_EQ(gBS->DisconnectController(mDevice.Bridge(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(mDevice.Status, 0);
  EXPECT_EQ(LocateProtocolOrNull<EFI_SIMPLE_NETWORK_PROTOCOL>(), nullptr);
}

TEST_F(VirtioNetTest, MulticastAddressesMapToMacAddresses) {
  EFI_IP_ADDRESS Address{};
  // Only the low 23 bits of the address are kept: 129 is 0x81 and loses its top bit to become
  // 0x01, giving 01:00:5E:01:02:03.
  Address.v4 = {{239, 129, 2, 3}};
  EFI_MAC_ADDRESS Mac{};
  EXPECT_EQ(mSnp->MCastIpToMac(mSnp, false, &Address, &Mac), EFI_NOT_STARTED);
  Up();
  ASSERT_EQ(mSnp->MCastIpToMac(mSnp, false, &Address, &Mac), EFI_SUCCESS);
  const UINT8 Expected[6] = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
  EXPECT_EQ(std::memcmp(Mac.Addr, Expected, 6), 0);
  // An address outside 224 to 239 in its first byte is not multicast and has no such mapping.
  Address.v4 = {{10, 0, 2, 15}};
  EXPECT_EQ(mSnp->MCastIpToMac(mSnp, false, &Address, &Mac), EFI_INVALID_PARAMETER);
}

}  // namespace
