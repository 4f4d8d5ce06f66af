// A boot manager for the network test. On the first interface it resolves the peer 10.0.2.2 with
// ARP as 10.0.2.15, sends the peer a frame of the local experimental type through a managed
// network child and logs the frame that comes back; then it does the same on VLAN 10 with
// priority 3. The ARP child stays, to answer the peer.
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HardwareLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Arp.h>
#include <Protocol/Bds.h>
#include <Protocol/DevicePath.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/VlanConfig.h>

namespace {

constexpr UINT8 kStation[4] = {10, 0, 2, 15};
constexpr UINT8 kPeer[4] = {10, 0, 2, 2};
constexpr UINT16 kProbeType = 0x88B5;
constexpr CHAR8 kHello[] = "hello from the guest";
constexpr CHAR8 kHelloTagged[] = "hello on the VLAN";
constexpr UINTN kWaitSteps = 500;
constexpr UINTN kStepMicroseconds = 10'000;

// Waits up to five seconds; the timers, and the managed network's polling, run meanwhile.
bool WaitFor(EFI_EVENT Event) {
  for (UINTN Step = 0; Step < kWaitSteps; ++Step) {
    if (gBS->CheckEvent(Event) == EFI_SUCCESS) return true;
    gBS->Stall(kStepMicroseconds);
  }
  return false;
}

template <typename Protocol>
Protocol* NewChild(EFI_HANDLE Nic, const EFI_GUID& Binding) {
  EFI_SERVICE_BINDING_PROTOCOL* Service = nullptr;
  EFI_HANDLE Child = nullptr;
  Protocol* Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Nic, &Binding, reinterpret_cast<void**>(&Service))) ||
      EFI_ERROR(Service->CreateChild(Service, &Child)) ||
      EFI_ERROR(HandleProtocol(Child, Interface))) {
    return nullptr;
  }
  return Interface;
}

constexpr EFI_MANAGED_NETWORK_CONFIG_DATA kProbeConfig{.ReceivedQueueTimeoutValue = 0,
                                                       .TransmitQueueTimeoutValue = 0,
                                                       .ProtocolTypeFilter = kProbeType,
                                                       .EnableUnicastReceive = true,
                                                       .EnableMulticastReceive = false,
                                                       .EnableBroadcastReceive = false,
                                                       .EnablePromiscuousReceive = false,
                                                       .FlushQueuesOnReset = true,
                                                       .EnableReceiveTimestamps = false,
                                                       .DisableBackgroundPolling = false};

// Sends Text to Peer through Mnp, in two pieces, and logs what comes back under Name.
void Exchange(EFI_MANAGED_NETWORK_PROTOCOL& Mnp, EFI_MAC_ADDRESS& Peer, const CHAR8* Text,
              UINT32 Length, const CHAR8* Name) {
  WriteDebugMessage(DEBUG_INFO, "NetProbe: %a configure %r\n", Name,
                    Mnp.Configure(&Mnp, &kProbeConfig));
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Received{};
  gBS->CreateEvent(0, 0, nullptr, nullptr, &Received.Event);
  WriteDebugMessage(DEBUG_INFO, "NetProbe: %a receive %r\n", Name, Mnp.Receive(&Mnp, &Received));
  struct {
    EFI_MANAGED_NETWORK_TRANSMIT_DATA Data;
    EFI_MANAGED_NETWORK_FRAGMENT_DATA Second;
  } Request{};
  Request.Data.DestinationAddress = &Peer;
  Request.Data.ProtocolType = kProbeType;
  Request.Data.DataLength = Length;
  Request.Data.FragmentCount = 2;
  EFI_MANAGED_NETWORK_FRAGMENT_DATA* const Table = &Request.Data.FragmentTable[0];
  Table[0] = {6, const_cast<CHAR8*>(Text)};
  Table[1] = {Length - 6, const_cast<CHAR8*>(Text + 6)};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Sent{};
  gBS->CreateEvent(0, 0, nullptr, nullptr, &Sent.Event);
  Sent.Packet.TxData = &Request.Data;
  WriteDebugMessage(DEBUG_INFO, "NetProbe: %a transmit %r\n", Name, Mnp.Transmit(&Mnp, &Sent));
  if (!WaitFor(Received.Event) || EFI_ERROR(Received.Status)) {
    WriteDebugMessage(DEBUG_INFO, "NetProbe: %a nothing received\n", Name);
    return;
  }
  const EFI_MANAGED_NETWORK_RECEIVE_DATA& Data = *Received.Packet.RxData;
  CHAR8 Reply[64] = {};
  CopyMem(Reply, Data.PacketData,
          Data.DataLength < sizeof Reply ? Data.DataLength : sizeof Reply - 1);
  WriteDebugMessage(DEBUG_INFO, "NetProbe: %a received \"%a\"\n", Name, Reply);
  gBS->SignalEvent(Data.RecycleEvent);
}

