// A virtio network device behind a transitional PCI function, as the simple network protocol on a
// child whose path ends in the MAC address. Nothing is interrupt-driven: the receive ring is
// filled with buffers that Receive empties, and sent buffers come back through GetStatus.
#pragma once

#include <Library/DeviceDriverLib.h>
#include <Library/VirtioPci.h>
#include <Protocol/PciIo.h>
#include <Protocol/SimpleNetwork.h>

class VirtioNet : public ManagedDevice {
 public:
  using Consumed = EFI_PCI_IO_PROTOCOL;
  static constexpr const CHAR16* kDriverName = u"Virtio Network Driver";
  static constexpr const CHAR16* kControllerName = u"Virtio Network Device";
  static constexpr UINT32 kMediaHeaderSize = 14;
  static constexpr UINT32 kMaxPacketSize = 1500;
  static constexpr UINT16 kReceiveBuffers = 32;
  static constexpr UINT16 kTransmitSlots = 16;
  // A header, a VLAN tag and the largest payload fit.
  static constexpr UINT32 kReceiveBufferSize = 2048;

  static bool Supports(Consumed& Pci);
  EFI_STATUS Start(Consumed& Pci, const EFI_DEVICE_PATH_PROTOCOL* Remaining);
  ~VirtioNet();

  EFI_STATUS StartInterface();
  EFI_STATUS StopInterface();
  EFI_STATUS Initialize(UINTN ExtraRxBufferSize, UINTN ExtraTxBufferSize);
  EFI_STATUS Reset(BOOLEAN ExtendedVerification);
  EFI_STATUS Shutdown();
  EFI_STATUS ReceiveFilters(UINT32 Enable, UINT32 Disable, BOOLEAN ResetMCastFilter,
                            UINTN MCastFilterCnt, const EFI_MAC_ADDRESS* MCastFilter);
  EFI_STATUS StationAddress(BOOLEAN Reset, const EFI_MAC_ADDRESS* New);
  EFI_STATUS Statistics(BOOLEAN Reset, UINTN* Size, EFI_NETWORK_STATISTICS* Table);
  EFI_STATUS MCastIpToMac(BOOLEAN IPv6, const EFI_IP_ADDRESS* IP, EFI_MAC_ADDRESS* MAC);
  EFI_STATUS NvData(BOOLEAN ReadWrite, UINTN Offset, UINTN BufferSize, void* Buffer);
  EFI_STATUS GetStatus(UINT32* InterruptStatus, void** TxBuf);
  EFI_STATUS Transmit(UINTN HeaderSize, UINTN BufferSize, void* Buffer,
                      const EFI_MAC_ADDRESS* SrcAddr, const EFI_MAC_ADDRESS* DestAddr,
                      const UINT16* Protocol);
  EFI_STATUS Receive(UINTN* HeaderSize, UINTN* BufferSize, void* Buffer, EFI_MAC_ADDRESS* SrcAddr,
                     EFI_MAC_ADDRESS* DestAddr, UINT16* Protocol);

 private:
  // One split virtqueue in the shared buffer.
  struct Ring {
    UINT16 Size = 0;
    UINT16 NextAvailable = 0;
    UINT16 LastUsed = 0;
    Virtio::Descriptor* Descriptors = nullptr;
    Virtio::AvailableHeader* Available = nullptr;
    volatile Virtio::UsedHeader* Used = nullptr;

    void Place(void* Base);
    void Offer(UINT16 Head);
    bool HasUsed() const;
    bool WantsNotification() const;
    Virtio::UsedElement TakeUsed();
  };

  UINT8 Read8(UINT16 Register);
  UINT16 Read16(UINT16 Register);
  UINT32 Read32(UINT16 Register);
  void Write8(UINT16 Register, UINT8 Value);
  void Write16(UINT16 Register, UINT16 Value);
  void Write32(UINT16 Register, UINT32 Value);

  static void EFIAPI OnExitBootServices(EFI_EVENT Event, void* Context);
  static void EFIAPI OnWaitForPacket(EFI_EVENT Event, void* Context);
  EFI_STATUS AllocateRings();
  EFI_STATUS CheckInitialized() const;
  void ResetDevice();
  void PostReceiveBuffer(UINT16 Index);
  void NotifyReceiveQueue();
  bool Accepts(const UINT8* Destination) const;
  void RefreshMedia();

  EFI_PCI_IO_PROTOCOL* mPci = nullptr;
  EFI_EVENT mExitBootServices = nullptr;
  UINT64 mOriginalAttributes = 0;
  bool mIsRunning = false;
  UINT32 mFeatures = 0;

  // Both rings, the shared send header and the receive buffers, in one DMA buffer.
  void* mBuffer = nullptr;
  UINTN mBufferPages = 0;
  Ring mReceive;
  Ring mTransmit;
  Virtio::NetHeader* mTransmitHeader = nullptr;
  UINT8* mReceiveBuffers = nullptr;
  UINT16 mReceiveCount = 0;
  UINT16 mSlotCount = 0;
  void* mSlots[kTransmitSlots] = {};  // The caller's buffer that each send slot carries.

  EFI_SIMPLE_NETWORK_MODE mMode{};
  EFI_SIMPLE_NETWORK_PROTOCOL mSnp{};
  MAC_ADDR_DEVICE_PATH mNode{kNodeHeader<MAC_ADDR_DEVICE_PATH>, {}, NET_IFTYPE_ETHERNET};
  ChildDevice mChild;
};
