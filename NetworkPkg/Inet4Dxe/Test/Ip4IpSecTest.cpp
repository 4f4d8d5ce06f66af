// The IPsec hand-off, with a provider that is disabled, lets datagrams pass, replaces their data,
// takes off a tunnel header, or refuses.
#include <Host/DxeTest.h>
#include <Protocol/IpSec.h>

#include "../Ip4Output.h"
#include "Ip4Rig.h"

namespace {

// Runs datagrams in both directions past a fake IPsec provider and checks what the driver makes of
// its answer. A test picks a Mode and the bytes to hand back, then sends through Ip4Output or
// receives through the rig's Accept; the driver calls ProcessExt, which finds the fixture's
// provider through mIpSec. When bytes were handed back, the driver signals the recycle event once
// it is done with them, and CountRecycle counts that. The tests check both the data and the moment
// of that signal.
enum class Mode { Bypass, Replace, Tunnel, Refuse };

// ProcessExt hands out pointers into Data and Table, not copies. Both must therefore stay
// unchanged until the recycle event has been signalled; tests replace Data only before a call or
// after its recycle was counted.
struct FakeIpSec {
  EFI_IPSEC2_PROTOCOL Protocol{};
  Mode Behaviour = Mode::Bypass;
  Bytes Data;  // What Replace and Tunnel hand back.
  EFI_IPSEC_FRAGMENT_DATA Table{};
  EFI_EVENT Recycle = nullptr;
  UINTN Recycled = 0;
  std::vector<std::pair<EFI_IPSEC_TRAFFIC_DIR, UINT32>> Calls;  // Direction, destination as seen.
};
// Set in SetUp and cleared in TearDown, so ProcessExt may run only between the two.
FakeIpSec* mIpSec = nullptr;

void EFIAPI CountRecycle(EFI_EVENT, void* Context) { ++static_cast<FakeIpSec*>(Context)->Recycled; }

EFI_STATUS EFIAPI ProcessExt(EFI_IPSEC2_PROTOCOL*, EFI_HANDLE, UINT8 IpVersion, void* IpHead,
                             UINT8* LastHead, void**, UINT32*, EFI_IPSEC_FRAGMENT_DATA** Table,
                             UINT32* Count, EFI_IPSEC_TRAFFIC_DIR Direction, EFI_EVENT* Recycle) {
  EXPECT_EQ(IpVersion, 4);
  auto* Head = static_cast<UINT8*>(IpHead);
  // Byte 9 of an IPv4 header is the protocol number.
  EXPECT_EQ(LastHead, Head + 9);
  // Network order: the first octet of the destination comes first.
  mIpSec->Calls.emplace_back(Direction, UINT32{Head[16]} << 24 | UINT32{Head[17]} << 16 |
                                            UINT32{Head[18]} << 8 | Head[19]);
  switch (mIpSec->Behaviour) {
    case Mode::Bypass:
      return EFI_SUCCESS;
    case Mode::Refuse:
      return EFI_ACCESS_DENIED;
    case Mode::Tunnel:
      // The cleared 20-byte header is the only difference from Replace, so it is what tells the
      // driver that the data is a whole inner datagram and not a new payload for the old header.
      std::memset(Head, 0, 20);
      [[fallthrough]];
    case Mode::Replace:
      // The table is kept in the fixture and not on the stack, because the driver reads it after
      // this call has returned.
      mIpSec->Table = {static_cast<UINT32>(mIpSec->Data.size()), mIpSec->Data.data()};
      *Table = &mIpSec->Table;
      *Count = 1;
      *Recycle = mIpSec->Recycle;
      return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

class Ip4IpSecTest : public DxeTest {
 protected:
  void SetUp() override {
    // The rig already exists here, as members are built before SetUp. The globals set below are
    // cleared again by the rig's destructor.
    mIpSec = &mFake;
    mFake.Protocol.ProcessExt = ProcessExt;
    ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountRecycle, &mFake, &mFake.Recycle),
              EFI_SUCCESS);
    IpSecProtocol = &mFake.Protocol;
    IpSecInstalled = true;
  }
  void TearDown() override {
    // The rig goes first: its destructor completes frames still pending, which can signal the
    // recycle event, so the event must still be open.
    mRig.reset();
    gBS->CloseEvent(mFake.Recycle);
    EXPECT_EQ(Memory.LiveCount(), 0u);
    mIpSec = nullptr;
  }

  static NET_BUF* Packet(const Bytes& Data) {
    NET_BUF* Nbuf = NetBufCreate(static_cast<UINT32>(kIp4HeadRoom + Data.size()));
    NetBufReserveHeadRoom(Nbuf, kIp4HeadRoom);
    std::memcpy(NetBufGrow(Nbuf, static_cast<UINT32>(Data.size()), false), Data.data(),
                Data.size());
    return Nbuf;
  }

  // Sends without an instance and with the source left 0 for the driver to fill in. A failed
  // Ip4Output leaves the packet with the caller, so it is released here; after a success it must
  // not be touched.
  EFI_STATUS SendOwn(const Bytes& Data) {
    IP4_HEADER Head{};
    Head.TimeToLive = 64;
    Head.Protocol = 50;
    Head.Destination = kRigPeer;
    NET_BUF* Nbuf = Packet(Data);
    const EFI_STATUS Status = Ip4Output(&mRig->Service, nullptr, Nbuf, &Head, nullptr, 0, 0,
                                        Ip4SystemPacketDone, nullptr);
    if (EFI_ERROR(Status)) NetBufRelease(Nbuf);
    return Status;
  }

  FakeIpSec mFake;
  std::optional<Ip4Rig> mRig{std::in_place};
};

TEST_F(Ip4IpSecTest, DisabledOrBypassedDatagramsPassUnchanged) {
  mFake.Protocol.DisabledFlag = true;
  ASSERT_EQ(SendOwn(Pattern(40)), EFI_SUCCESS);
  EXPECT_TRUE(mFake.Calls.empty());
  // A disabled provider is not asked, and the packet size stays at 1480. The first send past an
  // enabled one lowers it by 54 to 1426, even though the datagram itself is left alone.
  EXPECT_EQ(mRig->Service.MaxPacketSize, kRigMtuPayload);

  mFake.Protocol.DisabledFlag = false;
  ASSERT_EQ(SendOwn(Pattern(40)), EFI_SUCCESS);
  EXPECT_EQ(mRig->Service.MaxPacketSize, kRigMtuPayload - 54);
  ASSERT_EQ(mFake.Calls.size(), 1u);
  EXPECT_EQ(mFake.Calls[0], std::pair(EfiIPsecOutBound, kRigPeer));
  // Sent still holds the frame of the disabled case, so the bypassed datagram is at index 1.
  ASSERT_EQ(mRig->Sent.size(), 2u);
  EXPECT_EQ(ReadWire(mRig->Sent[1].Wire).Data, Pattern(40));
  EXPECT_EQ(mFake.Recycled, 0u);

  mRig->Accept(MakeDatagram({}, Pattern(12)));
  ASSERT_EQ(mRig->Delivered.size(), 1u);
  EXPECT_EQ(mRig->Delivered[0].Data, Pattern(12));
  // ProcessExt decodes the address from network order, so this also shows that the driver hands
  // over a received header in that order.
  EXPECT_EQ(mFake.Calls.back(), std::pair(EfiIPsecInBound, kRigAddress));
}

TEST_F(Ip4IpSecTest, ReplacedDataIsSentAndGivenBackAfterwards) {
  mFake.Behaviour = Mode::Replace;
  mFake.Data = Pattern(64, 9);
  // Holding the frame back makes the time between sending and completion visible: the provider's
  // buffer must not be recycled while the frame is still in use.
  mRig->CompleteAtOnce = false;
  ASSERT_EQ(SendOwn(Pattern(40)), EFI_SUCCESS);
  ASSERT_EQ(mRig->Sent.size(), 1u);
  const WireHeader Wire = ReadWire(mRig->Sent[0].Wire);
  EXPECT_EQ(Wire.Data, mFake.Data);
  // The header has to be written after the replacement, since its total length is now 20 + 64 = 84
  // and no longer 60.
  EXPECT_TRUE(Wire.ChecksumGood);
  EXPECT_EQ(mFake.Recycled, 0u);
  mRig->CompleteAll();
  EXPECT_EQ(mFake.Recycled, 1u);
}

TEST_F(Ip4IpSecTest, AUserTransmissionGoesOnInIpSecsPacket) {
  mFake.Behaviour = Mode::Replace;
  mFake.Data = Pattern(64, 9);
  IP4_INSTANCE* Instance = mRig->AddInstance();
  IP4_TX_WRAP Wrap{};
  Wrap.Instance = Instance;
  Bytes User = Pattern(40);
  NET_EXT_FRAGMENT Fragment{static_cast<UINT32>(User.size()), User.data()};
  // The packet's release function is the one that completes the user's transmission, with Wrap as
  // its argument. When the driver swaps in a new packet, dropping the old one must not run it
  // early.
  Wrap.Packet = NetBufFromFragments(&Fragment, 1, kIp4HeadRoom, 0, Ip4TxWrapRelease, &Wrap);
  NET_BUF* Original = Wrap.Packet;
  IP4_HEADER Head{};
  Head.TimeToLive = 64;
  Head.Protocol = 17;
  Head.Source = kRigAddress;
  Head.Destination = kRigPeer;
  mRig->CompleteAtOnce = false;
  ASSERT_EQ(Ip4Output(&mRig->Service, Instance, Wrap.Packet, &Head, nullptr, 0, 0,
                      Ip4SystemPacketDone, &Wrap),
            EFI_SUCCESS);
  EXPECT_NE(Wrap.Packet, Original);
  // The event travels in the wrap, so Ip4TxWrapRelease can signal it when the new packet is
  // finished with.
  EXPECT_EQ(Wrap.IpSecRecycle, mFake.Recycle);
  EXPECT_TRUE(mRig->ReleasedWraps.empty());  // The old packet's release did not complete it.
  mRig->CompleteAll();
  // One completion releases the wrap exactly once, and that one release signals the event.
  EXPECT_EQ(mRig->ReleasedWraps, std::vector<IP4_TX_WRAP*>{&Wrap});
  EXPECT_EQ(mFake.Recycled, 1u);
}

TEST_F(Ip4IpSecTest, InboundReplacedAndTunnelledDatagrams) {
  mFake.Behaviour = Mode::Replace;
  mFake.Data = Pattern(20, 3);
  // The options and the broadcast flag check what survives the swap: the source address, link flag
  // and cast type of the received datagram must be carried over to the packet with the new data.
  mRig->Accept(MakeDatagram({.Options = {0x94, 4, 0, 0}}, Pattern(40)), kIp4LinkBroadcast);
  ASSERT_EQ(mRig->Delivered.size(), 1u);
  EXPECT_EQ(mRig->Delivered[0].Data, mFake.Data);
  EXPECT_EQ(mRig->Delivered[0].Head.Source, kRigPeer);
  EXPECT_EQ(mRig->Delivered[0].Clip.LinkFlag, kIp4LinkBroadcast);
  EXPECT_EQ(mRig->Delivered[0].Clip.CastType, kIp4LocalHost);
  EXPECT_EQ(mFake.Recycled, 1u);  // Delivery released it at once here.

  // IPsec took off the outer header: the inner datagram is read again from its first bytes.
  mFake.Behaviour = Mode::Tunnel;
  // The inner source differs from the outer one, which is kRigPeer, so the check below can pass
  // only if the inner header was read.
  mFake.Data = MakeDatagram({.Source = Ip(10, 0, 2, 77)}, Pattern(16, 5));
  mRig->Accept(MakeDatagram({.Protocol = 4}, Pattern(40)));
  ASSERT_EQ(mRig->Delivered.size(), 2u);
  EXPECT_EQ(mRig->Delivered[1].Data, Pattern(16, 5));
  EXPECT_EQ(mRig->Delivered[1].Head.Source, Ip(10, 0, 2, 77));
  EXPECT_EQ(mFake.Recycled, 2u);
}

TEST_F(Ip4IpSecTest, RefusedDatagramsGoNowhere) {
  mFake.Behaviour = Mode::Refuse;
  EXPECT_EQ(SendOwn(Pattern(40)), EFI_ACCESS_DENIED);
  mRig->Accept(MakeDatagram({}, Pattern(12)));
  EXPECT_TRUE(mRig->Sent.empty());
  EXPECT_TRUE(mRig->Delivered.empty());
  // A refused datagram still renews the receive; otherwise one refusal would end all input.
  EXPECT_EQ(mRig->Receives, 1u);
}

}  // namespace
