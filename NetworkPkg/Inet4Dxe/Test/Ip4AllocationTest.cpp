// Running out of memory at each allocation in turn: sending in fragments, reassembling and
// answering an echo request, joining a group, and a datagram through IPsec. Each run must end
// with an error or with the work done, and with every buffer given back.
#include <functional>

#include <Host/DxeTest.h>
#include <Protocol/IpSec.h>

#include "../Ip4Output.h"
#include "Ip4Rig.h"

namespace {

Bytes mIpSecData;
EFI_IPSEC_FRAGMENT_DATA mIpSecTable;

EFI_STATUS EFIAPI Replace(EFI_IPSEC2_PROTOCOL*, EFI_HANDLE, UINT8, void*, UINT8*, void**, UINT32*,
                          EFI_IPSEC_FRAGMENT_DATA** Table, UINT32* Count, EFI_IPSEC_TRAFFIC_DIR,
                          EFI_EVENT*) {
  mIpSecTable = {static_cast<UINT32>(mIpSecData.size()), mIpSecData.data()};
  *Table = &mIpSecTable;
  *Count = 1;
  return EFI_SUCCESS;
}

class Ip4AllocationTest : public DxeTest {
 protected:
  // Runs Scenario on a fresh service with the Nth allocation failing, for every N until a run
  // sees no failure; Done tells whether the work got done.
  void Sweep(const std::function<void(Ip4Rig&)>& Scenario, const std::function<bool(Ip4Rig&)>& Done,
             IP4_INSTANCE** Instance = nullptr) {
    for (UINTN Successes = 0;; ++Successes) {
      SCOPED_TRACE(Successes);
      bool Failed = false;
      {
        Ip4Rig Rig;
        if (Instance != nullptr) *Instance = Rig.AddInstance();
        Memory.FailAfter(Successes);
        Scenario(Rig);
        Failed = Memory.StopFailing();
        Rig.CompleteAll();
        if (!Failed) EXPECT_TRUE(Done(Rig));
      }
      EXPECT_EQ(Memory.LiveCount(), 0u);
      if (!Failed || testing::Test::HasFailure()) return;
    }
  }

  static void SendOwn(Ip4Rig& Rig, UINTN Length) {
    NET_BUF* Packet = NetBufCreate(static_cast<UINT32>(kIp4HeadRoom + Length));
    if (Packet == nullptr) return;
    NetBufReserveHeadRoom(Packet, kIp4HeadRoom);
    NetBufGrow(Packet, static_cast<UINT32>(Length), false);
    IP4_HEADER Head{};
    Head.TimeToLive = 64;
    Head.Protocol = 17;
    Head.Destination = kRigPeer;
    if (EFI_ERROR(Ip4Output(&Rig.Service, nullptr, Packet, &Head, nullptr, 0, 0,
                            Ip4SystemPacketDone, nullptr))) {
      NetBufRelease(Packet);
    }
  }
};

TEST_F(Ip4AllocationTest, SendingInFragments) {
  Sweep([](Ip4Rig& Rig) { Rig.CompleteAtOnce = false, SendOwn(Rig, 4000); },
        [](Ip4Rig& Rig) { return Rig.Sent.size() == 3; });
}

TEST_F(Ip4AllocationTest, ReassemblingAndAnsweringAnEcho) {
  Bytes Echo = {8, 0, 0, 0, 0, 1, 0, 1};
  const Bytes Data = Pattern(2000);
  Echo.insert(Echo.end(), Data.begin(), Data.end());
  const UINT16 Sum = InternetChecksum(Echo);
  std::memcpy(&Echo[2], &Sum, 2);
  Sweep(
      [&](Ip4Rig& Rig) {
        Rig.Accept(
            MakeDatagram({.Protocol = 1, .Fragment = 1000 / 8}, std::span(Echo).subspan(1000)));
        Rig.Accept(MakeDatagram({.Protocol = 1, .Fragment = 0x2000}, std::span(Echo).first(1000)));
      },
      [](Ip4Rig& Rig) { return Rig.Sent.size() == 2; });
}

TEST_F(Ip4AllocationTest, JoiningAGroup) {
  IP4_INSTANCE* Instance = nullptr;
  Sweep(
      [&](Ip4Rig&) {
        const EFI_IPv4_ADDRESS Group = Ip4AddressFrom(Ip(239, 1, 2, 3));
        if (Ip4GroupsUpdate(Instance, true, &Group) == EFI_SUCCESS) {
          EXPECT_EQ(Ip4GroupsUpdate(Instance, false, nullptr), EFI_SUCCESS);
        }
      },
      [](Ip4Rig& Rig) { return Rig.Sent.size() == 2; },  // The report and the leave.
      &Instance);
}

TEST_F(Ip4AllocationTest, ThroughIpSec) {
  EFI_IPSEC2_PROTOCOL IpSec{};
  IpSec.ProcessExt = Replace;
  mIpSecData = Pattern(100);
  Sweep(
      [&](Ip4Rig& Rig) {
        IpSecProtocol = &IpSec;
        IpSecInstalled = true;
        SendOwn(Rig, 40);
        Rig.Accept(MakeDatagram({}, Pattern(40)));
      },
      [](Ip4Rig& Rig) { return Rig.Sent.size() == 1 && Rig.Delivered.size() == 1; });
}

}  // namespace
