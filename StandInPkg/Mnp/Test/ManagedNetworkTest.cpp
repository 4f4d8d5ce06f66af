// The managed network driver over the virtio network driver on a scripted device, with the
// deferred calls.
#include <cstring>

#include <Host/DxeTest.h>
#include <Host/FakeVirtioNet.h>
#include <Library/DevicePathLib.h>

#include "../../Dpc/DeferredCalls.h"
#include "../ManagedNetwork.h"

namespace {

using Token = EFI_MANAGED_NETWORK_COMPLETION_TOKEN;

constexpr UINT8 kPeer[6] = {0x52, 0x55, 0x0A, 0x00, 0x02, 0x02};
constexpr UINT8 kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr UINT8 kGroup[6] = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
constexpr UINT16 kIpv4 = 0x0800;
constexpr UINT16 kArp = 0x0806;

constexpr EFI_MANAGED_NETWORK_CONFIG_DATA kConfig{.ReceivedQueueTimeoutValue = 0,
                                                  .TransmitQueueTimeoutValue = 0,
                                                  .ProtocolTypeFilter = 0,
                                                  .EnableUnicastReceive = true,
                                                  .EnableMulticastReceive = true,
                                                  .EnableBroadcastReceive = true,
                                                  .EnablePromiscuousReceive = false,
                                                  .FlushQueuesOnReset = true,
                                                  .EnableReceiveTimestamps = false,
                                                  .DisableBackgroundPolling = false};

// A completion token whose notification only queues a deferred call, as the network drivers do;
// the call notes the status.
struct Completion {
  Token Value{};
  std::vector<EFI_STATUS> Done;
  EFI_DPC_PROTOCOL* Dpc = nullptr;

  Completion() {
    gBS->LocateProtocol(&EFI_DPC_PROTOCOL::kGuid, nullptr, reinterpret_cast<void**>(&Dpc));
    gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnSignal, this, &Value.Event);
  }
  ~Completion() { gBS->CloseEvent(Value.Event); }
  static void EFIAPI OnSignal(EFI_EVENT, void* Context) {
    auto& Self = *static_cast<Completion*>(Context);
    Self.Dpc->QueueDpc(Self.Dpc, TPL_CALLBACK, OnDeferred, Context);
  }
  static void EFIAPI OnDeferred(void* Context) {
    auto& Self = *static_cast<Completion*>(Context);
    Self.Done.push_back(Self.Value.Status);
  }
};

