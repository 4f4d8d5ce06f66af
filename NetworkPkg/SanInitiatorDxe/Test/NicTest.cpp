// The interfaces that controller starts record, and what dropping one takes with it.
#include <cstring>
#include <vector>

#include <Host/DxeTest.h>
#include <Library/AllocationLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/NetworkInterfaceIdentifier.h>
#include <Protocol/SimpleNetwork.h>

#include "../IScsiDriver.h"
#include "../IScsiNic.h"
#include "../IScsiStart.h"

namespace {

// Gives the driver functions a module state of its own through the global mPrivate, and builds
// controllers and attempts for them to work on.
class NicTest : public DxeTest {
 protected:
  NicTest() {
    State = {};
    // A list head must point to itself before the first insertion or emptiness check, and zeroed
    // memory does not do that.
    InitListHead(&State.NicInfoList);
    InitListHead(&State.AttemptConfigs);
    mPrivate = &State;
  }
  ~NicTest() override {
    while (!IsListEmpty(&State.AttemptConfigs)) {
      LIST_NODE* Node = State.AttemptConfigs.ForwardLink;
      UnlinkNode(Node);
      // Frees the whole record through the address of its node, which works as long as the link is
      // the first member.
      ReleasePool(Node);
    }
    while (!IsListEmpty(&State.NicInfoList)) {
      LIST_NODE* Node = State.NicInfoList.ForwardLink;
      UnlinkNode(Node);
      ReleasePool(Node);
    }
    mPrivate = nullptr;
  }

  // A controller with the address ending in Last, on VLAN VlanId when it is not 0.
  EFI_HANDLE Controller(UINT8 Last, UINT16 VlanId = 0) {
    // The mode and the protocol live on the heap behind unique_ptr, so the pointers already handed
    // out stay valid when the vectors grow.
    auto& Mode = Modes.emplace_back(std::make_unique<EFI_SIMPLE_NETWORK_MODE>());
    Mode->HwAddressSize = 6;
    const UINT8 Mac[] = {0x52, 0x54, 0x00, 0x00, 0x00, Last};
    std::memcpy(Mode->CurrentAddress.Addr, Mac, sizeof Mac);
    auto& Snp = Snps.emplace_back(std::make_unique<EFI_SIMPLE_NETWORK_PROTOCOL>());
    Snp->Mode = Mode.get();
    const EFI_HANDLE Handle = Install(*Snp);
    if (VlanId != 0) {
      // A VLAN device path node: type 3, subtype 20, length 6, then the identifier with its low
      // byte first, so VLAN 5 becomes 5, 0. The last four bytes are the node that ends the path.
      auto& Path = Paths.emplace_back(
          std::vector<UINT8>{3, 20, 6, 0, UINT8(VlanId), UINT8(VlanId >> 8), 0x7F, 0xFF, 4, 0});
      Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, Path.data(), Handle);
    }
    return Handle;
  }

  ISCSI_ATTEMPT_RECORD* AddAttempt(UINT8 Index, UINT8 NicIndex, UINT8 Enabled) {
    auto* Attempt = static_cast<ISCSI_ATTEMPT_RECORD*>(AllocZeroPool(sizeof(ISCSI_ATTEMPT_RECORD)));
    Attempt->AttemptConfigIndex = Index;
    Attempt->NicIndex = NicIndex;
    Attempt->SessionConfigData.Enabled = Enabled;
    InsertNodeAtTail(&State.AttemptConfigs, &Attempt->Link);
    ++State.AttemptCount;
    // The counters have to agree with the list, because dropping an interface subtracts the
    // attempts it removes.
    if (Enabled == kIScsiEnabled) ++State.SinglePathCount;
    if (Enabled == kIScsiEnabledForMpio) ++State.MpioCount;
    return Attempt;
  }

  ISCSI_MODULE_STATE State{};
  std::vector<std::unique_ptr<EFI_SIMPLE_NETWORK_MODE>> Modes;
  std::vector<std::unique_ptr<EFI_SIMPLE_NETWORK_PROTOCOL>> Snps;
  std::vector<std::vector<UINT8>> Paths;
};

