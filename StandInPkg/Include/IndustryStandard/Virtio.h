// The legacy interface of virtio 1.0 on PCI: registers in the port BAR, the split virtqueue, and
// the parts of the block and network devices.
#pragma once

#include <Base/Types.h>

namespace Virtio {

inline constexpr UINT16 kVendorId = 0x1AF4;
inline constexpr UINT16 kFirstTransitionalId = 0x1000;
inline constexpr UINT16 kLastTransitionalId = 0x103F;
inline constexpr UINT16 kNetworkSubsystem = 1;
inline constexpr UINT16 kBlockSubsystem = 2;
inline constexpr UINTN kSubsystemIdRegister = 0x2E;

// Offsets in BAR 0 while MSI-X is off.
namespace LegacyRegister {
inline constexpr UINT16 kDeviceFeatures = 0x00;
inline constexpr UINT16 kGuestFeatures = 0x04;
inline constexpr UINT16 kQueueAddress = 0x08;  // The page number of the ring.
inline constexpr UINT16 kQueueSize = 0x0C;
inline constexpr UINT16 kQueueSelect = 0x0E;
inline constexpr UINT16 kQueueNotify = 0x10;
inline constexpr UINT16 kDeviceStatus = 0x12;
inline constexpr UINT16 kInterruptStatus = 0x13;
inline constexpr UINT16 kDeviceConfig = 0x14;
}  // namespace LegacyRegister

inline constexpr UINT8 kStatusAcknowledge = 0x01;
inline constexpr UINT8 kStatusDriver = 0x02;
inline constexpr UINT8 kStatusDriverOk = 0x04;
inline constexpr UINT8 kStatusFailed = 0x80;

inline constexpr UINTN kLegacyQueueAlignment = 4096;
inline constexpr UINTN kLegacyPageShift = 12;

inline constexpr UINT16 kDescriptorNext = 1;
inline constexpr UINT16 kDescriptorWrite = 2;  // The device writes the buffer.

struct Descriptor {
  UINT64 Address;
  UINT32 Length;
  UINT16 Flags;
  UINT16 Next;
};
static_assert(sizeof(Descriptor) == 16);

// The available ring: flags, index, then a ring of descriptor heads.
struct AvailableHeader {
  UINT16 Flags;
  UINT16 Index;
};

struct UsedElement {
  UINT32 Id;
  UINT32 Length;
};
static_assert(sizeof(UsedElement) == 8);

struct UsedHeader {
  UINT16 Flags;
  UINT16 Index;
};
// In the used ring's flags: the device is taking buffers and needs no notification of new ones.
inline constexpr UINT16 kUsedNoNotify = 1;

// Where the parts of a queue of Size entries lie, from its first byte.
struct QueueLayout {
  explicit constexpr QueueLayout(UINT16 Size)
      : Available(sizeof(Descriptor) * Size),
        Used((Available + sizeof(AvailableHeader) + 2 * (Size + 1) + kLegacyQueueAlignment - 1) &
             ~(kLegacyQueueAlignment - 1)),
        Total((Used + sizeof(UsedHeader) + sizeof(UsedElement) * Size + 2 + kLegacyQueueAlignment -
               1) &
              ~(kLegacyQueueAlignment - 1)) {}

  UINTN Available;
  UINTN Used;
  UINTN Total;
};

// The block device's part.
inline constexpr UINT32 kBlockReadOnly = 1U << 5;
inline constexpr UINT32 kBlockSize = 1U << 6;
inline constexpr UINT32 kBlockFlush = 1U << 9;

inline constexpr UINT16 kCapacityOffset = 0x00;  // In 512-byte sectors.
inline constexpr UINT16 kBlockSizeOffset = 0x14;
inline constexpr UINT64 kSectorSize = 512;

inline constexpr UINT32 kRequestIn = 0;
inline constexpr UINT32 kRequestOut = 1;
inline constexpr UINT32 kRequestFlush = 4;
inline constexpr UINT8 kRequestOk = 0;

struct BlockRequest {
  UINT32 Type;
  UINT32 Reserved;
  UINT64 Sector;
};
static_assert(sizeof(BlockRequest) == 16);

// The network device's part. Queue 0 receives, queue 1 sends; every buffer starts with a
// NetHeader.
inline constexpr UINT32 kNetMac = 1U << 5;
inline constexpr UINT32 kNetStatus = 1U << 16;
inline constexpr UINT16 kNetMacOffset = 0x00;
inline constexpr UINT16 kNetStatusOffset = 0x06;
inline constexpr UINT16 kNetLinkUp = 1;
inline constexpr UINT16 kNetReceiveQueue = 0;
inline constexpr UINT16 kNetTransmitQueue = 1;

struct NetHeader {
  UINT8 Flags;
  UINT8 GsoType;
  UINT16 HeaderLength;
  UINT16 GsoSize;
  UINT16 ChecksumStart;
  UINT16 ChecksumOffset;
};
static_assert(sizeof(NetHeader) == 10);

}  // namespace Virtio
