// Enumeration on a scripted bus, and the root bridge and PCI I/O protocols over it.
#include <vector>

#include <Host/DxeTest.h>
#include <Host/FakeHardware.h>
#include <Host/FakePci.h>
#include <IndustryStandard/AcpiResource.h>
#include <Library/DevicePathLib.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Protocol/PciIo.h>

#include "PciBus.h"
#include "RootBridge.h"

namespace {

// Builds a scripted bus behind a root bridge, lets the bus driver enumerate it, and checks the
// outcome from both ends. The fixture fills in the fake functions, installs the bridge and
// connects the driver before a test body runs. One test then reads the BARs straight from the fake
// configuration space, while the others mostly go through the protocols that the driver and the
// bridge publish. The 32-bit memory window answers a read with the address asked for, so the value
// shows where the access landed.
constexpr PciWindows kWindows{
    .Io = {0xC000, 0x4000}, .Memory32 = {0x80000000, 0x10000000}, .Memory64 = {0x800000000, 1_GiB}};

class PciBusTest : public DxeTest {
 protected:
  PciBusTest() {
    InstallDevicePathProtocols();
    mBus.Add(0, 0, 0x8086, 0x29C0, 0x060000);
    auto& Disk = mBus.Add(1, 0, 0x1AF4, 0x1001, 0x010000, true);
    // Flag 1 marks a port BAR, 0x8 a prefetchable 32-bit memory BAR, and 0xC a 64-bit one, which
    // also takes up the next register.
    FakePci::AddBar(Disk, 0, 0x40, 1);
    FakePci::AddBar(Disk, 1, 0x1000, 0);
    FakePci::AddBar(Disk, 4, 0x4000, 0xC);
    auto& Display = mBus.Add(1, 1, 0x1234, 0x1111, 0x030000);
    FakePci::AddBar(Display, 0, 16_MiB, 0x8);
    FakePci::AddBar(Display, 2, 0x1000, 0);
    FakePci::AddBar(mBus.Add(3, 0, 0x1B36, 0x0010), 0, 512_MiB, 0xC);  // Only 64 bits have room.
    FakePci::AddBar(mBus.Add(4, 0, 0x1B36, 0x0011), 0, 512_MiB, 0x0);  // Nothing has room.
    mBus.Add(5, 3, 0x1B36, 0x0012);                                    // No function 0: no device.
    auto& Odd = mBus.Add(6, 0, 0x1B36, 0x0013);  // Writable bits that make no size.
    // The writable bits have a gap: inverting the mask and adding one gives 0xF10, which is no
    // power of two.
    Odd.BarMasks[0] = 0xFFFFF0F0;
    Odd.BarMasks[1] = 0xFFFFFF0C;
    // Bit 0 makes this a port BAR, where only the low two bits are flags. The mask 0xFFFFFF0C then
    // gives 0xF4, again no power of two; taken for memory it would pass as 0x100 bytes.
    Odd.Set<UINT32>(0x14, 1);
    // Memory BARs read back their address.
    Machine().Mmio.push_back({kWindows.Memory32.Base, kWindows.Memory32.Size,
                              [](UINT64 Address, UINTN) { return Address; }, nullptr});

    auto Bridge = MakePool<RootBridge>(kWindows);
    EXPECT_EQ(Bridge->Install(), EFI_SUCCESS);
    mBridge = Bridge.Release();
    EXPECT_EQ(InstallDeviceDriver<PciBus>(gImageHandle), EFI_SUCCESS);
    // The connection is not recursive: the functions found get their handles, but no driver is
    // started on them.
    EXPECT_EQ(gBS->ConnectController(mBridge->Handle(), nullptr, nullptr, false), EFI_SUCCESS);
  }

  // Reads the base from the fake registers, not through the protocol under test. Type bits 0x4
  // mean that the next register holds the upper half: for 3.0 the low half is 0xC and the high
  // half 8, which gives 0x800000000 once the flags are masked off.
  UINT64 BarOf(UINT8 Device, UINT8 Function, UINTN Index) {
    const FakePciFunction& Found = mBus.Functions[{Device, Function}];
    const UINT32 Low = Found.Get<UINT32>(0x10 + 4 * Index);
    const UINT64 High = (Low & 0x6) == 0x4 ? Found.Get<UINT32>(0x14 + 4 * Index) : 0;
    return (High << 32 | Low) & ((Low & 1) != 0 ? ~UINT64{3} : ~UINT64{0xF});
  }

