// Options: the checks on received and sent options, the copy per fragment, and the caller's own
// header of a raw transmission.
#include <Host/DxeTest.h>

#include "../Ip4Option.h"
#include "Ip4Rig.h"

namespace {

TEST(Ip4OptionTest, Validity) {
  struct Case {
    Bytes Options;
    bool Received;
    bool Valid;
  };
  const Case Cases[] = {
      {{}, true, true},
      {{1, 1, 0, 0xFF}, true, true},                // The end of options ends the walk.
      {{0x07, 7, 4, 0, 0, 0, 0, 1}, true, true},    // Record route, nothing recorded yet.
      {{0x07, 7, 8, 1, 2, 3, 4, 1}, true, true},    // Record route, full.
      {{0x07, 7, 5, 0, 0, 0, 0, 1}, true, false},   // Pointer not a multiple of 4.
      {{0x07, 7, 12, 0, 0, 0, 0, 1}, true, false},  // Pointer past the option.
      {{0x07, 6, 4, 0, 0, 0, 0, 1}, true, false},   // Length not 3 + 4n.
      {{0x83, 7, 8, 1, 2, 3, 4, 1}, true, true},    // Source route used up.
      {{0x83, 7, 4, 1, 2, 3, 4, 1}, true, false},   // Source route not used up.
      {{0x89, 7, 4, 1, 2, 3, 4, 1}, false, true},   // Source route to send, unused.
      {{0x89, 7, 8, 1, 2, 3, 4, 1}, false, false},
      {{0x44, 8, 5, 0, 0, 0, 0, 0}, true, true},   // Other kinds: only their length.
      {{0x44, 9, 5, 0, 0, 0, 0, 0}, true, false},  // Past the end.
      {{0x44, 1, 0, 0}, true, false},              // Length below 2.
      {{1, 1, 1, 0x44}, true, false},              // Length byte missing.
      {{1, 1, 0x83, 3}, true, false},              // Pointer byte missing.
  };
  for (const Case& Test : Cases) {
    SCOPED_TRACE(testing::PrintToString(Test.Options));
    EXPECT_EQ(Ip4OptionsValid(Test.Options.data(), static_cast<UINT32>(Test.Options.size()),
                              Test.Received),
              Test.Valid);
  }
}

TEST(Ip4OptionTest, CopyPerFragment) {
  Bytes Options = {0x44, 4, 5, 0, 1, 0x94, 4, 0, 0, 0};
  const auto Copy = [&](bool First, UINT32 Room) {
    Bytes Out(Room, 0xEE);
    UINT32 Length = Room;
    EXPECT_EQ(Ip4CopyOptions(Options.data(), static_cast<UINT32>(Options.size()), First, Out.data(),
                             &Length),
              EFI_SUCCESS);
    Out.resize(std::min(Length, Room));
    return std::pair{Length, Out};
  };
  EXPECT_EQ(Copy(true, 12), std::pair(12u, (Bytes{0x44, 4, 5, 0, 1, 0x94, 4, 0, 0, 0, 0, 0})));
  EXPECT_EQ(Copy(false, 8), std::pair(8u, (Bytes{1, 0x94, 4, 0, 0, 0, 0, 0})));
  // Too little room: only the length.
  EXPECT_EQ(Copy(true, 4), std::pair(12u, (Bytes{0xEE, 0xEE, 0xEE, 0xEE})));
  // A length byte of 0 ends the walk instead of looping on the option.
  Options = {0x44, 0, 0, 0};
  EXPECT_EQ(Copy(true, 4).first, 0u);
}

class Ip4RawTest : public DxeTest {
 protected:
  void TearDown() override { EXPECT_EQ(Memory.LiveCount(), 0u); }

