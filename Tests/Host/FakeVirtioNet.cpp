/*
 * Plays the device side of a legacy virtio network function behind I/O port handlers. The driver
 * selects a queue, then reads its size or gives its address; from then on ServeQueue works
 * directly on the rings in the driver's memory. A notification or a test's call runs Serve, which
 * moves frames between those rings and Sent or Incoming, but only once the driver has set its
 * driver-OK status bit.
 */
#include "FakeVirtioNet.h"

#include <cstring>

#include <Host/DxeTest.h>
#include <Host/FakeHardware.h>
#include <IndustryStandard/Virtio.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Library/UefiLib.h>

#include "../../StandInPkg/PciBus/PciBus.h"
#include "../../StandInPkg/PciBus/RootBridge.h"
#include "../../StandInPkg/VirtioNet/VirtioNet.h"

namespace {

using namespace Virtio;

constexpr PciWindows kWindows{.Io = {0xC000, 0x1000}, .Memory32 = {0x80000000, 0x1000000}};

}  // namespace

FakeVirtioNet::FakeVirtioNet() {
  // The handlers receive offsets, so port 0xC012 arrives as 0x12. They cover the first 0x40 ports
  // of the window, where the bus driver has to place the function's BAR of the same size.
  Machine().Ports.push_back(
      {kWindows.Io.Base, 0x40,
       [this](UINT64 Port, UINTN Width) { return Read(Port - kWindows.Io.Base, Width); },
       [this](UINT64 Port, UINTN, UINT64 Value) {
         Write(Port - kWindows.Io.Base, static_cast<UINT32>(Value));
       }});
  InstallDevicePathProtocols();
  auto& Function = mBus.Add(3, 0, kVendorId, 0x1000, 0x020000);
  Function.Set<UINT16>(kSubsystemIdRegister, kNetworkSubsystem);
  FakePci::AddBar(Function, 0, 0x40, 1);
  auto Root = MakePool<RootBridge>(kWindows);
  Root->Install();
  // Ownership leaves the pool pointer here. The member is untyped because the header does not know
  // RootBridge; Bridge casts it back.
  mBridge = Root.Release();
  InstallDeviceDriver<PciBus>(HostDxe::NewHandle());
  InstallDeviceDriver<VirtioNet>(HostDxe::NewHandle());
}

EFI_HANDLE FakeVirtioNet::Bridge() const { return static_cast<RootBridge*>(mBridge)->Handle(); }

EFI_SIMPLE_NETWORK_PROTOCOL* FakeVirtioNet::Connect() {
  gBS->ConnectController(Bridge(), nullptr, nullptr, true);
  return LocateProtocolOrNull<EFI_SIMPLE_NETWORK_PROTOCOL>();
}

UINT64 FakeVirtioNet::Read(UINT64 Offset, UINTN Width) {
  if (Offset >= LegacyRegister::kDeviceConfig) {
    UINT8 Config[8] = {};
    std::memcpy(Config, kMac, sizeof kMac);
    Config[kNetStatusOffset] = LinkUp ? kNetLinkUp : 0;
    UINT64 Value = 0;
    const UINT64 At = Offset - LegacyRegister::kDeviceConfig;
    // A read that would cross the end of the eight bytes gives 0, such as two bytes at offset 7.
    if (At + Width <= sizeof Config) std::memcpy(&Value, &Config[At], Width);
    return Value;
  }
  switch (Offset) {
    case LegacyRegister::kDeviceFeatures:
      return kNetMac | kNetStatus | 1U << 15;  // And one that nobody wants.
    case LegacyRegister::kQueueSize:
      // Size 0 tells the driver that the selected queue does not exist.
      return mSelected < 2 ? kQueueSize : 0;
    case LegacyRegister::kDeviceStatus:
      return Status;
    default:
      return 0;
  }
}