class ManagedNetworkTest : public DxeTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(InstallDeferredCalls(), EFI_SUCCESS);
    ASSERT_EQ(InstallManagedNetworkDriver(NewHandle()), EFI_SUCCESS);
    ASSERT_NE(mDevice.Connect(), nullptr);
    UINTN Size = sizeof mNic;
    ASSERT_EQ(
        gBS->LocateHandle(ByProtocol, &EFI_SIMPLE_NETWORK_PROTOCOL::kGuid, nullptr, &Size, &mNic),
        EFI_SUCCESS);
  }

  template <typename Protocol>
  Protocol* On(EFI_HANDLE Handle) {
    void* Interface = nullptr;
    gBS->HandleProtocol(Handle, &Protocol::kGuid, &Interface);
    return static_cast<Protocol*>(Interface);
  }

  EFI_MANAGED_NETWORK_PROTOCOL* NewChild(EFI_HANDLE Service = nullptr,
                                         const EFI_MANAGED_NETWORK_CONFIG_DATA* Config = &kConfig) {
    auto* const Binding =
        On<EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL>(Service ? Service : mNic);
    EFI_HANDLE Child = nullptr;
    if (Binding == nullptr || EFI_ERROR(Binding->CreateChild(Binding, &Child))) return nullptr;
    mChildren.push_back(Child);
    auto* const Mnp = On<EFI_MANAGED_NETWORK_PROTOCOL>(Child);
    if (Config != nullptr) Mnp->Configure(Mnp, Config);
    return Mnp;
  }

  // Sends DataLength bytes of Fill through Mnp in the given pieces.
  EFI_STATUS Send(EFI_MANAGED_NETWORK_PROTOCOL* Mnp, std::vector<UINT32> Pieces, UINT8 Fill,
                  const UINT8* Destination = kPeer) {
    std::vector<UINT8> Bytes(4096, Fill);
    struct {
      EFI_MANAGED_NETWORK_TRANSMIT_DATA Data;
      EFI_MANAGED_NETWORK_FRAGMENT_DATA More[8];
    } Request{};
    EFI_MAC_ADDRESS To{};
    std::memcpy(To.Addr, Destination, 6);
    Request.Data.DestinationAddress = &To;
    Request.Data.ProtocolType = kIpv4;
    Request.Data.FragmentCount = static_cast<UINT16>(Pieces.size());
    UINT32 Offset = 0;
    EFI_MANAGED_NETWORK_FRAGMENT_DATA* const Table = &Request.Data.FragmentTable[0];
    for (UINTN Index = 0; Index < Pieces.size(); ++Index) {
      Table[Index] = {Pieces[Index], Bytes.data() + Offset};
      Offset += Pieces[Index];
    }
    Request.Data.DataLength = Offset;
    Completion Sent;
    Sent.Value.Packet.TxData = &Request.Data;
    const EFI_STATUS Status = Mnp->Transmit(Mnp, &Sent.Value);
    if (!EFI_ERROR(Status)) EXPECT_EQ(Sent.Done, std::vector<EFI_STATUS>{EFI_SUCCESS});
    return Status;
  }

  void Arrive(const UINT8* Destination, UINT16 Type, UINT8 Mark) {
    UINT8 To[6];
    std::memcpy(To, Destination, 6);
    mDevice.Incoming.push_back(EthernetFrame(To, kPeer, Type, std::vector<UINT8>(46, Mark)));
  }

  void Pump(EFI_MANAGED_NETWORK_PROTOCOL* Mnp) {
    mDevice.Serve();
    Mnp->Poll(Mnp);
  }

  FakeVirtioNet mDevice;
  EFI_HANDLE mNic = nullptr;
  std::vector<EFI_HANDLE> mChildren;
};

TEST_F(ManagedNetworkTest, EachChildGetsAPrivateCopyThatItsRecycleEventFrees) {
  EFI_MANAGED_NETWORK_CONFIG_DATA ArpOnly = kConfig;
  ArpOnly.ProtocolTypeFilter = kArp;
  EFI_MANAGED_NETWORK_PROTOCOL* const Any = NewChild();
  EFI_MANAGED_NETWORK_PROTOCOL* const Other = NewChild();
  EFI_MANAGED_NETWORK_PROTOCOL* const Arp = NewChild(nullptr, &ArpOnly);
  Completion First, Second, Third;
  ASSERT_EQ(Any->Receive(Any, &First.Value), EFI_SUCCESS);
  ASSERT_EQ(Other->Receive(Other, &Second.Value), EFI_SUCCESS);
  ASSERT_EQ(Arp->Receive(Arp, &Third.Value), EFI_SUCCESS);
  const UINTN Live = Memory.LiveCount();
  EXPECT_EQ(Any->Receive(Any, &First.Value), EFI_ACCESS_DENIED);
  Arrive(FakeVirtioNet::kMac, kIpv4, 0x11);
  Pump(Any);
  ASSERT_EQ(First.Done, std::vector<EFI_STATUS>{EFI_SUCCESS});
  ASSERT_EQ(Second.Done, std::vector<EFI_STATUS>{EFI_SUCCESS});
  EXPECT_TRUE(Third.Done.empty());

  EFI_MANAGED_NETWORK_RECEIVE_DATA& Mine = *First.Value.Packet.RxData;
  EFI_MANAGED_NETWORK_RECEIVE_DATA& Theirs = *Second.Value.Packet.RxData;
  EXPECT_EQ(Mine.ProtocolType, kIpv4);
  EXPECT_EQ(Mine.HeaderLength, 14U);
  EXPECT_EQ(Mine.DataLength, 46U);
  EXPECT_FALSE(Mine.BroadcastFlag || Mine.MulticastFlag || Mine.PromiscuousFlag);
  EXPECT_EQ(std::memcmp(Mine.SourceAddress, kPeer, 6), 0);
  static_cast<UINT8*>(Mine.PacketData)[0] = 0x99;  // Headers are swapped in place.
  EXPECT_EQ(static_cast<UINT8*>(Theirs.PacketData)[0], 0x11);
  gBS->SignalEvent(Mine.RecycleEvent);
  gBS->SignalEvent(Theirs.RecycleEvent);
  EXPECT_EQ(Memory.LiveCount(), Live);
}

