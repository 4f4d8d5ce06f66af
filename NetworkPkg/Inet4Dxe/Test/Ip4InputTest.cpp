// Input: header checks, the destination's class, and reassembly with its time limit.
#include <Host/DxeTest.h>

#include "Ip4Rig.h"

namespace {

// Feeds hand-made frames to the driver's receive path and checks what comes out at the upper end.
// A test builds a datagram, or a piece of one, and passes it to the rig's Accept, which calls
// Ip4AcceptFrame; what the driver delivers is recorded in Delivered, and renewed receives are
// counted in Receives. Pieces stay with the service between calls, so the order of Accept and
// Ip4AssembleTick calls within a test matters. Every test gets a new rig, which TearDown destroys
// before it checks that no allocation is left.
class Ip4InputTest : public DxeTest {
 protected:
  void TearDown() override {
    // The rig must go before the count. As a plain member it would live until after TearDown, and
    // its route tables and any pieces still held would count as leaks.
    mRig.reset();
    EXPECT_EQ(Memory.LiveCount(), 0u);
  }

  // The piece [Offset, Offset + Length) of Data as a fragment of datagram Id.
  Bytes Fragment(const Bytes& Data, UINTN Offset, UINTN Length, bool More, UINT16 Id = 7) {
    // The fragment field counts offsets in units of 8 bytes, with 0x2000 as the more-fragments
    // bit: offset 24 with More set gives 0x2003. Offset must be a multiple of 8, since the
    // division drops the rest; Length is free, so a test can make a piece of a length that is
    // refused.
    const DatagramSpec Spec{.Identification = Id,
                            .Fragment = static_cast<UINT16>((More ? 0x2000 : 0) | Offset / 8)};
    return MakeDatagram(Spec, std::span(Data).subspan(Offset, Length));
  }

