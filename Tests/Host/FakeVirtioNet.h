// A transitional virtio network function on <Host/FakePci.h>, with the PCI bus and the virtio
// network driver on top: frames queued in Incoming reach the receive ring whenever the driver
// notifies a queue or the test calls Serve (a device's own pace), and frames the driver sends land
// in Sent. Unless WantsNotifications, the rings' flags tell the driver that no notification is
// needed.
#pragma once

#include <deque>
#include <vector>

#include <Base/Types.h>
#include <Host/FakePci.h>
#include <Protocol/SimpleNetwork.h>

class FakeVirtioNet {
 public:
  static constexpr UINT8 kMac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  static constexpr UINT16 kQueueSize = 64;

  // Adds the function, the root bridge and both drivers; Connect starts them.
  FakeVirtioNet();
  EFI_SIMPLE_NETWORK_PROTOCOL* Connect();
  EFI_HANDLE Bridge() const;
  // Moves Incoming into free receive buffers, and Sent out of the send ring.
  void Serve();

  std::deque<std::vector<UINT8>> Incoming;
  std::vector<std::vector<UINT8>> Sent;
  bool LinkUp = true;
  bool WantsNotifications = true;
  UINTN Notifications = 0;  // Queue notifications the driver wrote.
  UINT8 Status = 0;

 private:
  UINT64 Read(UINT64 Offset, UINTN Width);
  void Write(UINT64 Offset, UINT32 Value);
  void ServeQueue(UINT16 Queue);

  FakePci mBus;
  void* mBridge = nullptr;
  UINT8* mQueues[2] = {};
  UINT16 mLastAvailable[2] = {};
  UINT16 mSelected = 0;
};

// A frame from Source to Destination with an Ethernet type and payload.
std::vector<UINT8> EthernetFrame(const UINT8 (&Destination)[6], const UINT8 (&Source)[6],
                                 UINT16 Type, std::vector<UINT8> Payload);