TEST_F(ManagedNetworkTest, FramesWithoutATokenWaitInOrder) {
  EFI_MANAGED_NETWORK_PROTOCOL* const Mnp = NewChild();
  // More than a 32768-byte datagram's fragments, and more than the device's ring.
  for (UINT8 Index = 0; Index < 40; ++Index) Arrive(kBroadcast, kIpv4, Index);
  for (int Round = 0; Round < 4; ++Round) Pump(Mnp);
  for (UINT8 Index = 0; Index < 40; ++Index) {
    Completion Got;
    ASSERT_EQ(Mnp->Receive(Mnp, &Got.Value), EFI_SUCCESS);
    ASSERT_EQ(Got.Done, std::vector<EFI_STATUS>{EFI_SUCCESS}) << int{Index};
    EXPECT_TRUE(Got.Value.Packet.RxData->BroadcastFlag);
    EXPECT_EQ(static_cast<UINT8*>(Got.Value.Packet.RxData->PacketData)[0], Index);
    gBS->SignalEvent(Got.Value.Packet.RxData->RecycleEvent);
  }
}

TEST_F(ManagedNetworkTest, TheBackgroundTimerPollsUnlessAChildTurnsItOff) {
  EFI_MANAGED_NETWORK_CONFIG_DATA Quiet = kConfig;
  Quiet.DisableBackgroundPolling = true;
  EFI_MANAGED_NETWORK_PROTOCOL* const Mnp = NewChild(nullptr, &Quiet);
  Completion Got;
  ASSERT_EQ(Mnp->Receive(Mnp, &Got.Value), EFI_SUCCESS);
  Arrive(kBroadcast, kIpv4, 1);
  mDevice.Serve();
  AdvanceTime(std::chrono::milliseconds(50));
  EXPECT_TRUE(Got.Done.empty());
  ASSERT_EQ(Mnp->Configure(Mnp, &kConfig), EFI_SUCCESS);  // Configure again: the token stays.
  AdvanceTime(std::chrono::milliseconds(20));
  ASSERT_EQ(Got.Done, std::vector<EFI_STATUS>{EFI_SUCCESS});
  gBS->SignalEvent(Got.Value.Packet.RxData->RecycleEvent);
}

TEST_F(ManagedNetworkTest, TransmitJoinsTheFragmentsBehindTheHeader) {
  EFI_MANAGED_NETWORK_PROTOCOL* const Mnp = NewChild();
  ASSERT_EQ(Send(Mnp, {20, 8, 1472}, 0x45), EFI_SUCCESS);
  ASSERT_EQ(Send(Mnp, {10}, 0x46), EFI_SUCCESS);
  mDevice.Serve();
  ASSERT_EQ(mDevice.Sent.size(), 2U);
  EXPECT_EQ(mDevice.Sent[0],
            EthernetFrame(kPeer, FakeVirtioNet::kMac, kIpv4, std::vector<UINT8>(1500, 0x45)));
  std::vector<UINT8> Short(10, 0x46);
  Short.resize(46);  // Padded to the shortest frame.
  EXPECT_EQ(mDevice.Sent[1], EthernetFrame(kPeer, FakeVirtioNet::kMac, kIpv4, Short));
  EXPECT_EQ(Send(Mnp, {1000, 501}, 0), EFI_INVALID_PARAMETER);

  // Many frames: the driver takes its buffers back as the device is done with them.
  for (int Index = 0; Index < 40; ++Index) {
    ASSERT_EQ(Send(Mnp, {100}, 1), EFI_SUCCESS);
    mDevice.Serve();
  }
  EXPECT_EQ(mDevice.Sent.size(), 42U);
}

