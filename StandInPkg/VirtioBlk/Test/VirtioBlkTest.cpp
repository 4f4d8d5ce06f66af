// The driver on a scripted transitional virtio block device, found by the PCI bus driver.
#include <cstring>
#include <vector>

#include <Guid/EventGroup.h>
#include <Host/DxeTest.h>
#include <Host/FakeHardware.h>
#include <Host/FakePci.h>
#include <IndustryStandard/Virtio.h>
#include <Library/DevicePathProtocolsLib.h>

#include "../../PciBus/PciBus.h"
#include "../../PciBus/RootBridge.h"
#include "../VirtioBlock.h"

namespace {

using namespace Virtio;

// Runs the block driver against a simulated device whose legacy registers sit behind a port
// handler. The fixture adds a PCI function, installs the bus and block drivers, and Connect starts
// them on the root bridge. Driver port accesses then land in Read and Write of the fake, and a
// queue notification runs Serve, which works through the ring in memory and completes requests
// before the port write returns. Tests set the fake's fields before Connect to shape what the
// driver finds, and inspect them afterwards.
constexpr PciWindows kWindows{.Io = {0xC000, 0x1000}, .Memory32 = {0x80000000, 0x1000000}};
constexpr UINT16 kQueueSize = 16;

// The legacy registers, and requests served from Disk when the queue is notified.
struct FakeVirtioBlock {
  // The handler covers the start of the I/O window, so it relies on the bus driver placing the
  // function's single 0x40-byte BAR there. It captures this, so the object must stay at one
  // address while the ports are in use.
  FakeVirtioBlock() {
    Machine().Ports.push_back(
        {kWindows.Io.Base, 0x40,
         [this](UINT64 Port, UINTN Width) { return Read(Port - kWindows.Io.Base, Width); },
         [this](UINT64 Port, UINTN, UINT64 Value) {
           Write(Port - kWindows.Io.Base, static_cast<UINT32>(Value));
         }});
  }

  UINT64 Read(UINT64 Offset, UINTN Width) {
    if (Offset >= LegacyRegister::kDeviceConfig) {
      UINT8 Config[0x20] = {};
      // Capacity is counted in 512-byte sectors whatever BlockSize says: 1 MiB gives 2048, even
      // with 4096-byte blocks.
      const UINT64 Sectors = Disk.size() / kSectorSize;
      std::memcpy(&Config[kCapacityOffset], &Sectors, sizeof Sectors);
      std::memcpy(&Config[kBlockSizeOffset], &BlockSize, sizeof BlockSize);
      UINT64 Value = 0;
      std::memcpy(&Value, &Config[Offset - LegacyRegister::kDeviceConfig], Width);
      return Value;
    }
    switch (Offset) {
      case LegacyRegister::kDeviceFeatures:
        return Features;
      case LegacyRegister::kQueueSize:
        return QueueSize;
      case LegacyRegister::kDeviceStatus:
        return Status;
      default:
        return 0;
    }
  }

  void Write(UINT64 Offset, UINT32 Value) {
    switch (Offset) {
      case LegacyRegister::kGuestFeatures:
        Accepted = Value;
        break;
      case LegacyRegister::kQueueAddress:
        // The register holds a page number. Widening before the shift keeps address bits above 32
        // that a 32-bit shift would drop.
        Queue = reinterpret_cast<UINT8*>(UINT64{Value} << kLegacyPageShift);
        break;
      case LegacyRegister::kDeviceStatus:
        Status = static_cast<UINT8>(Value);
        // A reset clears the ring position along with the address, because a driver that connects
        // again starts its own indices at 0.
        if (Status == 0) Queue = nullptr, LastAvailable = 0;
        break;
      case LegacyRegister::kQueueNotify:
        Serve();
        break;
    }
  }

