// Receive descriptor i always carries receive buffer i. Send slot s uses descriptors 2s (the
// shared, zeroed header) and 2s + 1 (the caller's frame).
#include "VirtioNet.h"

#include <algorithm>

#include <Base/Address.h>
#include <Library/MemoryLib.h>
#include <Support/TplGuard.h>

namespace {

using namespace Virtio;

// Drives a legacy virtio network device by polling and offers it as an EFI simple network
// protocol. Start reads the MAC address, sizes the queues and allocates one shared buffer, then
// leaves the device reset; Initialize lays the rings out afresh and posts the receive buffers
// before it lets the device run. Receive copies an accepted frame out and posts its buffer again,
// whereas Transmit lends the caller's own buffer to the device until GetStatus hands it back.
// mMode.State decides which calls are allowed, and those that touch the rings raise to TPL_NOTIFY
// to keep the wait callback out.
constexpr UINT32 kWantedFeatures = kNetMac | kNetStatus;
constexpr UINTN kMacSize = 6;
constexpr UINT32 kAllFilters =
    EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST |
    EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST | EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS |
    EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;

// A full barrier for compiler and CPU, needed because the device reads and writes the rings while
// this code runs.
void Fence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

UINT16 BigEndian16(const UINT8* Bytes) { return static_cast<UINT16>(Bytes[0] << 8 | Bytes[1]); }

// Six bytes are compared, since the rest of an EFI_MAC_ADDRESS is padding for Ethernet.
bool SameMac(const UINT8* Left, const EFI_MAC_ADDRESS& Right) {
  return CompareMem(Left, Right.Addr, kMacSize) == 0;
}

}  // namespace

// Base must have room for QueueLayout.Total bytes. The zeroed memory and counters match a device
// that has just been reset, so a ring is placed only after ResetDevice.
void VirtioNet::Ring::Place(void* Base) {
  const QueueLayout Layout{Size};
  ZeroMem(Base, Layout.Total);
  Descriptors = static_cast<Descriptor*>(Base);
  Available = AtOffset<AvailableHeader>(Base, Layout.Available);
  Used = AtOffset<UsedHeader>(Base, Layout.Used);
  NextAvailable = LastUsed = 0;
}

// Publishes a chain by its head, so its descriptors must be filled in first. The counter runs
// freely through 16 bits and is reduced only to find the entry: with Size 256, an offer at
// NextAvailable 257 goes into entry 1.
void VirtioNet::Ring::Offer(UINT16 Head) {
  reinterpret_cast<UINT16*>(Available + 1)[NextAvailable % Size] = Head;
  // The entry must be visible before the index that covers it, or the device could follow a stale
  // head.
  Fence();
  Available->Index = ++NextAvailable;
  Fence();
}

// Testing for inequality rather than order keeps this right when the 16-bit index wraps from 65535
// to 0. Used is null between ResetDevice and Place, which counts as nothing to take.
bool VirtioNet::Ring::HasUsed() const { return Used != nullptr && Used->Index != LastUsed; }

// The fence keeps the flag read from overtaking the index written by Offer; otherwise the device
// could go idle unseen and not be told of the new entry.
bool VirtioNet::Ring::WantsNotification() const {
  Fence();
  return Used != nullptr && (Used->Flags & kUsedNoNotify) == 0;
}

// Call only after HasUsed has returned true. The fence stops the element from being read ahead of
// the index that announced it.
UsedElement VirtioNet::Ring::TakeUsed() {
  Fence();
  const auto* const Elements = reinterpret_cast<const volatile UsedElement*>(Used + 1);
  const volatile UsedElement& Element = Elements[LastUsed++ % Size];
  return {Element.Id, Element.Length};
}

bool VirtioNet::Supports(Consumed& Pci) { return IsTransitional(Pci, kNetworkSubsystem); }

