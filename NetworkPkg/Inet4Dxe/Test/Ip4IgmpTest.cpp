// IGMP: reports at a join and after a query, version 1 fallback, leaves, and the groups of
// instances.
#include <Host/DxeTest.h>

#include "../Ip4Igmp.h"
#include "Ip4Rig.h"

namespace {

constexpr UINT32 kGroup = Ip(239, 1, 2, 3);

class Ip4IgmpTest : public DxeTest {
 protected:
  void SetUp() override { ASSERT_EQ(Ip4IgmpJoinAllSystems(&mRig->Service), EFI_SUCCESS); }
  void TearDown() override {
    mRig.reset();
    EXPECT_EQ(Memory.LiveCount(), 0u);
  }

  struct Sent {
    UINT8 Type;
    UINT32 Destination;
    UINT32 Group;
    bool operator==(const Sent&) const = default;
  };
  // The IGMP messages sent since the last call; each checked for TTL 1 and the router alert.
  std::vector<Sent> TakeSent() {
    std::vector<Sent> Out;
    for (const Ip4SentFrame& Frame : mRig->Sent) {
      const WireHeader Wire = ReadWire(Frame.Wire);
      EXPECT_EQ(Wire.TimeToLive, 1);
      EXPECT_EQ(Wire.Protocol, 2);
      EXPECT_EQ(Wire.Options, (Bytes{0x94, 0x04, 0x00, 0x00}));
      EXPECT_EQ(NetBlockSum16(Wire.Data.data(), 8), 0xFFFF);
      const UINT32 Group = UINT32{Wire.Data[4]} << 24 | UINT32{Wire.Data[5]} << 16 |
                           UINT32{Wire.Data[6]} << 8 | Wire.Data[7];
      Out.push_back({Wire.Data[0], Wire.Destination, Group});
    }
    mRig->Sent.clear();
    return Out;
  }

  void Seconds(int Count) {
    for (int Second = 0; Second < Count; ++Second) Ip4IgmpTick(&mRig->Service);
  }

  void ReceiveIgmp(UINT8 Type, UINT8 ResponseTime, UINT32 Group, bool GoodChecksum = true) {
    Bytes Message = {Type,
                     ResponseTime,
                     0,
                     0,
                     static_cast<UINT8>(Group >> 24),
                     static_cast<UINT8>(Group >> 16),
                     static_cast<UINT8>(Group >> 8),
                     static_cast<UINT8>(Group)};
    const UINT16 Sum = static_cast<UINT16>(InternetChecksum(Message) ^ (GoodChecksum ? 0 : 1));
    std::memcpy(&Message[2], &Sum, 2);
    mRig->Accept(MakeDatagram({.Destination = Ip(224, 0, 0, 1), .Protocol = 2}, Message));
  }

  EFI_STATUS Groups(IP4_INSTANCE* Instance, bool Join, std::optional<UINT32> Group) {
    const EFI_IPv4_ADDRESS Address = Ip4AddressFrom(Group.value_or(0));
    return Ip4GroupsUpdate(Instance, Join, Group ? &Address : nullptr);
  }

  std::optional<Ip4Rig> mRig{std::in_place};
};

TEST_F(Ip4IgmpTest, AJoinReportsAtOnceAndAfterTenSecondsAndTheLeaveGoesToTheRouters) {
  IP4_INSTANCE* Instance = mRig->AddInstance();
  ASSERT_EQ(Groups(Instance, true, kGroup), EFI_SUCCESS);
  EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kIgmpV2Report, kGroup, kGroup}}));
  Seconds(9);
  EXPECT_TRUE(TakeSent().empty());
  Seconds(1);
  EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kIgmpV2Report, kGroup, kGroup}}));
  // Multicast to the group is for this host now, and the link filter has its address.
  mRig->Accept(MakeDatagram({.Destination = kGroup}, Pattern(4)));
  ASSERT_EQ(mRig->Delivered.size(), 1u);
  EXPECT_EQ(mRig->Delivered[0].Clip.CastType, kIp4Multicast);
  ASSERT_EQ(mRig->MnpGroups.size(), 2u);  // 224.0.0.1, then the group.
  EXPECT_TRUE(mRig->MnpGroups[1].first);

  ASSERT_EQ(Groups(Instance, false, kGroup), EFI_SUCCESS);
  EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kIgmpLeave, Ip(224, 0, 0, 2), kGroup}}));
  ASSERT_EQ(mRig->MnpGroups.size(), 3u);
  EXPECT_FALSE(mRig->MnpGroups[2].first);
  EXPECT_EQ(Groups(Instance, false, kGroup), EFI_NOT_FOUND);
}

