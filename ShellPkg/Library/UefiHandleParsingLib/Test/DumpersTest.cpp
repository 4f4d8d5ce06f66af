// Protocol dumps of handles that the test builds.
#include <Host/Shell/ShellTest.h>
#include <Library/DevicePathLib.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Library/FixedAnswer.h>
#include <Library/HandleParsingLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DevicePathFromText.h>

namespace {

class DumpersTest : public ShellTest {
 protected:
  DumpersTest() { InstallDevicePathProtocols(); }

  static std::u16string Dump(EFI_HANDLE Handle, const EFI_GUID& Protocol, bool Verbose) {
    const PoolString Text = HandleParsingDumpProtocol(Handle, Protocol, Verbose);
    return Text ? std::u16string{Text.View()} : u"(null)";
  }
  static PoolDevicePath Path(const CHAR16* Text) {
    auto* const FromText = LocateProtocolOrNull<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL>();
    return PoolDevicePath{FromText->ConvertTextToDevicePath(Text)};
  }
};

TEST_F(DumpersTest, ShortensLongDevicePathsToTheirTail) {
  // 31 characters of text, then 30.
  const PoolDevicePath Long = Path(u"PciRoot(0x123456)/Pci(0x1F,0x2)");
  const PoolDevicePath Short = Path(u"PciRoot(0x12345)/Pci(0x1F,0x2)");
  const EFI_HANDLE First = Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, Long.Get());
  const EFI_HANDLE Second = Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, Short.Get());
  const std::u16string LongText = Dump(First, EFI_DEVICE_PATH_PROTOCOL::kGuid, true).substr(2);
  ASSERT_EQ(LongText, u"PciRoot(0x123456)/Pci(0x1F,0x2)");
  EXPECT_EQ(Dump(First, EFI_DEVICE_PATH_PROTOCOL::kGuid, false), u".." + LongText.substr(3));
  EXPECT_EQ(Dump(Second, EFI_DEVICE_PATH_PROTOCOL::kGuid, false),
            u"PciRoot(0x12345)/Pci(0x1F,0x2)");
}

TEST_F(DumpersTest, DescribesABlockDeviceAndATextOutput) {
  EFI_BLOCK_IO_MEDIA Media{.MediaId = 3,
                           .RemovableMedia = false,
                           .MediaPresent = true,
                           .LogicalPartition = true,
                           .ReadOnly = true,
                           .BlockSize = 512,
                           .LastBlock = 0x7FF};
  EFI_BLOCK_IO_PROTOCOL BlockIo{0, &Media, nullptr, kAnswer<EFI_SUCCESS>, nullptr, nullptr};
  const EFI_HANDLE Disk = Install(BlockIo);
  EXPECT_EQ(Dump(Disk, EFI_BLOCK_IO_PROTOCOL::kGuid, true),
            u"  Fixed MId:%H3%N bsize %H200%N, lblock 7FF (1,048,576), partition ro !cached");
  EXPECT_EQ(Dump(Disk, EFI_BLOCK_IO_PROTOCOL::kGuid, false), u"(null)");
  const EFI_HANDLE Screen = Install(Console.Out);
  const std::u16string Text = Dump(Screen, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::kGuid, true);
  EXPECT_TRUE(Text.ends_with(u"Attrib 07\r\n  *  mode 0: Col 80 Row 25")) << Text.size();
  // A protocol that the handle lacks, or one without a dumper, has no text.
  EXPECT_EQ(Dump(Disk, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::kGuid, true), u"(null)");
  EXPECT_EQ(Dump(Disk, EFI_DEVICE_PATH_PROTOCOL::kGuid, true), u"(null)");
}

}  // namespace