UINT8 VirtioNet::Read8(UINT16 Register) { return ReadRegister<UINT8>(*mPci, Register); }
UINT16 VirtioNet::Read16(UINT16 Register) { return ReadRegister<UINT16>(*mPci, Register); }
UINT32 VirtioNet::Read32(UINT16 Register) { return ReadRegister<UINT32>(*mPci, Register); }
void VirtioNet::Write8(UINT16 Register, UINT8 Value) { WriteRegister(*mPci, Register, Value); }
void VirtioNet::Write16(UINT16 Register, UINT16 Value) { WriteRegister(*mPci, Register, Value); }
void VirtioNet::Write32(UINT16 Register, UINT32 Value) { WriteRegister(*mPci, Register, Value); }

EFI_STATUS VirtioNet::AllocateRings() {
  for (Ring* Each : {&mReceive, &mTransmit}) {
    // The size register answers for the selected queue, so the selection has to come first.
    Write16(LegacyRegister::kQueueSelect, Each == &mReceive ? kNetReceiveQueue : kNetTransmitQueue);
    Each->Size = Read16(LegacyRegister::kQueueSize);
    // A send slot takes two descriptors, and a size of 0 means that the queue does not exist.
    if (Each->Size < 2) return EFI_UNSUPPORTED;
  }
  mReceiveCount = std::min(mReceive.Size, kReceiveBuffers);
  // A send queue of 256 has room for 128 pairs but is held to 16 slots; a queue of 8 gives 4.
  mSlotCount = std::min<UINT16>(mTransmit.Size / 2, kTransmitSlots);
  const UINTN ReceiveRing = QueueLayout{mReceive.Size}.Total;
  const UINTN TransmitRing = QueueLayout{mTransmit.Size}.Total;
  const UINTN Buffers = ReceiveRing + TransmitRing + sizeof(NetHeader);
  // The buffer holds, in order, the receive ring, the send ring, the shared send header and the
  // receive buffers. Initialize relies on the same order when it places the rings.
  mBufferPages = SizeToPages(Buffers + UINTN{mReceiveCount} * kReceiveBufferSize);
  RETURN_IF_ERROR(
      mPci->AllocateBuffer(mPci, AllocateAnyPages, EfiBootServicesData, mBufferPages, &mBuffer, 0));
  // Ring addresses are given to the device as 32-bit page numbers, so a buffer that reaches beyond
  // them is refused. It stays in mBuffer for the destructor to free.
  if ((ToAddress(mBuffer) + PagesToSize(mBufferPages)) >> kLegacyPageShift > UINT32_MAX) {
    return EFI_UNSUPPORTED;
  }
  mTransmitHeader = AtOffset<NetHeader>(mBuffer, ReceiveRing + TransmitRing);
  mReceiveBuffers = AtOffset<UINT8>(mBuffer, Buffers);
  return EFI_SUCCESS;
}