  void Serve() {
    const QueueLayout Layout{QueueSize};
    auto* const Descriptors = reinterpret_cast<Descriptor*>(Queue);
    auto* const Available = reinterpret_cast<AvailableHeader*>(Queue + Layout.Available);
    auto* const Used = reinterpret_cast<UsedHeader*>(Queue + Layout.Used);
    auto* const UsedRing = reinterpret_cast<UsedElement*>(Used + 1);
    // Both indices are free-running 16-bit counters, so the test is for inequality, which still
    // holds when they wrap from 65535 to 0; only the slot is taken modulo the queue size.
    for (; LastAvailable != Available->Index; ++LastAvailable) {
      const UINT16 Head = reinterpret_cast<UINT16*>(Available + 1)[LastAvailable % QueueSize];
      std::vector<Descriptor> Chain;
      for (UINT16 Index = Head;; Index = Descriptors[Index].Next) {
        Chain.push_back(Descriptors[Index]);
        if ((Descriptors[Index].Flags & kDescriptorNext) == 0) break;
      }
      BlockRequest Request;
      std::memcpy(&Request, reinterpret_cast<void*>(Chain.front().Address), sizeof Request);
      // A failing request is still completed, just with a bad status, so the driver reports an
      // error at once instead of waiting for its timeout.
      UINT8 Result = Failing ? 1 : kRequestOk;
      // Three descriptors mean header, data and status. A flush has no data descriptor, so its
      // chain of two skips the copy.
      if (!Failing && Chain.size() == 3) {
        auto* const Data = reinterpret_cast<UINT8*>(Chain[1].Address);
        UINT8* const At = Disk.data() + Request.Sector * kSectorSize;
        Request.Type == kRequestIn ? std::memcpy(Data, At, Chain[1].Length)
                                   : std::memcpy(At, Data, Chain[1].Length);
      }
      if (Request.Type == kRequestFlush) ++Flushes;
      *reinterpret_cast<UINT8*>(Chain.back().Address) = Result;
      // The used entry names the chain by its head descriptor and is filled in before the index
      // that publishes it.
      UsedRing[Used->Index % QueueSize] = {Head, 1};
      ++Used->Index;
    }
  }

  std::vector<UINT8> Disk = std::vector<UINT8>(1_MiB);
  UINT32 Features = kBlockSize | kBlockFlush | 1U << 4;  // And one that nobody wants.
  UINT32 Accepted = 0;
  UINT32 BlockSize = 512;
  UINT16 QueueSize = kQueueSize;
  UINT8 Status = 0;
  UINT8* Queue = nullptr;
  UINT16 LastAvailable = 0;
  UINTN Flushes = 0;
  bool Failing = false;
};

class VirtioBlkTest : public DxeTest {
 protected:
  // Installing the drivers does not start them on the device, which leaves each test free to
  // change mDevice before it calls Connect.
  VirtioBlkTest() {
    InstallDevicePathProtocols();
    auto& Function = mBus.Add(4, 0, kVendorId, 0x1001, 0x010000);
    Function.Set<UINT16>(kSubsystemIdRegister, kBlockSubsystem);
    FakePci::AddBar(Function, 0, 0x40, 1);
    auto Bridge = MakePool<RootBridge>(kWindows);
    Bridge->Install();
    mBridge = Bridge.Release();
    InstallDeviceDriver<PciBus>(NewHandle());
    InstallDeviceDriver<VirtioBlock>(NewHandle());
  }

  // The recursive connect lets the bus driver create the PCI function's handle and the block
  // driver bind to it. Its status is dropped; a null result is how a refused device shows.
  EFI_BLOCK_IO_PROTOCOL* Connect() {
    gBS->ConnectController(mBridge->Handle(), nullptr, nullptr, true);
    return LocateProtocolOrNull<EFI_BLOCK_IO_PROTOCOL>();
  }

