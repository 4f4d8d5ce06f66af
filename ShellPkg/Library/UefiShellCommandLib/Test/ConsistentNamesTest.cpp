// Consistent map names, from device paths that the device-path protocols read from text.
#include <Host/Shell/ShellTest.h>
#include <Library/DevicePathLib.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Library/ShellMapLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/UsbIo.h>

namespace {

class ConsistentNamesTest : public ShellTest {
 protected:
  ConsistentNamesTest() { InstallDevicePathProtocols(); }

  static PoolDevicePath Path(const CHAR16* Text) {
    auto* const FromText = LocateProtocolOrNull<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL>();
    return PoolDevicePath{FromText->ConvertTextToDevicePath(Text)};
  }

  // A block device at the path, which puts its controller into the table.
  EFI_HANDLE Device(const CHAR16* Text) {
    mPaths.push_back(Path(Text));
    const EFI_HANDLE Handle = Install(mBlockIo);
    Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, mPaths.back().Get(), Handle);
    return Handle;
  }

  std::u16string Name(const CHAR16* Text) {
    ConsistMappingTable Table;
    EXPECT_EQ(ConsistMappingBuildTable(Table), EFI_SUCCESS);
    const PoolString Result = ConsistMappingGetName(Path(Text).Get(), Table);
    return Result ? std::u16string{Result.View()} : u"(none)";
  }

 private:
  EFI_BLOCK_IO_PROTOCOL mBlockIo{};
  std::vector<PoolDevicePath> mPaths;
};

TEST_F(ConsistentNamesTest, WritesTheAddressInLettersAndDigitsByTurns) {
  Device(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
  Device(u"PciRoot(0x0)/Pci(0x4,0x0)");
  Device(u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)");
  for (const auto& [Text, Expected] :
       std::initializer_list<std::pair<const CHAR16*, const CHAR16*>>{
           // Controllers sort by text: Pci(0x1,0x1) < Pci(0x1F,0x2) < Pci(0x4,0x0).
           {u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,"
            u"11223344-5566-7788-9900-112233445566,0x800,0x1000)",
            u"HD1a65535a1:"},
           {u"PciRoot(0x0)/Pci(0x4,0x0)/HD(1,GPT,11223344-5566-7788-9900-112233445566,0x800,0x1)",
            u"HD2b:"},
           {u"PciRoot(0x0)/Pci(0x4,0x0)/HD(2,GPT,11223344-5566-7788-9900-112233445566,0x900,0x1)",
            u"HD2c:"},
           // 25 is "ba" in letters; 624 stays in digits.
           {u"PciRoot(0x0)/Pci(0x4,0x0)/Scsi(0x19,0x270)/HD(1,MBR,0x1,0x3F,0x1)", u"HD2ba624b:"},
           {u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/CDROM(0x0,0x0,0x1)", u"CD0a0:"},
           {u"PciRoot(0x0)/Pci(0x4,0x0)/Scsi(0x271,0x0)", u"F2baa0:"},
           // Hexadecimal texts map digit by digit; "1" in digits is "16".
           {u"PciRoot(0x0)/Pci(0x4,0x0)/VenMsg(1A2B0000-0000-0000-0000-000000000000)",
            u"F2bkcl"
            u"aaaaaaaaaaaaaaaaaaaaaaaaaaaa"
            u":"},
           // A controller that no storage device sits on has no name.
           {u"PciRoot(0x0)/Pci(0x9,0x0)/HD(1,MBR,0x1,0x3F,0x1)", u"(none)"},
       }) {
    EXPECT_EQ(Name(Text), Expected);
  }
}

TEST_F(ConsistentNamesTest, AUsbDeviceWithoutItsUsbIoGetsNoName) {
  Device(u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x2,0x0)");
  EXPECT_EQ(Name(u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x2,0x0)/HD(1,MBR,0x1,0x3F,0x1)"), u"(none)");
}

TEST_F(ConsistentNamesTest, KeepsOnlyTheControllerOfAPath) {
  const PoolDevicePath Hardware = ConsistMappingHardwarePath(
      Path(u"PciRoot(0x0)/Pci(0x1,0x0)/Ata(Primary,Master,0x0)/Pci(0x2,0x0)").Get());
  EXPECT_EQ(DevicePathAsText(Hardware.Get(), false, false),
            u"PciRoot(0x0)/Pci(0x1,0x0),Pci(0x2,0x0)");
}

}  // namespace