  EFI_STATUS Prepare(std::vector<Bytes>& Fragments, IP4_RAW_DATAGRAM* Datagram,
                     UINT32 MaxPacket = kRigMtuPayload) {
    std::vector<UINT8> Storage(sizeof(EFI_IP4_TRANSMIT_DATA) +
                               Fragments.size() * sizeof(EFI_IP4_FRAGMENT_DATA));
    auto* TxData = reinterpret_cast<EFI_IP4_TRANSMIT_DATA*>(Storage.data());
    auto* Table = reinterpret_cast<EFI_IP4_FRAGMENT_DATA*>(
        Storage.data() + offsetof(EFI_IP4_TRANSMIT_DATA, FragmentTable));
    TxData->FragmentCount = static_cast<UINT32>(Fragments.size());
    for (UINTN Index = 0; Index < Fragments.size(); ++Index) {
      Table[Index] = {static_cast<UINT32>(Fragments[Index].size()), Fragments[Index].data()};
      TxData->TotalDataLength += Table[Index].FragmentLength;
    }
    const EFI_STATUS Status = Ip4RawDatagramFrom(TxData, MaxPacket, Datagram);
    // The caller's table reads as before.
    for (UINTN Index = 0; Index < Fragments.size(); ++Index) {
      EXPECT_EQ(Table[Index].FragmentBuffer, Fragments[Index].data());
      EXPECT_EQ(Table[Index].FragmentLength, Fragments[Index].size());
    }
    return Status;
  }
};

TEST_F(Ip4RawTest, RefusesHeadersThatAreCutShortOrMalformed) {
  const DatagramSpec DontFragment{.Fragment = kIp4HeadDontFragment};
  const Bytes Good = MakeDatagram(DontFragment, Pattern(8));
  struct Case {
    const char* Name;
    Bytes First;
    EFI_STATUS Status;
  };
  Bytes LongHeader = Good;
  LongHeader[0] = 0x46;  // 24 bytes of header in a 20-byte fragment.
  Bytes ShortLength = Good;
  ShortLength[0] = 0x44;
  const Case Cases[] = {
      {"shorter than a header", Bytes(Good.begin(), Good.begin() + 19), EFI_INVALID_PARAMETER},
      {"shorter than its header", Bytes(LongHeader.begin(), LongHeader.begin() + 20),
       EFI_INVALID_PARAMETER},
      {"header length below 5", ShortLength, EFI_INVALID_PARAMETER},
      {"option length 0",
       MakeDatagram({.Fragment = kIp4HeadDontFragment, .Options = {0x44, 0}}, {}),
       EFI_INVALID_PARAMETER},
      {"option past the header",
       MakeDatagram({.Fragment = kIp4HeadDontFragment, .Options = {0x44, 8, 0, 0}}, {}),
       EFI_INVALID_PARAMETER},
      {"don't-fragment clear", MakeDatagram({}, Pattern(8)), EFI_INVALID_PARAMETER},
      {"too long", MakeDatagram(DontFragment, Pattern(kRigMtuPayload + 1)), EFI_BAD_BUFFER_SIZE},
  };
  for (const Case& Test : Cases) {
    SCOPED_TRACE(Test.Name);
    std::vector<Bytes> Fragments = {Test.First};
    IP4_RAW_DATAGRAM Datagram{};
    EXPECT_EQ(Prepare(Fragments, &Datagram), Test.Status);
  }
}

TEST_F(Ip4RawTest, TakesTheCallersFieldsAndLeavesAnEmptiedFragmentOut) {
  const DatagramSpec Spec{.Source = kRigAddress,
                          .Destination = kRigPeer,
                          .Identification = 0x1234,
                          .Fragment = kIp4HeadDontFragment,
                          .TimeToLive = 9,
                          .Options = {0x94, 4, 0, 0}};
  const Bytes Whole = MakeDatagram(Spec, {});
  std::vector<Bytes> Fragments = {Whole, Pattern(30)};
  IP4_RAW_DATAGRAM Datagram{};
  ASSERT_EQ(Prepare(Fragments, &Datagram), EFI_SUCCESS);
  EXPECT_EQ(Datagram.Head.Identification, 0x1234);
  EXPECT_EQ(Datagram.Head.Destination, kRigPeer);
  EXPECT_EQ(Datagram.Head.TimeToLive, 9);
  EXPECT_EQ(Bytes(Datagram.Options, Datagram.Options + Datagram.OptionsLength), Spec.Options);
  ASSERT_EQ(Datagram.FragmentCount, 1u);
  EXPECT_EQ(Datagram.Fragments[0].Data, Fragments[1].data());
  ReleasePool(Datagram.Fragments);

  // A header and data in one fragment, or a header alone: the view starts after the header.
  for (UINTN Data : {UINTN{12}, UINTN{0}}) {
    Fragments = {MakeDatagram(Spec, Pattern(Data))};
    ASSERT_EQ(Prepare(Fragments, &Datagram), EFI_SUCCESS);
    ASSERT_EQ(Datagram.FragmentCount, 1u);
    EXPECT_EQ(Datagram.Fragments[0].Len, Data);
    EXPECT_EQ(Datagram.Fragments[0].Data, Fragments[0].data() + 24);
    ReleasePool(Datagram.Fragments);
  }
}

}  // namespace