TEST_F(NicTest, AnInterfaceIsKnownByItsAddressAndVlan) {
  const EFI_HANDLE Plain = Controller(1);
  EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL Nii{};
  Nii.Ipv6Supported = 0;
  Install(Nii, Plain);
  // Same hardware address as Plain, so the VLAN alone makes it a second interface.
  const EFI_HANDLE Tagged = Controller(1, 5);
  const EFI_HANDLE Other = Controller(2);

  ASSERT_EQ(IScsiAddNic(gImageHandle, Plain), EFI_SUCCESS);
  ASSERT_EQ(IScsiAddNic(gImageHandle, Tagged), EFI_SUCCESS);
  EXPECT_EQ(State.CurrentNicIndex, 2);
  // Adding a known interface makes it current again, with its old index 1 and no new record. Four
  // successful calls therefore leave a count of 3.
  ASSERT_EQ(IScsiAddNic(gImageHandle, Plain), EFI_SUCCESS);
  EXPECT_EQ(State.CurrentNicIndex, 1);
  ASSERT_EQ(IScsiAddNic(gImageHandle, Other), EFI_SUCCESS);
  EXPECT_EQ(State.CurrentNicIndex, 3);
  EXPECT_EQ(State.NicCount, 3);
  EXPECT_EQ(State.MaxNicIndex, 3);

  const ISCSI_NIC_RECORD* First = IScsiFindNicByIndex(1);
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(First->Ipv6Available, 0);  // As the adapter said.
  EXPECT_EQ(First->VlanId, 0);
  EXPECT_EQ(IScsiFindNicByIndex(2)->VlanId, 5);
  EXPECT_EQ(IScsiFindNicByIndex(2)->Ipv6Available, 1);  // Nobody said.
  // A bare handle has no network protocol from which an address could be read.
  EXPECT_EQ(IScsiAddNic(gImageHandle, NewHandle()), EFI_UNSUPPORTED);
}

TEST_F(NicTest, DroppingAnInterfaceTakesItsAttemptsButNotOneInUse) {
  const EFI_HANDLE First = Controller(1);
  const EFI_HANDLE Second = Controller(2);
  ASSERT_EQ(IScsiAddNic(gImageHandle, First), EFI_SUCCESS);
  ASSERT_EQ(IScsiAddNic(gImageHandle, Second), EFI_SUCCESS);
  AddAttempt(1, 1, kIScsiEnabled);
  ISCSI_ATTEMPT_RECORD* InUse = AddAttempt(2, 2, kIScsiEnabled);
  AddAttempt(3, 2, kIScsiEnabledForMpio);
  // Set by hand because AddAttempt() does not count it. The 2 stands for the single-path attempts
  // 1 and 2, and dropping the second interface brings it down to 1.
  State.ValidSinglePathCount = 2;
  State.MpioEnabled = 1;
  ISCSI_SESSION_RECORD Session{};
  Session.ConfigData = InUse;
  // Marks attempt 2 as in use. This must come before the drop, which takes the record off the list
  // but may not free it while the session points to it.
  IScsiSessionStarted(Session);

  ASSERT_EQ(IScsiDropNic(Second), EFI_SUCCESS);
  EXPECT_EQ(State.NicCount, 1);
  EXPECT_EQ(IScsiFindNicByIndex(2), nullptr);
  EXPECT_EQ(State.AttemptCount, 1);
  EXPECT_NE(IScsiFindAttemptByIndex(1), nullptr);
  EXPECT_EQ(IScsiFindAttemptByIndex(2), nullptr);
  EXPECT_EQ(State.SinglePathCount, 1);
  EXPECT_EQ(State.ValidSinglePathCount, 1);
  EXPECT_EQ(State.MpioCount, 0);
  // Attempt 3 was the only multipath attempt, so multipath is switched off along with it.
  EXPECT_EQ(State.MpioEnabled, 0);
  EXPECT_EQ(Session.ConfigData->AttemptConfigIndex, 2);  // Still readable under ASan.
  // The record is on no list any more, so the destructor above cannot reach it. The end of the
  // session is what lets go of it.
  IScsiSessionEnded(Session);
  EXPECT_EQ(Session.ConfigData, nullptr);

  EXPECT_EQ(IScsiDropNic(Second), EFI_NOT_FOUND);
}

}  // namespace