void FakeVirtioNet::Write(UINT64 Offset, UINT32 Value) {
  switch (Offset) {
    case LegacyRegister::kQueueSelect:
      mSelected = static_cast<UINT16>(Value);
      break;
    case LegacyRegister::kQueueAddress:
      if (mSelected < 2) {
        // The register holds a page number. It is widened before the shift, so that a ring above 4
        // GiB keeps its upper address bits.
        mQueues[mSelected] = reinterpret_cast<UINT8*>(UINT64{Value} << kLegacyPageShift);
        mLastAvailable[mSelected] = 0;
      }
      break;
    case LegacyRegister::kDeviceStatus:
      Status = static_cast<UINT8>(Value);
      // Writing 0 resets the device. Forgetting the rings keeps a later Serve away from memory the
      // driver may have freed.
      if (Status == 0) mQueues[0] = mQueues[1] = nullptr;
      break;
    case LegacyRegister::kQueueNotify:
      ++Notifications;
      Serve();
      break;
  }
}

void FakeVirtioNet::Serve() {
  if ((Status & kStatusDriverOk) == 0) return;
  ServeQueue(kNetTransmitQueue);
  ServeQueue(kNetReceiveQueue);
}

void FakeVirtioNet::ServeQueue(UINT16 Queue) {
  UINT8* const Base = mQueues[Queue];
  if (Base == nullptr) return;
  const QueueLayout Layout{kQueueSize};
  auto* const Descriptors = reinterpret_cast<Descriptor*>(Base);
  auto* const Available = reinterpret_cast<AvailableHeader*>(Base + Layout.Available);
  auto* const Used = reinterpret_cast<UsedHeader*>(Base + Layout.Used);
  auto* const UsedRing = reinterpret_cast<UsedElement*>(Used + 1);
  Used->Flags = WantsNotifications ? 0 : kUsedNoNotify;
  UINT16& Last = mLastAvailable[Queue];
  // Both indexes run freely over 16 bits, hence the inequality test. The queue size divides 65536,
  // so slots stay in step across the wrap: 65535 uses slot 63 and the following 0 uses slot 0.
  for (; Last != Available->Index; ++Last) {
    // The buffer is not consumed, so it remains available for the next frame.
    if (Queue == kNetReceiveQueue && Incoming.empty()) return;
    const UINT16 Head = reinterpret_cast<UINT16*>(Available + 1)[Last % kQueueSize];
    std::vector<UINT8> Bytes;
    UINT32 Written = 0;
    if (Queue == kNetTransmitQueue) {
      for (UINT16 Index = Head;; Index = Descriptors[Index].Next) {
        const auto* const Data = reinterpret_cast<const UINT8*>(Descriptors[Index].Address);
        Bytes.insert(Bytes.end(), Data, Data + Descriptors[Index].Length);
        if ((Descriptors[Index].Flags & kDescriptorNext) == 0) break;
      }
      // Sent holds bare frames without the virtio header. The minimum keeps the start within the
      // data when a chain is shorter than that header.
      Sent.emplace_back(Bytes.begin() + std::min<UINTN>(Bytes.size(), sizeof(NetHeader)),
                        Bytes.end());
    } else {
      Bytes.assign(sizeof(NetHeader), 0);
      Bytes.insert(Bytes.end(), Incoming.front().begin(), Incoming.front().end());
      Incoming.pop_front();
      const Descriptor& Target = Descriptors[Head];
      // Only the head descriptor is filled, so header and frame must fit in that one buffer; the
      // excess is cut off.
      Written = static_cast<UINT32>(std::min<UINTN>(Bytes.size(), Target.Length));
      std::memcpy(reinterpret_cast<void*>(Target.Address), Bytes.data(), Written);
    }
    // The element is written before the index moves, because the index is what tells the driver
    // that the element is there.
    UsedRing[Used->Index % kQueueSize] = {Head, Written};
    ++Used->Index;
  }
}

std::vector<UINT8> EthernetFrame(const UINT8 (&Destination)[6], const UINT8 (&Source)[6],
                                 UINT16 Type, std::vector<UINT8> Payload) {
  std::vector<UINT8> Frame(Destination, Destination + 6);
  Frame.insert(Frame.end(), Source, Source + 6);
  // The type goes out in network byte order: 0x0800 becomes 08 00. No padding or checksum is
  // added.
  Frame.push_back(static_cast<UINT8>(Type >> 8));
  Frame.push_back(static_cast<UINT8>(Type));
  Frame.insert(Frame.end(), Payload.begin(), Payload.end());
  return Frame;
}