  std::optional<Ip4Rig> mRig{std::in_place};
};

TEST_F(Ip4InputTest, HeaderChecks) {
  const Bytes Data = Pattern(30);
  Bytes Padded = MakeDatagram({}, Data);
  Padded.resize(Padded.size() + 16, 0xAA);  // Link-layer padding.
  // The low four bits stay 5, so the header still claims 20 bytes and only the version nibble
  // changes.
  Bytes BadVersion = MakeDatagram({}, Data);
  BadVersion[0] = 0x65;
  Bytes Truncated = MakeDatagram({}, Data);
  // The total length field still says 50 while only 49 bytes arrive. The padded frame is the
  // opposite case: 66 bytes arrive, the field says 50, and just the 30 data bytes may be
  // delivered.
  Truncated.resize(Truncated.size() - 1);
  struct Case {
    const char* Name;
    Bytes Frame;
    bool Delivered;
  };
  // A checksum field of 0 is taken as not filled in and is accepted, while another wrong value is
  // refused. In the source route, pointer 4 is not past length 7, so an address is still to be
  // visited and the datagram is refused.
  const Case Cases[] = {
      {"plain", MakeDatagram({}, Data), true},
      {"padded", Padded, true},
      {"no checksum", MakeDatagram({.Checksum = 0}, Data), true},
      {"wrong checksum", MakeDatagram({.Checksum = 0x1234}, Data), false},
      {"version 6", BadVersion, false},
      {"shorter than its length", Truncated, false},
      {"shorter than a header", Bytes(19, 0x45), false},
      {"to another host", MakeDatagram({.Destination = Ip(10, 0, 2, 16)}, Data), false},
      {"subnet broadcast", MakeDatagram({.Destination = Ip(10, 0, 2, 255)}, Data), true},
      {"broadcast from the subnet", MakeDatagram({.Destination = 0xFFFFFFFF}, Data), true},
      {"broadcast from elsewhere",
       MakeDatagram({.Source = Ip(192, 168, 0, 1), .Destination = 0xFFFFFFFF}, Data), false},
      {"record route", MakeDatagram({.Options = {0x07, 7, 4, 0, 0, 0, 0}}, Data), true},
      {"unused source route", MakeDatagram({.Options = {0x83, 7, 4, 1, 2, 3, 4}}, Data), false},
  };
  for (const Case& Test : Cases) {
    SCOPED_TRACE(Test.Name);
    mRig->Delivered.clear();
    const UINTN Receives = mRig->Receives;
    mRig->Accept(Test.Frame);
    EXPECT_EQ(mRig->Receives, Receives + 1);  // The receive is armed again in every case.
    // An assertion, because the lines below index Delivered[0]. It also keeps ReadWire away from
    // the 19-byte frame, which is too short for it.
    ASSERT_EQ(mRig->Delivered.size(), Test.Delivered ? 1u : 0u);
    if (Test.Delivered) {
      EXPECT_EQ(mRig->Delivered[0].Data, Data);
      EXPECT_EQ(mRig->Delivered[0].Head.Source, ReadWire(Test.Frame).Source);
    }
  }
}

TEST_F(Ip4InputTest, PromiscuousReceiveTakesWhatIsNotForUs) {
  mRig->Service.MnpConfig.EnablePromiscuousReceive = true;
  mRig->Accept(MakeDatagram({.Destination = Ip(10, 0, 2, 16)}, Pattern(4)));
  ASSERT_EQ(mRig->Delivered.size(), 1u);
  EXPECT_EQ(mRig->Delivered[0].Clip.CastType, kIp4Promiscuous);
}

// Receives tells the cases apart: it rises to 1 for the empty success, then stays there for the
// aborted receive and for a good datagram that arrives while the service is being destroyed.
TEST_F(Ip4InputTest, FailedReceivesAndADyingServiceStopTheReceive) {
  mRig->Accept({});  // Completed without data: nothing to read, the receive goes on.
  EXPECT_EQ(mRig->Receives, 1u);
  mRig->Accept({}, 0, EFI_ABORTED);
  mRig->Service.State = kIp4ServiceDestroy;
  mRig->Accept(MakeDatagram({}, Pattern(4)));
  EXPECT_EQ(mRig->Receives, 1u);
  EXPECT_TRUE(mRig->Delivered.empty());
}

TEST_F(Ip4InputTest, ReassemblyOrdersOverlapsAndDuplicates) {
  const Bytes Data = Pattern(64);
  struct Piece {
    UINTN Offset;
    UINTN Length;
    bool More;
  };
  struct Case {
    const char* Name;
    std::vector<Piece> Pieces;
  };
  // Pieces are cut from the same Data, so overlapping bytes agree and the result is the same
  // whichever copy is kept. In "covering later ones", [8, 56) swallows [16, 24) and [32, 40) and
  // overlaps the first 8 bytes of [48, 64); [0, 8) then completes the datagram. In the last case
  // [16, 40) adds nothing new.
  const Case Cases[] = {
      {"in order", {{0, 24, true}, {24, 24, true}, {48, 16, false}}},
      {"reversed", {{48, 16, false}, {24, 24, true}, {0, 24, true}}},
      {"duplicate", {{0, 24, true}, {0, 24, true}, {48, 16, false}, {24, 24, true}}},
      {"overlapping its predecessor", {{0, 32, true}, {24, 24, true}, {48, 16, false}}},
      {"overlapped by its successor", {{32, 32, false}, {0, 40, true}}},
      {"covering later ones",
       {{16, 8, true}, {32, 8, true}, {48, 16, false}, {8, 48, true}, {0, 8, true}}},
      {"cut by its predecessor", {{24, 8, true}, {24, 24, true}, {0, 24, true}, {48, 16, false}}},
      {"cut to the start of its successor",
       {{0, 24, true}, {24, 24, true}, {16, 24, true}, {48, 16, false}}},
  };
  for (const Case& Test : Cases) {
    SCOPED_TRACE(Test.Name);
    mRig->Delivered.clear();
    for (const Piece& Piece : Test.Pieces) {
      mRig->Accept(Fragment(Data, Piece.Offset, Piece.Length, Piece.More));
    }
    // Exactly one delivery per case. All cases use identification 7, so each must complete and
    // leave nothing behind, or its pieces would mix with those of the next.
    ASSERT_EQ(mRig->Delivered.size(), 1u);
    EXPECT_EQ(mRig->Delivered[0].Data, Data);
    EXPECT_EQ(mRig->Delivered[0].Clip.Start, 0);
  }
}

TEST_F(Ip4InputTest, FragmentsThatAreRefused) {
  const Bytes Data = Pattern(64);
  // Don't-fragment and more-fragments together contradict each other.
  const DatagramSpec DontFragment{.Fragment = 0x4000 | 0x2000};
  mRig->Accept(MakeDatagram(DontFragment, Data));
  mRig->Accept(Fragment(Data, 0, 20, true));  // Not a multiple of 8.
  // A fragment that would end past 65535.
  const Bytes Big = Pattern(1024);
  // 65000 / 8 is 8125 exactly, so the piece covers 65000 to 66024.
  mRig->Accept(MakeDatagram({.Fragment = static_cast<UINT16>(65000 / 8)}, Big));
  EXPECT_TRUE(mRig->Delivered.empty());
}

TEST_F(Ip4InputTest, AnIncompleteDatagramIsDroppedAfter120Seconds) {
  const Bytes Data = Pattern(64);
  mRig->Accept(Fragment(Data, 48, 16, false));
  mRig->Accept(Fragment(Data, 0, 24, true));
  for (int Second = 0; Second < 119; ++Second) Ip4AssembleTick(&mRig->Service);
  // Counted after 119 ticks, so the drop has to happen in the 120th: an earlier one would already
  // be missing from Held, and the comparison below would fail.
  const UINTN Held = Memory.LiveCount();
  Ip4AssembleTick(&mRig->Service);
  EXPECT_LT(Memory.LiveCount(), Held);
  // The missing piece now starts a datagram of its own.
  mRig->Accept(Fragment(Data, 24, 24, true));
  // With the old pieces [0, 24) and [48, 64) still held, [24, 48) would have completed the 64
  // bytes and been delivered.
  EXPECT_TRUE(mRig->Delivered.empty());
}

// "First" means first by offset, not by arrival: the piece at offset 16 comes in earlier with the
// multicast flag, yet the flag of the piece at offset 0 wins.
TEST_F(Ip4InputTest, TheDatagramTakesTheFirstFragmentsLinkFlags) {
  const Bytes Data = Pattern(32);
  mRig->Accept(Fragment(Data, 16, 16, false), kIp4LinkMulticast);
  mRig->Accept(Fragment(Data, 0, 16, true), kIp4LinkBroadcast);
  ASSERT_EQ(mRig->Delivered.size(), 1u);
  EXPECT_EQ(mRig->Delivered[0].Clip.LinkFlag, kIp4LinkBroadcast);
  EXPECT_EQ(mRig->Delivered[0].Head.Fragment & kIp4HeadOffsetMask, 0);
}

}  // namespace