TEST_F(ManagedNetworkTest, BadRequestsAndUnconfiguredChildrenAreRefused) {
  EFI_MANAGED_NETWORK_PROTOCOL* const Mnp = NewChild(nullptr, nullptr);
  EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
  EFI_SIMPLE_NETWORK_MODE Mode{};
  // The link's mode is there before the child is configured.
  mDevice.LinkUp = false;
  EXPECT_EQ(Mnp->GetModeData(Mnp, &Config, &Mode), EFI_NOT_STARTED);
  EXPECT_EQ(Mode.State, EfiSimpleNetworkInitialized);
  EXPECT_EQ(Mode.MediaHeaderSize, 14U);
  EXPECT_FALSE(Mode.MediaPresent);
  Completion Pending;
  EXPECT_EQ(Mnp->Receive(Mnp, &Pending.Value), EFI_NOT_STARTED);
  EXPECT_EQ(Send(Mnp, {10}, 0), EFI_NOT_STARTED);
  EXPECT_EQ(Mnp->Poll(Mnp), EFI_NOT_STARTED);

  ASSERT_EQ(Mnp->Configure(Mnp, &kConfig), EFI_SUCCESS);
  EXPECT_EQ(Send(Mnp, {}, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Send(Mnp, {1501}, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Mnp->Transmit(Mnp, nullptr), EFI_INVALID_PARAMETER);
  EFI_IP_ADDRESS Unicast{};
  Unicast.v4 = {{10, 0, 2, 15}};
  EFI_MAC_ADDRESS Mac{};
  EXPECT_EQ(Mnp->McastIpToMac(Mnp, false, &Unicast, &Mac), EFI_INVALID_PARAMETER);
  EFI_IP_ADDRESS Group{};
  Group.v4 = {{224, 0, 0, 22}};
  ASSERT_EQ(Mnp->McastIpToMac(Mnp, false, &Group, &Mac), EFI_SUCCESS);
  EXPECT_EQ(Mac.Addr[5], 22);
  EXPECT_EQ(Mnp->Groups(Mnp, true, reinterpret_cast<const EFI_MAC_ADDRESS*>(kPeer)),
            EFI_INVALID_PARAMETER);
}

TEST_F(ManagedNetworkTest, CancelAndResetCompleteTheTokensBeforeTheyReturn) {
  EFI_MANAGED_NETWORK_PROTOCOL* const Mnp = NewChild();
  Completion First, Second, Third;
  ASSERT_EQ(Mnp->Receive(Mnp, &First.Value), EFI_SUCCESS);
  ASSERT_EQ(Mnp->Receive(Mnp, &Second.Value), EFI_SUCCESS);
  ASSERT_EQ(Mnp->Cancel(Mnp, &Second.Value), EFI_SUCCESS);
  EXPECT_EQ(Second.Done, std::vector<EFI_STATUS>{EFI_ABORTED});
  EXPECT_EQ(Mnp->Cancel(Mnp, &Second.Value), EFI_NOT_FOUND);
  ASSERT_EQ(Mnp->Receive(Mnp, &Third.Value), EFI_SUCCESS);
  ASSERT_EQ(Mnp->Cancel(Mnp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(First.Done, std::vector<EFI_STATUS>{EFI_ABORTED});
  EXPECT_EQ(Third.Done, std::vector<EFI_STATUS>{EFI_ABORTED});

  Completion Fourth;
  ASSERT_EQ(Mnp->Receive(Mnp, &Fourth.Value), EFI_SUCCESS);
  ASSERT_EQ(Mnp->Configure(Mnp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Fourth.Done, std::vector<EFI_STATUS>{EFI_ABORTED});
}

TEST_F(ManagedNetworkTest, MulticastReachesOnlyTheChildrenInTheGroup) {
  EFI_MANAGED_NETWORK_PROTOCOL* const Member = NewChild();
  EFI_MANAGED_NETWORK_PROTOCOL* const Outsider = NewChild();
  const auto* const Group = reinterpret_cast<const EFI_MAC_ADDRESS*>(kGroup);
  ASSERT_EQ(Member->Groups(Member, true, Group), EFI_SUCCESS);
  EXPECT_EQ(Member->Groups(Member, true, Group), EFI_ALREADY_STARTED);
  EXPECT_EQ(mDevice.Connect()->Mode->MCastFilterCount, 1U);
  Completion ToMember, ToOutsider;
  Member->Receive(Member, &ToMember.Value);
  Outsider->Receive(Outsider, &ToOutsider.Value);
  Arrive(kGroup, kIpv4, 3);
  Pump(Member);
  ASSERT_EQ(ToMember.Done, std::vector<EFI_STATUS>{EFI_SUCCESS});
  EXPECT_TRUE(ToMember.Value.Packet.RxData->MulticastFlag);
  EXPECT_TRUE(ToOutsider.Done.empty());
  gBS->SignalEvent(ToMember.Value.Packet.RxData->RecycleEvent);

  ASSERT_EQ(Member->Groups(Member, false, Group), EFI_SUCCESS);
  EXPECT_EQ(Member->Groups(Member, false, Group), EFI_NOT_FOUND);
  EXPECT_EQ(mDevice.Connect()->Mode->MCastFilterCount, 0U);
}

TEST_F(ManagedNetworkTest, DisconnectingTheInterfaceDestroysTheChildren) {
  EFI_MANAGED_NETWORK_PROTOCOL* const Mnp = NewChild();
  Completion Pending;
  ASSERT_EQ(Mnp->Receive(Mnp, &Pending.Value), EFI_SUCCESS);
  ASSERT_EQ(gBS->DisconnectController(mNic, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Pending.Done, std::vector<EFI_STATUS>{EFI_ABORTED});
  EXPECT_EQ(On<EFI_MANAGED_NETWORK_PROTOCOL>(mChildren[0]), nullptr);
  EXPECT_EQ(On<EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL>(mNic), nullptr);
  EXPECT_EQ(On<EFI_VLAN_CONFIG_PROTOCOL>(mNic), nullptr);
  // And it comes back.
  ASSERT_EQ(gBS->ConnectController(mNic, nullptr, nullptr, true), EFI_SUCCESS);
  EXPECT_NE(NewChild(), nullptr);
}

TEST_F(ManagedNetworkTest, AVlanIsAServiceOfItsOwnThatTagsAndUntags) {
  auto* const Vlan = On<EFI_VLAN_CONFIG_PROTOCOL>(mNic);
  ASSERT_NE(Vlan, nullptr);
  UINT16 Count = 99;
  EFI_VLAN_FIND_DATA* Entries = nullptr;
  EXPECT_EQ(Vlan->Find(Vlan, nullptr, &Count, &Entries), EFI_NOT_FOUND);
  EXPECT_EQ(Count, 0);
  EXPECT_EQ(Vlan->Set(Vlan, 4095, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Vlan->Set(Vlan, 10, 8), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Vlan->Set(Vlan, 10, 3), EFI_SUCCESS);
  ASSERT_EQ(Vlan->Find(Vlan, nullptr, &Count, &Entries), EFI_SUCCESS);
  ASSERT_EQ(Count, 1);
  EXPECT_EQ(Entries[0].VlanId, 10);
  EXPECT_EQ(Entries[0].Priority, 3);
  gBS->FreePool(Entries);
  const auto Stored = Variables.Get(u"525400123456", "1D9A5E63-8B1E-4F44-9C07-6A2E4B1F53C8"_guid);
  ASSERT_TRUE(Stored.has_value());
  EXPECT_EQ(Stored->size(), 4U);

  // The VLAN's handle: the interface's path and a VLAN node, with its own service binding.
  EFI_HANDLE* Handles = nullptr;
  UINTN HandleCount = 0;
  ASSERT_EQ(
      gBS->LocateHandleBuffer(ByProtocol, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::kGuid,
                              nullptr, &HandleCount, &Handles),
      EFI_SUCCESS);
  ASSERT_EQ(HandleCount, 2U);
  const EFI_HANDLE Tagged = Handles[0] == mNic ? Handles[1] : Handles[0];
  gBS->FreePool(Handles);
  const EFI_DEVICE_PATH_PROTOCOL* Node = GetHandleDevicePath(Tagged);
  while (!IsDevicePathEnd(GetNextDevicePathNode(Node))) Node = GetNextDevicePathNode(Node);
  ASSERT_EQ(DevicePathSubType(Node), MSG_VLAN_DP);
  VLAN_DEVICE_PATH VlanNode;
  std::memcpy(&VlanNode, Node, sizeof VlanNode);
  EXPECT_EQ(VlanNode.VlanId, 10);

  EFI_MANAGED_NETWORK_PROTOCOL* const OnVlan = NewChild(Tagged);
  EFI_MANAGED_NETWORK_PROTOCOL* const Untagged = NewChild();
  ASSERT_EQ(Send(OnVlan, {46}, 0x45), EFI_SUCCESS);
  mDevice.Serve();
  ASSERT_EQ(mDevice.Sent.size(), 1U);
  const std::vector<UINT8>& Frame = mDevice.Sent[0];
  ASSERT_GE(Frame.size(), 18U);
  EXPECT_EQ(Frame[12], 0x81);
  EXPECT_EQ(Frame[13], 0x00);
  EXPECT_EQ(Frame[14], 3 << 5);  // The priority, then the VLAN.
  EXPECT_EQ(Frame[15], 10);
  EXPECT_EQ(Frame[16], 0x08);
  EXPECT_EQ(Frame[17], 0x00);
  EXPECT_EQ(Frame[18], 0x45);

  Completion ToVlan, ToUntagged;
  OnVlan->Receive(OnVlan, &ToVlan.Value);
  Untagged->Receive(Untagged, &ToUntagged.Value);
  std::vector<UINT8> Incoming = EthernetFrame(kBroadcast, kPeer, 0x8100, {0x00, 10, 0x08, 0x00});
  Incoming.resize(64, 0x77);
  mDevice.Incoming.push_back(Incoming);
  Pump(OnVlan);
  ASSERT_EQ(ToVlan.Done, std::vector<EFI_STATUS>{EFI_SUCCESS});
  EXPECT_TRUE(ToUntagged.Done.empty());
  EFI_MANAGED_NETWORK_RECEIVE_DATA& Data = *ToVlan.Value.Packet.RxData;
  EXPECT_EQ(Data.ProtocolType, kIpv4);
  EXPECT_EQ(Data.DataLength, 46U);
  EXPECT_EQ(static_cast<UINT8*>(Data.MediaHeader)[12], 0x08);
  EXPECT_EQ(static_cast<UINT8*>(Data.PacketData)[0], 0x77);
  gBS->SignalEvent(Data.RecycleEvent);

  // The list outlives the driver, and Remove takes the handle and its children away.
  ASSERT_EQ(gBS->DisconnectController(mNic, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(gBS->ConnectController(mNic, nullptr, nullptr, true), EFI_SUCCESS);
  auto* const Again = On<EFI_VLAN_CONFIG_PROTOCOL>(mNic);
  ASSERT_EQ(Again->Find(Again, nullptr, &Count, &Entries), EFI_SUCCESS);
  EXPECT_EQ(Count, 1);
  gBS->FreePool(Entries);
  EXPECT_EQ(Again->Remove(Again, 11), EFI_NOT_FOUND);
  ASSERT_EQ(Again->Remove(Again, 10), EFI_SUCCESS);
  EXPECT_EQ(Again->Find(Again, nullptr, &Count, &Entries), EFI_NOT_FOUND);
  EXPECT_FALSE(Variables.Get(u"525400123456", "1D9A5E63-8B1E-4F44-9C07-6A2E4B1F53C8"_guid));
}

}  // namespace

// The timer's poll leaves frames in the ring, so that a flood cannot fill the console's tick; a
// caller of Poll, who waits on the network, takes more at a time.
TEST_F(ManagedNetworkTest, ATickTakesFewerFramesThanACallerOfPoll) {
  EFI_MANAGED_NETWORK_PROTOCOL* const Mnp = NewChild();
  const auto Taken = [&] {
    int Count = 0;
    for (;;) {
      Completion Got;
      if (EFI_ERROR(Mnp->Receive(Mnp, &Got.Value)) || Got.Done.empty()) {
        Mnp->Cancel(Mnp, &Got.Value);
        return Count;
      }
      gBS->SignalEvent(Got.Value.Packet.RxData->RecycleEvent);
      ++Count;
    }
  };
  for (int Index = 0; Index < 200; ++Index) Arrive(kBroadcast, kIpv4, static_cast<UINT8>(Index));
  mDevice.Serve();
  AdvanceTime(std::chrono::milliseconds(10));
  EXPECT_EQ(Taken(), 32);
  Mnp->Poll(Mnp);
  EXPECT_EQ(Taken(), 64);
}
