// A boot manager for the network test. On the first interface it resolves the peer 10.0.2.2 with
// ARP as 10.0.2.15, sends the peer a frame of the local experimental type through a managed
// network child and logs the frame that comes back; the ARP child stays, to answer the peer.
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Arp.h>
#include <Protocol/Bds.h>
#include <Protocol/ManagedNetwork.h>

namespace {

constexpr UINT8 kStation[4] = {10, 0, 2, 15};
constexpr UINT8 kPeer[4] = {10, 0, 2, 2};
constexpr UINT16 kProbeType = 0x88B5;
constexpr CHAR8 kHello[] = "hello from the guest";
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

  const EFI_MANAGED_NETWORK_CONFIG_DATA MnpConfig{.ReceivedQueueTimeoutValue = 0,
                                                  .TransmitQueueTimeoutValue = 0,
                                                  .ProtocolTypeFilter = kProbeType,
                                                  .EnableUnicastReceive = true,
                                                  .EnableMulticastReceive = false,
                                                  .EnableBroadcastReceive = false,
                                                  .EnablePromiscuousReceive = false,
                                                  .FlushQueuesOnReset = true,
                                                  .EnableReceiveTimestamps = false,
                                                  .DisableBackgroundPolling = false};
  WriteDebugMessage(DEBUG_INFO, "NetProbe: MNP configure %r\n", Mnp->Configure(Mnp, &MnpConfig));
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Received{};
  gBS->CreateEvent(0, 0, nullptr, nullptr, &Received.Event);
  WriteDebugMessage(DEBUG_INFO, "NetProbe: receive %r\n", Mnp->Receive(Mnp, &Received));

  // The text in two pieces, to go through the fragment table.
  struct {
    EFI_MANAGED_NETWORK_TRANSMIT_DATA Data;
    EFI_MANAGED_NETWORK_FRAGMENT_DATA Second;
  } Request{};
  Request.Data.DestinationAddress = &PeerMac;
  Request.Data.ProtocolType = kProbeType;
  Request.Data.DataLength = sizeof kHello - 1;
  Request.Data.FragmentCount = 2;
  EFI_MANAGED_NETWORK_FRAGMENT_DATA* const Table = &Request.Data.FragmentTable[0];
  Table[0] = {6, const_cast<CHAR8*>(kHello)};
  Table[1] = {sizeof kHello - 1 - 6, const_cast<CHAR8*>(kHello + 6)};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Sent{};
  gBS->CreateEvent(0, 0, nullptr, nullptr, &Sent.Event);
  Sent.Packet.TxData = &Request.Data;
  WriteDebugMessage(DEBUG_INFO, "NetProbe: transmit %r\n", Mnp->Transmit(Mnp, &Sent));

  if (!WaitFor(Received.Event) || EFI_ERROR(Received.Status)) {
    WriteDebugMessage(DEBUG_INFO, "NetProbe: nothing received\n");
    return;
  }
  const EFI_MANAGED_NETWORK_RECEIVE_DATA& Data = *Received.Packet.RxData;
  CHAR8 Text[64] = {};
  CopyMem(Text, Data.PacketData, Data.DataLength < sizeof Text ? Data.DataLength : sizeof Text - 1);
  WriteDebugMessage(DEBUG_INFO, "NetProbe: received \"%a\"\n", Text);
  gBS->SignalEvent(Data.RecycleEvent);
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
