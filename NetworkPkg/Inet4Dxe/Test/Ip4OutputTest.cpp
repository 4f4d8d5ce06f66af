// Output: the next hop, fragments and their headers, and failures part-way.
#include <Host/DxeTest.h>

#include "../Ip4Output.h"
#include "Ip4Rig.h"

namespace {

// Sends packets through Ip4Output and checks the frames that reach the rig's interface, decoded
// from their wire bytes by ReadWire. Send builds the packet and header, and the rig stores a copy
// of each frame in Sent in the order of sending, which for a fragmented datagram is last fragment
// first. By default the frames complete at once; a test that looks at cancelling turns this off,
// so that frames wait in Pending. TearDown destroys the rig before it checks for allocations left
// over.
class Ip4OutputTest : public DxeTest {
 protected:
  void TearDown() override {
    mRig.reset();
    EXPECT_EQ(Memory.LiveCount(), 0u);
  }

  // A packet the way the driver makes one: 60 bytes of head room, then the data.
  static NET_BUF* Packet(const Bytes& Data) {
    NET_BUF* Nbuf = NetBufCreate(static_cast<UINT32>(kIp4HeadRoom + Data.size()));
    NetBufReserveHeadRoom(Nbuf, kIp4HeadRoom);
    // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
    if (!Data.empty()) {
      std::memcpy(NetBufGrow(Nbuf, static_cast<UINT32>(Data.size()), false), Data.data(),
                  Data.size());
    }
    return Nbuf;
  }

  // Version, header length and identification stay 0, since Ip4Output fills them in for ordinary
  // datagrams. The raw-data test has to set them itself.
  static IP4_HEADER Head(UINT32 Destination, UINT16 Fragment = 0) {
    IP4_HEADER Head{};
    Head.TimeToLive = 64;
    Head.Protocol = 17;
    Head.Fragment = Fragment;
    Head.Destination = Destination;
    return Head;
  }

  // Sends Data as the driver's own datagram; the packet is released on failure as callers do.
  EFI_STATUS Send(const Bytes& Data, UINT32 Destination, Bytes Options = {}, UINT32 Gateway = 0,
                  IP4_INSTANCE* Instance = nullptr) {
    IP4_HEADER Header = Head(Destination);
    // With an instance the source is given here; without one it stays 0 and the driver takes the
    // address of the interface.
    if (Instance != nullptr) Header.Source = kRigAddress;
    NET_BUF* Nbuf = Packet(Data);
    const EFI_STATUS Status =
        Ip4Output(&mRig->Service, Instance, Nbuf, &Header, Options.data(),
                  static_cast<UINT32>(Options.size()), Gateway, Ip4SystemPacketDone, nullptr);
    if (EFI_ERROR(Status)) NetBufRelease(Nbuf);
    return Status;
  }