  // Finds a function by its device path, the bridge's path plus one PCI node. LocateDevicePath
  // settles for the nearest parent that has the protocol, so only a remaining path that is at its
  // end proves an exact match.
  EFI_PCI_IO_PROTOCOL& Function(UINT8 Device, UINT8 Function) {
    PCI_DEVICE_PATH Node{kNodeHeader<PCI_DEVICE_PATH>, Function, Device};
    auto Path = UtilAppendDevicePathNode(GetHandleDevicePath(mBridge->Handle()), &Node.Header);
    const EFI_DEVICE_PATH_PROTOCOL* Remaining = Path.Get();
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(gBS->LocateDevicePath(&EFI_PCI_IO_PROTOCOL::kGuid, &Remaining, &Handle), EFI_SUCCESS);
    EXPECT_TRUE(IsDevicePathEnd(Remaining));
    EFI_PCI_IO_PROTOCOL* PciIo = nullptr;
    HandleProtocol(Handle, PciIo);
    return *PciIo;
  }

  FakePci mBus;
  RootBridge* mBridge = nullptr;
};

TEST_F(PciBusTest, PlacesEveryBarThatFitsLargestFirst) {
  struct Expected {
    UINT8 Device, Function;
    UINTN Bar;
    UINT64 Base;
  };
  // The 32-bit window fills by falling size: 16 MiB, then 0x4000, then the two of 0x1000 in order
  // of function. The disk's 64-bit BAR 4 lands there too, and a base of 0 stands for a BAR that
  // was not placed.
  const Expected kBars[] = {
      {1, 1, 0, 0x80000000}, {1, 4, 0, 0},      {1, 0, 4, 0x81000000},  {1, 0, 1, 0x81004000},
      {1, 1, 2, 0x81005000}, {1, 0, 0, 0xC000}, {3, 0, 0, 0x800000000}, {4, 0, 0, 0},
      {6, 0, 0, 0},          {6, 0, 1, 0},
  };
  for (const Expected& Each : kBars) {
    if (Each.Function == 4) continue;
    EXPECT_EQ(BarOf(Each.Device, Each.Function, Each.Bar), Each.Base)
        << int{Each.Device} << "." << int{Each.Function} << " BAR " << Each.Bar;
  }
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  gBS->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL::kGuid, nullptr, &Count, &Handles);
  // The functions are 0.0, 1.0, 1.1, 3.0, 4.0 and 6.0. Those whose BARs found no place still get a
  // handle.
  EXPECT_EQ(Count, 6U);
  gBS->FreePool(Handles);
}