EFI_STATUS VirtioNet::Start(Consumed& Pci, const EFI_DEVICE_PATH_PROTOCOL*) {
  mPci = &Pci;
  RETURN_IF_ERROR(Pci.Attributes(&Pci, EfiPciIoAttributeOperationGet, 0, &mOriginalAttributes));
  RETURN_IF_ERROR(Pci.Attributes(&Pci, EfiPciIoAttributeOperationEnable,
                                 EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER,
                                 nullptr));
  // From here on the destructor resets the device and restores the PCI attributes, even if a later
  // step of Start fails.
  mIsRunning = true;
  Write8(LegacyRegister::kDeviceStatus, 0);
  Write8(LegacyRegister::kDeviceStatus, kStatusAcknowledge);
  // Features that the device lacks drop out here, and Initialize later accepts exactly this set.
  mFeatures = Read32(LegacyRegister::kDeviceFeatures) & kWantedFeatures;
  if ((mFeatures & kNetMac) == 0) return EFI_UNSUPPORTED;
  RETURN_IF_ERROR(AllocateRings());
  for (UINTN Index = 0; Index < kMacSize; ++Index) {
    mMode.CurrentAddress.Addr[Index] =
        Read8(static_cast<UINT16>(LegacyRegister::kDeviceConfig + kNetMacOffset + Index));
    mMode.BroadcastAddress.Addr[Index] = 0xFF;
  }
  // The device stays idle until Initialize, which matches the stopped state set below.
  ResetDevice();

  mMode.State = EfiSimpleNetworkStopped;
  mMode.HwAddressSize = kMacSize;
  mMode.MediaHeaderSize = kMediaHeaderSize;
  mMode.MaxPacketSize = kMaxPacketSize;
  mMode.ReceiveFilterMask = kAllFilters;
  mMode.MaxMCastFilterCount = MAX_MCAST_FILTER_CNT;
  mMode.PermanentAddress = mMode.CurrentAddress;
  mMode.IfType = NET_IFTYPE_ETHERNET;
  mMode.MultipleTxSupported = true;
  mMode.MediaPresentSupported = (mFeatures & kNetStatus) != 0;
  // This stands for a device without link status, because RefreshMedia then returns before reading
  // anything.
  mMode.MediaPresent = true;
  RefreshMedia();

  RETURN_IF_ERROR(gBS->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, OnExitBootServices,
                                   this, &mExitBootServices));
  RETURN_IF_ERROR(
      gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, OnWaitForPacket, this, &mSnp.WaitForPacket));
  constexpr auto kSelf = &VirtioNet::mSnp;
  mSnp.Revision = EFI_SIMPLE_NETWORK_PROTOCOL_REVISION;
  mSnp.Start = Forward<kSelf, &VirtioNet::StartInterface>;
  mSnp.Stop = Forward<kSelf, &VirtioNet::StopInterface>;
  mSnp.Initialize = Forward<kSelf, &VirtioNet::Initialize>;
  mSnp.Reset = Forward<kSelf, &VirtioNet::Reset>;
  mSnp.Shutdown = Forward<kSelf, &VirtioNet::Shutdown>;
  mSnp.ReceiveFilters = Forward<kSelf, &VirtioNet::ReceiveFilters>;
  mSnp.StationAddress = Forward<kSelf, &VirtioNet::StationAddress>;
  mSnp.Statistics = Forward<kSelf, &VirtioNet::Statistics>;
  mSnp.MCastIpToMac = Forward<kSelf, &VirtioNet::MCastIpToMac>;
  mSnp.NvData = Forward<kSelf, &VirtioNet::NvData>;
  mSnp.GetStatus = Forward<kSelf, &VirtioNet::GetStatus>;
  mSnp.Transmit = Forward<kSelf, &VirtioNet::Transmit>;
  mSnp.Receive = Forward<kSelf, &VirtioNet::Receive>;
  mSnp.Mode = &mMode;

  CopyMem(mNode.MacAddress.Addr, mMode.CurrentAddress.Addr, kMacSize);
  mChild.Protocols.Add(mSnp);
  // Publishing comes last, since callers may use the protocol as soon as they can find it.
  return AddChild(mChild, u"Virtio Network Interface", {&mNode.Header});
}

// Keeps the device from writing into the receive buffers once their memory belongs to the
// operating system. Nothing is freed here.
void EFIAPI VirtioNet::OnExitBootServices(EFI_EVENT, void* Context) {
  static_cast<VirtioNet*>(Context)->Write8(LegacyRegister::kDeviceStatus, 0);
}

// Runs when the event is waited on or checked. It takes nothing from the ring, so Receive still
// finds the frame, but the filters may yet drop it and a signal does not promise that Receive
// succeeds.
void EFIAPI VirtioNet::OnWaitForPacket(EFI_EVENT Event, void* Context) {
  auto& Self = *static_cast<VirtioNet*>(Context);
  if (Self.mMode.State == EfiSimpleNetworkInitialized && Self.mReceive.HasUsed()) {
    gBS->SignalEvent(Event);
  }
}

// Also runs after a Start that failed partway, hence the checks for events and a buffer that may
// not exist.
VirtioNet::~VirtioNet() {
  for (EFI_EVENT Event : {mExitBootServices, mSnp.WaitForPacket}) {
    if (Event != nullptr) gBS->CloseEvent(Event);
  }
  if (!mIsRunning) return;
  // A reset makes the device forget the rings before their memory goes.
  Write8(LegacyRegister::kDeviceStatus, 0);
  if (mBuffer != nullptr) mPci->FreeBuffer(mPci, mBufferPages, mBuffer);
  // Restored last, because the register write above needs I/O access to be enabled.
  mPci->Attributes(mPci, EfiPciIoAttributeOperationSet, mOriginalAttributes, nullptr);
}