  FakePci mBus;
  FakeVirtioBlock mDevice;
  RootBridge* mBridge = nullptr;
};

TEST_F(VirtioBlkTest, ReadsAndWritesThroughTheQueue) {
  // Each byte holds its block number modulo 256, so block 300 is filled with 44.
  for (UINTN Index = 0; Index < mDevice.Disk.size(); ++Index) mDevice.Disk[Index] = Index / 512;
  EFI_BLOCK_IO_PROTOCOL* const Disk = Connect();
  ASSERT_NE(Disk, nullptr);
  // The fake offers one more feature bit than these two, so equality also proves that the driver
  // declined it.
  EXPECT_EQ(mDevice.Accepted, kBlockSize | kBlockFlush);
  EXPECT_EQ(mDevice.Status, kStatusAcknowledge | kStatusDriver | kStatusDriverOk);
  EXPECT_EQ(Disk->Media->LastBlock, 2047U);

  // More requests than the ring has entries, and one larger than a transfer.
  std::vector<UINT8> Buffer(VirtioBlock::kMaxTransfer + 1024);
  for (UINT32 Block = 0; Block < 2 * kQueueSize; ++Block) {
    ASSERT_EQ(Disk->ReadBlocks(Disk, 0, Block, 512, Buffer.data()), EFI_SUCCESS);
    EXPECT_EQ(Buffer[511], Block & 0xFF);
  }
  std::memset(Buffer.data(), 0xA5, Buffer.size());
  // The buffer is 263168 bytes, or 514 blocks, so the driver sends 262144 bytes at sector 3 and
  // the remaining 1024 at sector 515.
  EXPECT_EQ(Disk->WriteBlocks(Disk, 0, 3, Buffer.size(), Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(mDevice.Disk[3 * 512], 0xA5);
  EXPECT_EQ(mDevice.Disk[3 * 512 + Buffer.size() - 1], 0xA5);
  // The first block after the write is 3 + 514 = 517, whose untouched pattern byte is 5.
  EXPECT_EQ(mDevice.Disk[3 * 512 + Buffer.size()], static_cast<UINT8>(3 + Buffer.size() / 512));
  EXPECT_EQ(Disk->FlushBlocks(Disk), EFI_SUCCESS);
  EXPECT_EQ(mDevice.Flushes, 1U);

  // Block 2047 is the last one, so two blocks from there run past the end.
  EXPECT_EQ(Disk->ReadBlocks(Disk, 0, 2047, 1024, Buffer.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Disk->ReadBlocks(Disk, 1, 0, 512, Buffer.data()), EFI_MEDIA_CHANGED);
  mDevice.Failing = true;
  EXPECT_EQ(Disk->ReadBlocks(Disk, 0, 0, 512, Buffer.data()), EFI_DEVICE_ERROR);

  EXPECT_EQ(gBS->DisconnectController(mBridge->Handle(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(mDevice.Status, 0);
}

TEST_F(VirtioBlkTest, ForgetsItsRingWhenTheBootServicesEnd) {
  ASSERT_NE(Connect(), nullptr);
  SignalGroup(kEventExitBootServicesGuid);
  EXPECT_EQ(mDevice.Status, 0);
}

TEST_F(VirtioBlkTest, TakesTheDevicesBlockSizeAndProtection) {
  mDevice.BlockSize = 4096;
  mDevice.Features |= kBlockReadOnly;
  EFI_BLOCK_IO_PROTOCOL* const Disk = Connect();
  ASSERT_NE(Disk, nullptr);
  EXPECT_EQ(Disk->Media->BlockSize, 4096U);
  // 2048 sectors at 8 per block make 256 blocks, numbered 0 to 255.
  EXPECT_EQ(Disk->Media->LastBlock, 255U);
  EXPECT_TRUE(Disk->Media->ReadOnly);
  std::vector<UINT8> Buffer(4096);
  EXPECT_EQ(Disk->WriteBlocks(Disk, 0, 0, 4096, Buffer.data()), EFI_WRITE_PROTECTED);
  mDevice.Disk[2 * 4096] = 7;
  EXPECT_EQ(Disk->ReadBlocks(Disk, 0, 2, 4096, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Buffer[0], 7);
}

TEST_F(VirtioBlkTest, RefusesADeviceItCannotDrive) {
  for (const auto& Break : std::initializer_list<void (*)(FakeVirtioBlock&)>{
           [](FakeVirtioBlock& Device) { Device.QueueSize = 0; },
           [](FakeVirtioBlock& Device) { Device.BlockSize = 100; },
           [](FakeVirtioBlock& Device) { Device.Disk.clear(); }}) {
    // The same device serves each round, so the previous round's damage is undone first.
    mDevice.QueueSize = kQueueSize;
    mDevice.BlockSize = 512;
    mDevice.Disk.resize(1_MiB);
    Break(mDevice);
    EXPECT_EQ(Connect(), nullptr);
    // Only the DriverOk bit is checked, since a refused device may be left either marked as failed
    // or reset.
    EXPECT_EQ(mDevice.Status & kStatusDriverOk, 0);
  }
}

}  // namespace