TEST_F(PciBusTest, KeepsAccessesWithinTheirBars) {
  EFI_PCI_IO_PROTOCOL& Disk = Function(1, 0);
  UINT32 Value = 0;
  EXPECT_EQ(Disk.Mem.Read(&Disk, EfiPciIoWidthUint32, 1, 8, 1, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x81004008U);
  UINT64 Wide[2];
  // A FIFO width repeats one address, so two reads of 8 bytes at 0x3FF8 stay inside the 0x4000
  // bytes. Both return the same address.
  EXPECT_EQ(Disk.Mem.Read(&Disk, EfiPciIoWidthFifoUint64, 4, 0x3FF8, 2, Wide), EFI_SUCCESS);
  EXPECT_EQ(Wide[1], 0x81003FF8U);

  struct Refused {
    UINT8 Bar;
    UINT64 Offset;
    UINTN Count;
    EFI_STATUS Status;
  };
  // The first row ends at 0xFFC + 8 = 0x1004, past 0x1000. In the last, adding the 4 bytes to the
  // offset wraps round to 2, so a plain comparison of the end would let it through.
  const Refused kRefused[] = {
      {1, 0xFFC, 2, EFI_UNSUPPORTED},  // Past the end.
      {0, 0, 1, EFI_UNSUPPORTED},      // A port BAR.
      {2, 0, 1, EFI_UNSUPPORTED},      // No BAR.
      {6, 0, 1, EFI_UNSUPPORTED},
      {1, 2, 1, EFI_UNSUPPORTED},  // Misaligned.
      {1, ~UINT64{0} - 1, 1, EFI_UNSUPPORTED},
  };
  for (const Refused& Each : kRefused) {
    EXPECT_EQ(Disk.Mem.Read(&Disk, EfiPciIoWidthUint32, Each.Bar, Each.Offset, Each.Count, &Wide),
              Each.Status)
        << int{Each.Bar} << " " << Each.Offset;
  }
  // 0xFC + 8 runs past the 256 bytes of configuration space.
  EXPECT_EQ(Disk.Pci.Read(&Disk, EfiPciIoWidthUint32, 0xFC, 2, Wide), EFI_UNSUPPORTED);
  UINT16 Ids[2];
  EXPECT_EQ(Disk.Pci.Read(&Disk, EfiPciIoWidthUint16, 0, 2, Ids), EFI_SUCCESS);
  EXPECT_EQ(Ids[1], 0x1001);
}

TEST_F(PciBusTest, AttributesAreTheCommandRegister) {
  EFI_PCI_IO_PROTOCOL& Disk = Function(1, 0);
  EXPECT_EQ(Disk.Attributes(&Disk, EfiPciIoAttributeOperationEnable,
                            EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, nullptr),
            EFI_SUCCESS);
  // Bits 0, 1 and 2 are ports, memory and bus master. The port bit is set although the call did
  // not name it, so enabling adds to what is there.
  EXPECT_EQ((mBus.Functions[{1, 0}].Get<UINT16>(4)), 0x7);
  EXPECT_EQ(Disk.Attributes(&Disk, EfiPciIoAttributeOperationDisable, EFI_PCI_IO_ATTRIBUTE_MEMORY,
                            nullptr),
            EFI_SUCCESS);
  UINT64 Current;
  Disk.Attributes(&Disk, EfiPciIoAttributeOperationGet, 0, &Current);
  EXPECT_EQ(Current, EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER);
  EXPECT_EQ((mBus.Functions[{1, 0}].Get<UINT16>(4)), 0x5);
  EXPECT_EQ(Disk.Attributes(&Disk, EfiPciIoAttributeOperationEnable, 1ULL << 40, nullptr),
            EFI_UNSUPPORTED);

  void* Resources = nullptr;
  EXPECT_EQ(Disk.GetBarAttributes(&Disk, 4, nullptr, &Resources), EFI_SUCCESS);
  ByteReader Reader{Resources, sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) + 2};
  const auto Bar = *Reader.Read<EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR>();
  EXPECT_EQ(UINT64{Bar.AddrRangeMin}, 0x81000000U);
  EXPECT_EQ(UINT64{Bar.AddrLen}, 0x4000U);
  // The granularity tells the width of the BAR, not its place: it is 64 although the base lies
  // below 4 GiB.
  EXPECT_EQ(UINT64{Bar.AddrSpaceGranularity}, 64U);
  EXPECT_EQ(Reader.Read<EFI_ACPI_END_TAG_DESCRIPTOR>()->Desc, ACPI_END_TAG_DESCRIPTOR);
  gBS->FreePool(Resources);
  EXPECT_EQ(Disk.GetBarAttributes(&Disk, 2, nullptr, &Resources), EFI_UNSUPPORTED);
  UINTN Segment, Bus, Device, Number;
  Disk.GetLocation(&Disk, &Segment, &Bus, &Device, &Number);
  EXPECT_EQ(Device * 8 + Number, 8U);
}

TEST_F(PciBusTest, TheRootBridgeDescribesItsWindowsAndReachesConfigurationSpace) {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL& Bridge = mBridge->Protocol;
  const PciWindows Windows = RootBridge::WindowsOf(Bridge);
  EXPECT_EQ(Windows.Memory64.Base, kWindows.Memory64.Base);
  EXPECT_EQ(Windows.Io.Size, kWindows.Io.Size);
  UINT16 DeviceId = 0;
  EXPECT_EQ(Bridge.Pci.Read(&Bridge, EfiPciWidthUint16, EfiPciAddress(0, 1, 1, 2), 1, &DeviceId),
            EFI_SUCCESS);
  EXPECT_EQ(DeviceId, 0x1111);
  EXPECT_EQ(
      Bridge.Pci.Read(&Bridge, EfiPciWidthUint32, EfiPciAddress(0, 1, 1, 0x200), 1, &DeviceId),
      EFI_INVALID_PARAMETER);
  // Four bytes at 0xFFFE would end beyond the 64 KiB of port space.
  EXPECT_EQ(Bridge.Io.Read(&Bridge, EfiPciWidthUint32, 0xFFFE, 1, &DeviceId),
            EFI_INVALID_PARAMETER);

  EXPECT_EQ(gBS->DisconnectController(mBridge->Handle(), nullptr, nullptr), EFI_SUCCESS);
  // Disconnecting the bridge must take the protocol off every function, not just stop the driver.
  EXPECT_EQ(LocateProtocolOrNull<EFI_PCI_IO_PROTOCOL>(), nullptr);
}

}  // namespace
