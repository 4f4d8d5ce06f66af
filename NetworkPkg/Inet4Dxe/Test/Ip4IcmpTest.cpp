// ICMP: echo replies, messages handed to the instances, and redirects.
#include <Host/DxeTest.h>

#include "../Ip4Icmp.h"
#include "Ip4Rig.h"

namespace {

// Fixture for the ICMP tests. Each test builds a raw message with Message, feeds it to the rig as
// a datagram, and then reads what the rig recorded: Sent for frames the driver transmitted,
// Delivered for messages passed up to instances.
class Ip4IcmpTest : public DxeTest {
 protected:
  void TearDown() override {
    // The rig goes first, since whatever it still holds would count as live. That is why mRig is
    // an optional and not a plain member.
    mRig.reset();
    EXPECT_EQ(Memory.LiveCount(), 0u);
  }

  // An ICMP message with a good checksum unless told otherwise.
  static Bytes Message(UINT8 Type, const Bytes& Body, bool Checksum = true) {
    Bytes Out = {Type, 0, 0, 0};
    Out.insert(Out.end(), Body.begin(), Body.end());
    if (Checksum) {
      // The sum is taken while bytes 2 and 3 are still zero, then written over them, so that the
      // finished message sums to 0xFFFF.
      const UINT16 Sum = InternetChecksum(Out);
      std::memcpy(&Out[2], &Sum, 2);
    }
    return Out;
  }

  void Receive(const Bytes& Icmp, UINT32 Source = kRigPeer) {
    mRig->Accept(MakeDatagram({.Source = Source, .Protocol = 1}, Icmp));
  }