// The device forgets its rings, and frames in flight are lost.
void VirtioNet::ResetDevice() {
  Write8(LegacyRegister::kDeviceStatus, 0);
  // GetStatus will not return the buffers forgotten here, so a caller must not wait for them after
  // a reset.
  std::fill(std::begin(mSlots), std::end(mSlots), nullptr);
  // With Used null, HasUsed and WantsNotification both answer false until Place runs again.
  mReceive.Used = mTransmit.Used = nullptr;
}

// Each buffer goes back to the device as soon as its frame is taken. A device that ran out of
// buffers asks to be told of new ones; one that is taking them says it needs no notification, and
// the port write, costly in a guest, is saved.
void VirtioNet::PostReceiveBuffer(UINT16 Index) {
  // Buffer 3, for example, starts 6144 bytes into the receive area. The write flag lets the device
  // fill it, with the NetHeader ahead of the frame.
  mReceive.Descriptors[Index] = {ToAddress(mReceiveBuffers + UINTN{Index} * kReceiveBufferSize),
                                 kReceiveBufferSize, kDescriptorWrite, 0};
  mReceive.Offer(Index);
}

void VirtioNet::NotifyReceiveQueue() {
  if (mReceive.WantsNotification()) Write16(LegacyRegister::kQueueNotify, kNetReceiveQueue);
}

void VirtioNet::RefreshMedia() {
  if (!mMode.MediaPresentSupported) return;
  mMode.MediaPresent = (Read16(LegacyRegister::kDeviceConfig + kNetStatusOffset) & kNetLinkUp) != 0;
}

EFI_STATUS VirtioNet::CheckInitialized() const {
  if (mMode.State == EfiSimpleNetworkStopped) return EFI_NOT_STARTED;
  if (mMode.State != EfiSimpleNetworkInitialized) return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}

EFI_STATUS VirtioNet::StartInterface() {
  const TplGuard Guard{TPL_NOTIFY};
  if (mMode.State != EfiSimpleNetworkStopped) return EFI_ALREADY_STARTED;
  mMode.State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}

EFI_STATUS VirtioNet::StopInterface() {
  const TplGuard Guard{TPL_NOTIFY};
  if (mMode.State == EfiSimpleNetworkStopped) return EFI_NOT_STARTED;
  // Stopping without a Shutdown first is accepted, so the device has to be reset here.
  if (mMode.State == EfiSimpleNetworkInitialized) ResetDevice();
  mMode.State = EfiSimpleNetworkStopped;
  return EFI_SUCCESS;
}

// Follows the virtio start sequence: reset, acknowledge, features, queues, buffers, then driver
// OK. The two size arguments are ignored because the buffers are already allocated.
EFI_STATUS VirtioNet::Initialize(UINTN, UINTN) {
  const TplGuard Guard{TPL_NOTIFY};
  if (mMode.State == EfiSimpleNetworkStopped) return EFI_NOT_STARTED;
  // A repeated call changes nothing, so frames in flight survive it.
  if (mMode.State == EfiSimpleNetworkInitialized) return EFI_SUCCESS;
  ResetDevice();
  Write8(LegacyRegister::kDeviceStatus, kStatusAcknowledge);
  Write8(LegacyRegister::kDeviceStatus, kStatusAcknowledge | kStatusDriver);
  Write32(LegacyRegister::kGuestFeatures, mFeatures);
  const QueueLayout ReceiveLayout{mReceive.Size};
  void* const TransmitRing = AtOffset(mBuffer, ReceiveLayout.Total);
  mReceive.Place(mBuffer);
  mTransmit.Place(TransmitRing);
  ZeroMem(mTransmitHeader, sizeof(NetHeader));
  for (auto [Queue, Base] :
       {std::pair{kNetReceiveQueue, mBuffer}, {kNetTransmitQueue, TransmitRing}}) {
    Write16(LegacyRegister::kQueueSelect, Queue);
    // The shift drops the low address bits, so each ring has to begin on a legacy page boundary.
    Write32(LegacyRegister::kQueueAddress,
            static_cast<UINT32>(ToAddress(Base) >> kLegacyPageShift));
  }
  for (UINT16 Index = 0; Index < mReceiveCount; ++Index) PostReceiveBuffer(Index);
  // The device may use the queues from this write on, so rings and buffers must be ready before
  // it, and the notification comes after it.
  Write8(LegacyRegister::kDeviceStatus, kStatusAcknowledge | kStatusDriver | kStatusDriverOk);
  Write16(LegacyRegister::kQueueNotify, kNetReceiveQueue);
  mMode.State = EfiSimpleNetworkInitialized;
  RefreshMedia();
  return EFI_SUCCESS;
}