TEST_F(Ip4IgmpTest, AVersion1QueryChangesTheReportsFor400Seconds) {
  IP4_INSTANCE* Instance = mRig->AddInstance();
  ASSERT_EQ(Groups(Instance, true, kGroup), EFI_SUCCESS);
  Seconds(10);
  TakeSent();
  ReceiveIgmp(kIgmpQuery, 0, 0);
  Seconds(9);
  EXPECT_TRUE(TakeSent().empty());
  Seconds(1);
  EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kIgmpV1Report, kGroup, kGroup}}));
  // Under a version 1 router a leave is not sent.
  ASSERT_EQ(Groups(Instance, false, kGroup), EFI_SUCCESS);
  EXPECT_TRUE(TakeSent().empty());
  Seconds(390);
  ASSERT_EQ(Groups(Instance, true, kGroup), EFI_SUCCESS);
  EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kIgmpV2Report, kGroup, kGroup}}));
}

TEST_F(Ip4IgmpTest, QueryDelaysAndOtherMembersReports) {
  IP4_INSTANCE* Instance = mRig->AddInstance();
  ASSERT_EQ(Groups(Instance, true, kGroup), EFI_SUCCESS);
  Seconds(10);
  TakeSent();
  // Half a second rounds to one; a wrong checksum or a query about 224.0.0.1 is ignored.
  ReceiveIgmp(kIgmpQuery, 100, kGroup, false);
  ReceiveIgmp(kIgmpQuery, 5, Ip(224, 0, 0, 1));
  Seconds(20);
  EXPECT_TRUE(TakeSent().empty());
  ReceiveIgmp(kIgmpQuery, 5, kGroup);
  Seconds(1);
  EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kIgmpV2Report, kGroup, kGroup}}));

  // Another member answers first: no report, and no leave later.
  ReceiveIgmp(kIgmpQuery, 50, 0);
  ReceiveIgmp(kIgmpV2Report, 0, kGroup);
  Seconds(10);
  EXPECT_TRUE(TakeSent().empty());
  ASSERT_EQ(Groups(Instance, false, kGroup), EFI_SUCCESS);
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(Ip4IgmpTest, TwoInstancesShareOneMembership) {
  IP4_INSTANCE* First = mRig->AddInstance();
  IP4_INSTANCE* Second = mRig->AddInstance();
  ASSERT_EQ(Groups(First, true, kGroup), EFI_SUCCESS);
  ASSERT_EQ(Groups(Second, true, kGroup), EFI_SUCCESS);
  EXPECT_EQ(Groups(Second, true, kGroup), EFI_ALREADY_STARTED);
  ASSERT_EQ(Groups(Second, true, Ip(239, 9, 9, 9)), EFI_SUCCESS);
  EXPECT_EQ(TakeSent().size(), 2u);  // One report for each group.
  EXPECT_EQ(Second->GroupCount, 2u);

  ASSERT_EQ(Groups(First, false, kGroup), EFI_SUCCESS);
  EXPECT_TRUE(TakeSent().empty());
  ASSERT_EQ(Groups(Second, false, std::nullopt), EFI_SUCCESS);  // Leaves both.
  EXPECT_EQ(TakeSent().size(), 2u);
  EXPECT_EQ(Second->GroupCount, 0u);
  EXPECT_EQ(Second->Groups, nullptr);
  EXPECT_EQ(mRig->MnpGroups.size(), 5u);  // All systems, two joins, two leaves.
}

TEST_F(Ip4IgmpTest, FailedJoinsAndLeavesLeaveTheGroupsWhole) {
  IP4_INSTANCE* Instance = mRig->AddInstance();
  mRig->MnpGroupsStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(Groups(Instance, true, kGroup), EFI_DEVICE_ERROR);
  EXPECT_EQ(Instance->GroupCount, 0u);
  EXPECT_EQ(Ip4FindGroup(&mRig->Service.Igmp, kGroup), nullptr);
  // An interface that refuses multicast filters still joins.
  mRig->MnpGroupsStatus = EFI_UNSUPPORTED;
  EXPECT_EQ(Groups(Instance, true, kGroup), EFI_SUCCESS);
  TakeSent();

  // A leave that the link refuses keeps the membership whole, so that it can be left later.
  mRig->MnpGroupsStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(Groups(Instance, false, kGroup), EFI_DEVICE_ERROR);
  EXPECT_EQ(Instance->GroupCount, 1u);
  ASSERT_NE(Ip4FindGroup(&mRig->Service.Igmp, kGroup), nullptr);
  EXPECT_EQ(Ip4FindGroup(&mRig->Service.Igmp, kGroup)->RefCnt, 1);
  mRig->MnpGroupsStatus = EFI_SUCCESS;
  EXPECT_EQ(Groups(Instance, false, kGroup), EFI_SUCCESS);
  EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kIgmpLeave, Ip(224, 0, 0, 2), kGroup}}));
  EXPECT_EQ(Ip4FindGroup(&mRig->Service.Igmp, kGroup), nullptr);
}

}  // namespace