  std::optional<Ip4Rig> mRig{std::in_place};
};

TEST_F(Ip4OutputTest, ThreeFragmentsLastFirstWithCopiedOptionsOnly) {
  // Router alert (0x94) is copied into every fragment; a timestamp-like 0x44 only into the first.
  const Bytes Options = {0x94, 0x04, 0x00, 0x00, 0x44, 0x04, 0x05, 0x00};
  // 3000 bytes split into 1472 + 1472 + 56.
  const Bytes Data = Pattern(3000);
  ASSERT_EQ(Send(Data, kRigPeer, Options), EFI_SUCCESS);
  ASSERT_EQ(mRig->Sent.size(), 3u);

  struct Expected {
    UINT16 Offset;
    UINT32 Length;
    bool More;
    UINT8 HeaderLength;
  };
  // The header length is 28 for every fragment, so each carries (1500 - 28) & ~7 = 1472 bytes.
  const Expected Frames[] = {{2944, 56, false, 24}, {1472, 1472, true, 24}, {0, 1472, true, 28}};
  // Each fragment's data is copied to its own offset, so the final comparison holds only if the
  // pieces cover all 3000 bytes with the right content, in whatever order they were sent.
  Bytes Joined(Data.size());
  for (UINTN Index = 0; Index < 3; ++Index) {
    const WireHeader Wire = ReadWire(mRig->Sent[Index].Wire);
    SCOPED_TRACE(Index);
    EXPECT_TRUE(Wire.ChecksumGood);
    // The field holds offsets divided by 8: 2944 is stored as 368 and 1472 as 184.
    EXPECT_EQ(Wire.Fragment & 0x1FFF, Frames[Index].Offset / 8);
    EXPECT_EQ((Wire.Fragment & 0x2000) != 0, Frames[Index].More);
    EXPECT_EQ(Wire.Fragment & 0x4000, 0);
    EXPECT_EQ(Wire.Data.size(), Frames[Index].Length);
    EXPECT_EQ(Wire.HeaderLength, Frames[Index].HeaderLength);
    EXPECT_EQ(Wire.TotalLength, Wire.HeaderLength + Frames[Index].Length);
    // The fragments must share one identification, or the receiver could not put them together.
    EXPECT_EQ(Wire.Identification, ReadWire(mRig->Sent[0].Wire).Identification);
    EXPECT_EQ(Wire.Source, kRigAddress);
    EXPECT_EQ(mRig->Sent[Index].NextHop, kRigPeer);
    std::copy(Wire.Data.begin(), Wire.Data.end(), Joined.begin() + Frames[Index].Offset);
  }
  // Index 2 is the fragment at offset 0, sent last. It alone has all 8 option bytes; the others
  // have just the 4 of the router alert, hence headers of 28 and 24 bytes.
  EXPECT_EQ(ReadWire(mRig->Sent[2].Wire).Options, Options);
  EXPECT_EQ(ReadWire(mRig->Sent[0].Wire).Options, (Bytes{0x94, 0x04, 0x00, 0x00}));
  EXPECT_EQ(Joined, Data);
}

TEST_F(Ip4OutputTest, WholeUpToTheMtuAndOneIdentificationEach) {
  ASSERT_EQ(Send(Pattern(kRigMtuPayload), kRigPeer), EFI_SUCCESS);
  ASSERT_EQ(mRig->Sent.size(), 1u);
  ASSERT_EQ(Send(Pattern(kRigMtuPayload + 1), kRigPeer), EFI_SUCCESS);
  ASSERT_EQ(mRig->Sent.size(), 3u);
  // 1480 data bytes then 1 byte, at offset 1480.
  EXPECT_EQ(ReadWire(mRig->Sent[1].Wire).Data.size(), 1u);
  EXPECT_EQ(ReadWire(mRig->Sent[1].Wire).Fragment, 1480 / 8);
  EXPECT_EQ(ReadWire(mRig->Sent[2].Wire).Data.size(), 1480u);
  // The counter mIp4Id is global and is not reset between rigs, so the test compares with the
  // first value seen and not with a fixed one. It advances per datagram, not per fragment.
  const UINT16 First = ReadWire(mRig->Sent[0].Wire).Identification;
  EXPECT_EQ(ReadWire(mRig->Sent[1].Wire).Identification, First + 1);
  EXPECT_EQ(ReadWire(mRig->Sent[2].Wire).Identification, First + 1);
}

TEST_F(Ip4OutputTest, NextHops) {
  IP4_INSTANCE* Instance = mRig->AddInstance();
  ASSERT_EQ(Ip4RouteAdd(Instance->RouteTable, Ip(192, 168, 9, 0), kRigMask, Ip(10, 0, 2, 9)),
            EFI_SUCCESS);
  struct Case {
    UINT32 Destination;
    UINT32 Gateway;
    bool Instance;
    EFI_STATUS Status;
    UINT32 NextHop;
  };
  const Case Cases[] = {
      {0xFFFFFFFF, Ip(10, 0, 2, 1), false, EFI_SUCCESS, 0xFFFFFFFF},
      {Ip(10, 0, 2, 255), Ip(10, 0, 2, 1), false, EFI_SUCCESS, 0xFFFFFFFF},  // Subnet broadcast.
      {Ip(239, 1, 2, 3), Ip(10, 0, 2, 1), false, EFI_SUCCESS, Ip(239, 1, 2, 3)},
      {Ip(10, 0, 2, 7), 0, false, EFI_SUCCESS, Ip(10, 0, 2, 7)},  // On the link.
      {Ip(8, 8, 8, 8), Ip(10, 0, 2, 1), false, EFI_SUCCESS, Ip(10, 0, 2, 1)},
      {Ip(8, 8, 8, 8), 0, false, EFI_NOT_FOUND, 0},
      {Ip(192, 168, 9, 4), 0, true, EFI_SUCCESS, Ip(10, 0, 2, 9)},  // The instance's own route.
      {Ip(192, 168, 9, 4), 0, false, EFI_NOT_FOUND, 0},
  };
  for (const Case& Test : Cases) {
    SCOPED_TRACE(Test.Destination);
    // Cleared so that Sent[0] belongs to this case.
    mRig->Sent.clear();
    EXPECT_EQ(
        Send(Pattern(10), Test.Destination, {}, Test.Gateway, Test.Instance ? Instance : nullptr),
        Test.Status);
    if (Test.Status == EFI_SUCCESS) {
      ASSERT_EQ(mRig->Sent.size(), 1u);
      EXPECT_EQ(mRig->Sent[0].NextHop, Test.NextHop);
    }
  }
}

TEST_F(Ip4OutputTest, ShortOptionsArePaddedWithZero) {
  // Three option bytes are filled up to four, because the header length counts in units of 4
  // bytes.
  ASSERT_EQ(Send(Pattern(8), kRigPeer, {0x82, 0x03, 0x11}), EFI_SUCCESS);
  EXPECT_EQ(ReadWire(mRig->Sent[0].Wire).Options, (Bytes{0x82, 0x03, 0x11, 0x00}));
}

TEST_F(Ip4OutputTest, SourceAndInterfaceOfTheDriversOwnPackets) {
  ASSERT_EQ(Send(Pattern(4), kRigPeer), EFI_SUCCESS);
  EXPECT_EQ(ReadWire(mRig->Sent[0].Wire).Source, kRigAddress);
  mRig->Interface.Configured = false;
  EXPECT_EQ(Send(Pattern(4), kRigPeer), EFI_NO_MAPPING);
}

TEST_F(Ip4OutputTest, AFailedFragmentCancelsTheOnesSentAndIsReturned) {
  mRig->CompleteAtOnce = false;
  // The first fragment is accepted and the second send fails. 4000 bytes need three fragments
  // (1480 + 1480 + 1040), so the failure comes part-way.
  mRig->FailSendsAfter = 1;
  EXPECT_EQ(Send(Pattern(4000), kRigPeer), EFI_DEVICE_ERROR);
  ASSERT_EQ(mRig->Sent.size(), 1u);
  // The accepted fragment must be withdrawn and completed with the error of the failed one. Left
  // pending, it would outlive a datagram that was reported as not sent.
  EXPECT_TRUE(mRig->Pending.empty());
  ASSERT_EQ(mRig->Completions.size(), 1u);
  EXPECT_EQ(mRig->Completions[0].second, EFI_DEVICE_ERROR);
}

TEST_F(Ip4OutputTest, RawDataKeepsItsHeaderAndIsNeverFragmented) {
  IP4_INSTANCE* Instance = mRig->AddInstance();
  Instance->ConfigData.RawData = true;
  IP4_HEADER Header = Head(kRigPeer, kIp4HeadDontFragment);
  Header.Source = kRigAddress;
  // With RawData set the caller's header goes out as it stands, so length, version and
  // identification must be filled in beforehand.
  Header.HeaderLength = 5;
  Header.Version = 4;
  Header.Identification = 0x4242;
  NET_BUF* Nbuf = Packet(Pattern(100));
  ASSERT_EQ(Ip4Output(&mRig->Service, Instance, Nbuf, &Header, nullptr, 0, 0, Ip4SystemPacketDone,
                      nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(ReadWire(mRig->Sent[0].Wire).Identification, 0x4242);
  EXPECT_EQ(ReadWire(mRig->Sent[0].Wire).Fragment, kIp4HeadDontFragment);

  // One byte over the limit. An ordinary datagram of this size becomes two fragments; a raw one is
  // refused, and the packet remains the caller's to release.
  Nbuf = Packet(Pattern(kRigMtuPayload + 1));
  EXPECT_EQ(Ip4Output(&mRig->Service, Instance, Nbuf, &Header, nullptr, 0, 0, Ip4SystemPacketDone,
                      nullptr),
            EFI_BAD_BUFFER_SIZE);
  NetBufRelease(Nbuf);
  EXPECT_EQ(mRig->Sent.size(), 1u);
}

}  // namespace