EFI_STATUS VirtioNet::Reset(BOOLEAN) {
  const TplGuard Guard{TPL_NOTIFY};
  RETURN_IF_ERROR(CheckInitialized());
  // Initialize returns at once while the state is initialized, so the state steps back first. The
  // receive filters are kept across the reset.
  mMode.State = EfiSimpleNetworkStarted;
  return Initialize(0, 0);
}

EFI_STATUS VirtioNet::Shutdown() {
  const TplGuard Guard{TPL_NOTIFY};
  RETURN_IF_ERROR(CheckInitialized());
  ResetDevice();
  mMode.State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}

// The device hears everything; the filters are applied as frames are taken from the ring.
EFI_STATUS VirtioNet::ReceiveFilters(UINT32 Enable, UINT32 Disable, BOOLEAN ResetMCastFilter,
                                     UINTN MCastFilterCnt, const EFI_MAC_ADDRESS* MCastFilter) {
  const TplGuard Guard{TPL_NOTIFY};
  RETURN_IF_ERROR(CheckInitialized());
  if (((Enable | Disable) & ~kAllFilters) != 0) return EFI_INVALID_PARAMETER;
  if (!ResetMCastFilter && (Enable & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) != 0 &&
      (MCastFilterCnt > MAX_MCAST_FILTER_CNT || (MCastFilterCnt != 0 && MCastFilter == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  // Disable is applied last, so a bit given in both masks ends up cleared.
  mMode.ReceiveFilterSetting = (mMode.ReceiveFilterSetting | Enable) & ~Disable;
  if (ResetMCastFilter) {
    mMode.MCastFilterCount = 0;
  } else if (MCastFilterCnt != 0) {
    mMode.MCastFilterCount = static_cast<UINT32>(MCastFilterCnt);
    std::copy_n(MCastFilter, MCastFilterCnt, mMode.MCastFilter);
  }
  return EFI_SUCCESS;
}

EFI_STATUS VirtioNet::StationAddress(BOOLEAN, const EFI_MAC_ADDRESS*) { return EFI_UNSUPPORTED; }

EFI_STATUS VirtioNet::Statistics(BOOLEAN, UINTN*, EFI_NETWORK_STATISTICS*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS VirtioNet::MCastIpToMac(BOOLEAN IPv6, const EFI_IP_ADDRESS* IP, EFI_MAC_ADDRESS* MAC) {
  if (IP == nullptr || MAC == nullptr) return EFI_INVALID_PARAMETER;
  if (mMode.State == EfiSimpleNetworkStopped) return EFI_NOT_STARTED;
  *MAC = {};
  if (IPv6) {
    // The last four address bytes follow the prefix: ff02::1 becomes 33:33:00:00:00:01.
    MAC->Addr[0] = MAC->Addr[1] = 0x33;
    CopyMem(&MAC->Addr[2], &IP->v6.Addr[12], 4);
    return EFI_SUCCESS;
  }
  if ((IP->v4.Addr[0] & 0xF0) != 0xE0) return EFI_INVALID_PARAMETER;
  const UINT8 Prefix[] = {
      0x01, 0x00, 0x5E, static_cast<UINT8>(IP->v4.Addr[1] & 0x7F), IP->v4.Addr[2], IP->v4.Addr[3]};
  CopyMem(MAC->Addr, Prefix, sizeof Prefix);
  return EFI_SUCCESS;
}

EFI_STATUS VirtioNet::NvData(BOOLEAN, UINTN, UINTN, void*) { return EFI_UNSUPPORTED; }

EFI_STATUS VirtioNet::GetStatus(UINT32* InterruptStatus, void** TxBuf) {
  const TplGuard Guard{TPL_NOTIFY};
  RETURN_IF_ERROR(CheckInitialized());
  // The link is read for a caller that asks about the interface, not for one that only takes its
  // sent buffers back: that one calls with every frame it sends and every poll, and a register
  // read is an exit to the device.
  if (InterruptStatus != nullptr || TxBuf == nullptr) RefreshMedia();
  if (InterruptStatus != nullptr) {
    Read8(LegacyRegister::kInterruptStatus);  // Reading acknowledges.
    *InterruptStatus = (mReceive.HasUsed() ? EFI_SIMPLE_NETWORK_RECEIVE_INTERRUPT : 0) |
                       (mTransmit.HasUsed() ? EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT : 0);
  }
  if (TxBuf != nullptr) {
    *TxBuf = nullptr;
    // One call returns at most one buffer, and null means that none is ready. The loop goes on
    // past elements whose slot is already empty.
    while (*TxBuf == nullptr && mTransmit.HasUsed()) {
      // Both descriptors of a slot map back to it: head 6 is slot 3.
      const UINT32 Slot = mTransmit.TakeUsed().Id / 2;
      if (Slot >= mSlotCount) continue;  // Not a head we offered.
      *TxBuf = std::exchange(mSlots[Slot], nullptr);
    }
  }
  return EFI_SUCCESS;
}

// The frame is not copied, so the caller must leave Buffer alone until GetStatus returns it.
// Success means queued, not sent.
EFI_STATUS VirtioNet::Transmit(UINTN HeaderSize, UINTN BufferSize, void* Buffer,
                               const EFI_MAC_ADDRESS* SrcAddr, const EFI_MAC_ADDRESS* DestAddr,
                               const UINT16* Protocol) {
  const TplGuard Guard{TPL_NOTIFY};
  RETURN_IF_ERROR(CheckInitialized());
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (BufferSize < kMediaHeaderSize) return EFI_BUFFER_TOO_SMALL;
  if (BufferSize > kMediaHeaderSize + kMaxPacketSize) return EFI_INVALID_PARAMETER;
  // A HeaderSize of 0 means that the caller has already written the Ethernet header into Buffer.
  if (HeaderSize != 0) {
    if (HeaderSize != kMediaHeaderSize || DestAddr == nullptr || Protocol == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    auto* const Header = static_cast<UINT8*>(Buffer);
    CopyMem(Header, DestAddr->Addr, kMacSize);
    CopyMem(Header + kMacSize, (SrcAddr != nullptr ? SrcAddr : &mMode.CurrentAddress)->Addr,
            kMacSize);
    // The type goes out high byte first: 0x0800 is stored as 08 00.
    Header[2 * kMacSize] = static_cast<UINT8>(*Protocol >> 8);
    Header[2 * kMacSize + 1] = static_cast<UINT8>(*Protocol);
  }
  const auto Free = std::find(mSlots, mSlots + mSlotCount, nullptr);
  // All slots are in flight; GetStatus has to take a sent buffer back before another frame fits.
  if (Free == mSlots + mSlotCount) return EFI_NOT_READY;
  const auto Slot = static_cast<UINT16>(Free - mSlots);
  const auto Head = static_cast<UINT16>(2 * Slot);
  mTransmit.Descriptors[Head] = {ToAddress(mTransmitHeader), sizeof(NetHeader), kDescriptorNext,
                                 static_cast<UINT16>(Head + 1)};
  mTransmit.Descriptors[Head + 1] = {ToAddress(Buffer), static_cast<UINT32>(BufferSize), 0, 0};
  *Free = Buffer;
  mTransmit.Offer(Head);
  if (mTransmit.WantsNotification()) Write16(LegacyRegister::kQueueNotify, kNetTransmitQueue);
  return EFI_SUCCESS;
}

bool VirtioNet::Accepts(const UINT8* Destination) const {
  const UINT32 Filters = mMode.ReceiveFilterSetting;
  if ((Filters & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS) != 0) return true;
  // Broadcast is tested before multicast because its first byte, FF, also has the group bit set.
  if (SameMac(Destination, mMode.BroadcastAddress)) {
    return (Filters & EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST) != 0;
  }
  // The lowest bit of the first byte marks a group address: 33 has it, 52 does not.
  if ((Destination[0] & 1) != 0) {
    if ((Filters & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST) != 0) return true;
    if ((Filters & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) == 0) return false;
    return std::any_of(mMode.MCastFilter, mMode.MCastFilter + mMode.MCastFilterCount,
                       [&](const EFI_MAC_ADDRESS& Group) { return SameMac(Destination, Group); });
  }
  return (Filters & EFI_SIMPLE_NETWORK_RECEIVE_UNICAST) != 0 &&
         SameMac(Destination, mMode.CurrentAddress);
}

EFI_STATUS VirtioNet::Receive(UINTN* HeaderSize, UINTN* BufferSize, void* Buffer,
                              EFI_MAC_ADDRESS* SrcAddr, EFI_MAC_ADDRESS* DestAddr,
                              UINT16* Protocol) {
  const TplGuard Guard{TPL_NOTIFY};
  RETURN_IF_ERROR(CheckInitialized());
  if (BufferSize == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  bool Posted = false;
  while (mReceive.HasUsed()) {
    // Remembered so that the element can be put back if the caller's buffer proves too small.
    const UINT16 Peek = mReceive.LastUsed;
    const UsedElement Element = mReceive.TakeUsed();
    if (Element.Id >= mReceiveCount) continue;  // Not a buffer we offered.
    const auto Index = static_cast<UINT16>(Element.Id);
    const UINT8* const Frame =
        mReceiveBuffers + UINTN{Index} * kReceiveBufferSize + sizeof(NetHeader);
    // The reported length is bounded on both sides: 5000 is cut to 2048 before the header comes
    // off, and a length shorter than the header gives 0 instead of wrapping.
    const UINT32 Length = std::min(Element.Length, kReceiveBufferSize) -
                          std::min<UINT32>(Element.Length, sizeof(NetHeader));
    // Runts and filtered frames are dropped before the size check, so they never ask the caller
    // for a larger buffer.
    if (Length < kMediaHeaderSize || !Accepts(Frame)) {
      PostReceiveBuffer(Index);
      Posted = true;
      continue;
    }
    if (*BufferSize < Length) {
      *BufferSize = Length;
      mReceive.LastUsed = Peek;  // The frame stays for a larger buffer.
      if (Posted) NotifyReceiveQueue();
      return EFI_BUFFER_TOO_SMALL;
    }
    CopyMem(Buffer, Frame, Length);
    *BufferSize = Length;
    if (HeaderSize != nullptr) *HeaderSize = kMediaHeaderSize;
    // The whole address is cleared first, as only six of its bytes are copied.
    if (DestAddr != nullptr) *DestAddr = {}, CopyMem(DestAddr->Addr, Frame, kMacSize);
    if (SrcAddr != nullptr) *SrcAddr = {}, CopyMem(SrcAddr->Addr, Frame + kMacSize, kMacSize);
    if (Protocol != nullptr) *Protocol = BigEndian16(Frame + 2 * kMacSize);
    // The device may overwrite the buffer from here on, so everything needed from Frame has been
    // copied out above.
    PostReceiveBuffer(Index);
    NotifyReceiveQueue();
    return EFI_SUCCESS;
  }
  // Dropped frames gave buffers back too, and one notification covers them all.
  if (Posted) NotifyReceiveQueue();
  return EFI_NOT_READY;
}