// The service binding handle whose path ends in a node for VLAN Id.
EFI_HANDLE FindVlan(UINT16 Id) {
  for (EFI_HANDLE Handle : LocateHandles(&EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::kGuid)) {
    const EFI_DEVICE_PATH_PROTOCOL* Node = GetHandleDevicePath(Handle);
    if (Node == nullptr || IsDevicePathEnd(Node)) continue;
    while (!IsDevicePathEnd(GetNextDevicePathNode(Node))) Node = GetNextDevicePathNode(Node);
    VLAN_DEVICE_PATH Vlan;
    if (DevicePathSubType(Node) != MSG_VLAN_DP) continue;
    CopyMem(&Vlan, Node, sizeof Vlan);
    if (Vlan.VlanId == Id) return Handle;
  }
  return nullptr;
}

void Probe() {
  const PoolVector<EFI_HANDLE> Nics = LocateHandles(&EFI_ARP_SERVICE_BINDING_PROTOCOL::kGuid);
  WriteDebugMessage(DEBUG_INFO, "NetProbe: %d interfaces\n", Nics.size());
  if (Nics.empty()) return;
  auto* const Arp = NewChild<EFI_ARP_PROTOCOL>(Nics[0], EFI_ARP_SERVICE_BINDING_PROTOCOL::kGuid);
  auto* const Mnp = NewChild<EFI_MANAGED_NETWORK_PROTOCOL>(
      Nics[0], EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::kGuid);
  if (Arp == nullptr || Mnp == nullptr) return;

  const EFI_ARP_CONFIG_DATA ArpConfig{0x0800, 4, const_cast<UINT8*>(kStation), 0, 0, 0};
  WriteDebugMessage(DEBUG_INFO, "NetProbe: ARP configure %r\n", Arp->Configure(Arp, &ArpConfig));
  EFI_EVENT Resolved = nullptr;
  gBS->CreateEvent(0, 0, nullptr, nullptr, &Resolved);
  EFI_MAC_ADDRESS PeerMac{};
  EFI_STATUS Status = Arp->Request(Arp, kPeer, Resolved, &PeerMac);
  if (Status == EFI_NOT_READY) Status = WaitFor(Resolved) ? EFI_SUCCESS : EFI_TIMEOUT;
  const UINT8* const Mac = PeerMac.Addr;
  WriteDebugMessage(DEBUG_INFO, "NetProbe: resolved %r %02x:%02x:%02x:%02x:%02x:%02x\n", Status,
                    Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5]);

  Exchange(*Mnp, PeerMac, kHello, sizeof kHello - 1, "untagged");

  EFI_VLAN_CONFIG_PROTOCOL* Vlans = nullptr;
  if (EFI_ERROR(HandleProtocol(Nics[0], Vlans))) return;
  WriteDebugMessage(DEBUG_INFO, "NetProbe: VLAN set %r\n", Vlans->Set(Vlans, 10, 3));
  const EFI_HANDLE Tagged = FindVlan(10);
  auto* const OnVlan = Tagged != nullptr
                           ? NewChild<EFI_MANAGED_NETWORK_PROTOCOL>(
                                 Tagged, EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::kGuid)
                           : nullptr;
  if (OnVlan == nullptr) return;
  Exchange(*OnVlan, PeerMac, kHelloTagged, sizeof kHelloTagged - 1, "tagged");
}

void EFIAPI Enter(EFI_BDS_ARCH_PROTOCOL*) {
  for (EFI_HANDLE Handle : LocateHandles(nullptr))
    gBS->ConnectController(Handle, nullptr, nullptr, true);
  Probe();
  WriteDebugMessage(DEBUG_INFO, "NetProbe: done\n");
  for (;;) gBS->Stall(kStepMicroseconds);  // The ARP child answers the peer meanwhile.
}

EFI_BDS_ARCH_PROTOCOL mBds{Enter};

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) { return InstallProtocol(Image, mBds); }

}  // namespace

UEFI_IMAGE_ENTRY(Main)