  std::optional<Ip4Rig> mRig{std::in_place};
};

TEST_F(Ip4IcmpTest, EchoRequestsOfAnySizeAreAnswered) {
  for (UINTN Size : {UINTN{4}, UINTN{3000}}) {
    SCOPED_TRACE(Size);
    mRig->Sent.clear();
    Bytes Body = {0x12, 0x34, 0x00, 0x01};  // Identifier and sequence.
    const Bytes Data = Pattern(Size);
    Body.insert(Body.end(), Data.begin(), Data.end());
    const Bytes Request = Message(8, Body);
    // Large requests come in fragments and leave in fragments.
    const UINTN Half = (Request.size() / 2) & ~UINTN{7};
    // With 3000 data bytes the request is 3008 bytes long and Half is 1504, already a multiple of
    // 8 as fragment offsets require. The tail goes in first, at offset 188 with no more-fragments
    // flag, so reassembly has to cope with fragments out of order.
    if (Size > 1000) {
      mRig->Accept(MakeDatagram({.Protocol = 1, .Fragment = static_cast<UINT16>(Half / 8)},
                                std::span(Request).subspan(Half)));
      mRig->Accept(
          MakeDatagram({.Protocol = 1, .Fragment = 0x2000}, std::span(Request).first(Half)));
    } else {
      Receive(Request);
    }
    ASSERT_FALSE(mRig->Sent.empty());
    // Fragments are copied to their own offsets, so the order in which they were sent does not
    // matter. A range that no frame covers stays zero.
    Bytes Reply(Request.size());
    for (const Ip4SentFrame& Frame : mRig->Sent) {
      const WireHeader Wire = ReadWire(Frame.Wire);
      EXPECT_TRUE(Wire.ChecksumGood);
      EXPECT_EQ(Wire.TimeToLive, 64);
      EXPECT_EQ(Wire.Protocol, 1);
      EXPECT_EQ(Wire.Destination, kRigPeer);
      EXPECT_EQ(Wire.Source, kRigAddress);
      std::copy(Wire.Data.begin(), Wire.Data.end(),
                Reply.begin() + (Wire.Fragment & kIp4HeadOffsetMask) * 8);
    }
    EXPECT_EQ(Reply[0], 0);
    EXPECT_EQ(NetBlockSum16(Reply.data(), static_cast<UINT32>(Reply.size())), 0xFFFF);
    // The first four bytes are skipped because the type, and with it the checksum, differ from the
    // request. Identifier, sequence and data must come back unchanged.
    EXPECT_TRUE(std::equal(Reply.begin() + 4, Reply.end(), Request.begin() + 4));
    EXPECT_TRUE(mRig->Delivered.empty());
  }
}

TEST_F(Ip4IcmpTest, WhatIsHandedToTheInstancesAndWhatIsDropped) {
  // The quoted datagram has no payload, so it ends with its IP header. Dropping one byte, as the
  // "cut short" case does, leaves that header incomplete.
  const Bytes Quote = MakeDatagram({.Source = kRigAddress, .Destination = Ip(8, 8, 8, 8)}, {});
  Bytes Unreachable = {0, 0, 0, 0};
  Unreachable.insert(Unreachable.end(), Quote.begin(), Quote.end());
  struct Case {
    const char* Name;
    Bytes Icmp;
    bool Delivered;
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {"unreachable", Message(3, Unreachable), true, EFI_ICMP_ERROR},
      {"unreachable without a checksum", Message(3, Unreachable, false), true, EFI_ICMP_ERROR},
      {"unreachable cut short", Message(3, Bytes(Unreachable.begin(), Unreachable.end() - 1)),
       false, EFI_SUCCESS},
      {"echo reply", Message(0, {0, 1, 0, 1}), true, EFI_SUCCESS},
      {"query cut short", Message(0, {0, 1, 0}), false, EFI_SUCCESS},
      {"wrong checksum",
       [] {
         Bytes M = Message(0, {0, 1, 0, 1});
         M[2] ^= 1;
         return M;
       }(),
       false, EFI_SUCCESS},
      {"timestamp reply", Message(14, Bytes(16, 0)), false, EFI_SUCCESS},
      {"type 17", Message(17, Bytes(16, 0)), false, EFI_SUCCESS},
      {"three bytes", {0, 0, 0}, false, EFI_SUCCESS},
  };
  for (const Case& Test : Cases) {
    SCOPED_TRACE(Test.Name);
    // Cleared for each case, so that the expected count is 0 or 1 and not a running total.
    mRig->Delivered.clear();
    Receive(Test.Icmp);
    ASSERT_EQ(mRig->Delivered.size(), Test.Delivered ? 1u : 0u);
    if (Test.Delivered) EXPECT_EQ(mRig->Delivered[0].Clip.Status, Test.Status);
  }
  EXPECT_TRUE(mRig->Sent.empty());  // No error messages of the driver's own.
}

TEST_F(Ip4IcmpTest, RedirectsFromTheNextHopChangeTheCacheOnly) {
  IP4_INSTANCE* Instance = mRig->AddInstance();
  const UINT32 Remote = Ip(8, 8, 8, 8);
  // Remote lies outside the subnet, so only this default route can give it a next hop.
  ASSERT_EQ(Ip4RouteAdd(Instance->RouteTable, 0, 0, kRigPeer), EFI_SUCCESS);
  IP4_ROUTE_CACHE_ITEM* Item =
      Ip4RouteLookup(Instance->RouteTable, Remote, kRigAddress, kRigMask, false);
  ASSERT_NE(Item, nullptr);
  ASSERT_EQ(Item->NextHop, kRigPeer);

  const auto Redirect = [&](UINT32 Gateway) {
    const Bytes Quote = MakeDatagram({.Source = kRigAddress, .Destination = Remote}, {});
    Bytes Body = {static_cast<UINT8>(Gateway >> 24), static_cast<UINT8>(Gateway >> 16),
                  static_cast<UINT8>(Gateway >> 8), static_cast<UINT8>(Gateway)};
    Body.insert(Body.end(), Quote.begin(), Quote.end());
    return Message(5, Body);
  };
  Receive(Redirect(Ip(10, 0, 2, 3)), Ip(10, 0, 2, 4));  // Not from the current next hop.
  Receive(Redirect(Ip(10, 0, 3, 3)));                   // A gateway off the subnet.
  EXPECT_EQ(Item->NextHop, kRigPeer);
  Receive(Redirect(Ip(10, 0, 2, 3)));
  EXPECT_EQ(Item->NextHop, Ip(10, 0, 2, 3));
  // Each look-up dropped its reference: the bucket's and ours are left.
  EXPECT_EQ(Item->RefCnt, 2);
  // The table still has its one route: the redirect rewrote the cache item and added nothing.
  EXPECT_EQ(Instance->RouteTable->RouteCount, 1u);
  EXPECT_TRUE(mRig->Delivered.empty());
  // Gives back the reference from the look-up, before TearDown counts live allocations.
  Ip4RouteCacheItemRelease(Item);
}

}  // namespace
