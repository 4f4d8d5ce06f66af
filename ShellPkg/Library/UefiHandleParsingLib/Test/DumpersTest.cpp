// Protocol dumps of handles that the test builds.
#include <Host/Shell/ShellTest.h>
#include <Library/DevicePathLib.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Library/FixedAnswer.h>
#include <Library/HandleParsingLib.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DebugSupport.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/EdidDiscovered.h>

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

namespace {

TEST_F(DumpersTest, DumpsEdidAndTheDebugArchitecture) {
  UINT8 Bytes[18] = {0x00, 0xFF, 'A', 'z', '{'};
  EFI_EDID_DISCOVERED_PROTOCOL Edid{sizeof Bytes, Bytes};
  const EFI_HANDLE Video = Install(Edid);
  EXPECT_EQ(Dump(Video, EFI_EDID_DISCOVERED_PROTOCOL::kGuid, false), u"EDIDDiscovered");
  EXPECT_EQ(Dump(Video, EFI_EDID_DISCOVERED_PROTOCOL::kGuid, true),
            u"  EDID Discovered Size : %H0x00000012%N\r\n  EDID Discovered Data :\r\n"
            u"    00000000: 00 FF 41 7A 7B 00 00 00-00 00 00 00 00 00 00 00  *..Az............*\r\n"
            u"    00000010: 00 00                                            *..*\r\n");
  EFI_DEBUG_SUPPORT_PROTOCOL Debug{.Isa = IsaX64};
  const EFI_HANDLE Agent = Install(Debug);
  EXPECT_EQ(Dump(Agent, EFI_DEBUG_SUPPORT_PROTOCOL::kGuid, true), u"  Unknown (%H8664%N)");
  Debug.Isa = IsaEbc;
  EXPECT_EQ(Dump(Agent, EFI_DEBUG_SUPPORT_PROTOCOL::kGuid, true), u"  Isa = EBC");
}

}  // namespace

namespace {

constexpr EFI_GUID kStrangeType = "01020304-0506-0708-090A-0B0C0D0E0F10"_guid;

EFI_STATUS EFIAPI SupportedTypes(EFI_ADAPTER_INFORMATION_PROTOCOL*, EFI_GUID** Types,
                                 UINTN* Count) {
  const EFI_GUID List[] = {EFI_ADAPTER_INFO_MEDIA_STATE::kGuid,
                           EFI_ADAPTER_INFO_NETWORK_BOOT::kGuid, kStrangeType};
  *Types = static_cast<EFI_GUID*>(AllocCopyPool(sizeof List, List));
  *Count = std::size(List);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Information(EFI_ADAPTER_INFORMATION_PROTOCOL*, const EFI_GUID* Type, void** Block,
                              UINTN* Size) {
  if (*Type != EFI_ADAPTER_INFO_MEDIA_STATE::kGuid) return EFI_DEVICE_ERROR;
  const EFI_ADAPTER_INFO_MEDIA_STATE Media{EFI_NO_MEDIA};
  *Block = AllocCopyPool(sizeof Media, &Media);
  *Size = sizeof Media;
  return EFI_SUCCESS;
}

TEST_F(DumpersTest, ListsAnAdaptersInformationAndSaysWhatItCannotRead) {
  EFI_ADAPTER_INFORMATION_PROTOCOL Adapter{Information, nullptr, SupportedTypes};
  const EFI_HANDLE Nic = Install(Adapter);
  EXPECT_EQ(Dump(Nic, EFI_ADAPTER_INFORMATION_PROTOCOL::kGuid, false), u"AdapterInfo");
  EXPECT_EQ(Dump(Nic, EFI_ADAPTER_INFORMATION_PROTOCOL::kGuid, true),
            u"  Supported Information Types: \r\n"
            u"    Guid[%H1%N] : D7C74207-A831-4A26-B1F5-D193065CE8B6 - "
            u"%BgEfiAdapterInfoMediaStateGuid%N\r\n"
            u"    MediaState: %H0x0000000C - No Media%N\r\n"
            u"    Guid[%H2%N] : 1FBD2960-4130-41E5-94AC-D2CF037FB37C - "
            u"%BgEfiAdapterInfoNetworkBootGuid%N\r\n"
            u"      Unable to get information - %HDevice Error%N\r\n"
            u"    Guid[%H3%N] : 01020304-0506-0708-090A-0B0C0D0E0F10 - %BUnknownInfoType%N\r\n");
}

}  // namespace
