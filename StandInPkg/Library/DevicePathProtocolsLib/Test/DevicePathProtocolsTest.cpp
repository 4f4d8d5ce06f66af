// The device path utilities and the conversions to and from text.
#include <Host/DxeTest.h>
#include <Library/DevicePathLib.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>

namespace {

class DevicePathProtocolsTest : public DxeTest {
 protected:
  DevicePathProtocolsTest() { InstallDevicePathProtocols(); }

  static PoolDevicePath Parse(const CHAR16* Text) {
    return PoolDevicePath{
        LocateProtocolOrNull<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL>()->ConvertTextToDevicePath(Text)};
  }
  static std::u16string Text(const EFI_DEVICE_PATH_PROTOCOL* Path) {
    auto* const ToText = LocateProtocolOrNull<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL>();
    return PoolString::Adopt(ToText->ConvertDevicePathToText(Path, true, true)).CStr();
  }
};

TEST_F(DevicePathProtocolsTest, TextsConvertBothWays) {
  for (const CHAR16* Each : {
           u"PciRoot(0x0)/Pci(0x1F,0x0)/Serial(0x1)/Uart(115200,8,N,1.5)/"
           u"VenUtf8(),Acpi(PNP0303,0x0)",
           u"HD(1,GPT,11223344-5566-7788-9900-112233445566,0x800,0x1000)/\\EFI\\A (1).efi",
           u"HD(5,MBR,0xBE1AFDFA,0x3F,0xFBFC1)/BBS(HD,Disk,0x0)",
           u"MAC(525400123456,0x1)/IPv4(10.0.2.2,0x6,Static,10.0.2.15,0.0.0.0,255.0.0.0)/Uri(http:/"
           u"/a/b)",
           u"VenHw(11223344-5566-7788-9900-112233445566,01FF)/Path(9,7)",
           u"Path(1,1,000200)/Path(4,4,4100)",  // A PCI node that is too long; a name without end.
       }) {
    EXPECT_EQ(Text(Parse(Each).Get()), Each);
  }
  for (const CHAR16* Each : {u"Pci(0x100,0)", u"Pci(1,2,3)", u"Fv(12)", u"Path(1,1,0)", u""}) {
    EXPECT_FALSE(Parse(Each));
  }
}

TEST_F(DevicePathProtocolsTest, FieldsLieWhereTheStructuresHaveThem) {
  const auto Path = Parse(u"Pci(3,1)/HD(2,MBR,0x11,0x22,0x33)");
  EXPECT_EQ(NodeAs<PCI_DEVICE_PATH>(Path.Get())->Device, 3);
  const auto Drive = *NodeAs<HARDDRIVE_DEVICE_PATH>(GetNextDevicePathNode(Path.Get()));
  EXPECT_TRUE(Drive.PartitionNumber == 2 && Drive.Signature[0] == 0x11 &&
              Drive.PartitionStart == 0x22 && Drive.PartitionSize == 0x33 &&
              Drive.MBRType == MBR_TYPE_PCAT && Drive.SignatureType == SIGNATURE_TYPE_MBR);
}

TEST_F(DevicePathProtocolsTest, IScsiNodesCarryNameLunDigestsAndAuthentication) {
  const auto Path = Parse(u"iSCSI(iqn.2000-01.a:b:c,0x1,0x0001000000000000,None,CRC32C,None,TCP)");
  ASSERT_TRUE(Path);
  const auto* Node = reinterpret_cast<const UINT8*>(Path.Get());
  // The name and its NUL, as the initiator builds its nodes.
  ASSERT_EQ(GetDevicePathNodeLength(Path.Get()), 18u + 17u + 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Node + 18)), "iqn.2000-01.a:b:c");
  const auto Fixed = *NodeAs<ISCSI_DEVICE_PATH>(Path.Get());
  EXPECT_EQ(Fixed.LoginOption, 0x0808);
  EXPECT_EQ(Fixed.NetworkProtocol, 0);
  EXPECT_EQ(Fixed.TargetPortalGroupTag, 1);
  EXPECT_EQ(Node[8], 0x00);
  EXPECT_EQ(Node[9], 0x01);

  for (const CHAR16* Each : {
           u"MAC(525400123456,0x1)/IPv4(10.0.2.2,0x6,Static,10.0.2.15,0.0.0.0,255.0.0.0)/"
           u"iSCSI(iqn.2000-01.a:b:c,0x1,0x0001000000000000,None,CRC32C,None,TCP)",
           u"iSCSI(iqn.x,0x0,0x0000000000000000,CRC32C,None,CHAP_UNI,TCP)",
           u"iSCSI(iqn.x,0x0,0x0000000000000000,None,None,CHAP_BI,0x1)",
       }) {
    EXPECT_EQ(Text(Parse(Each).Get()), Each);
  }
  // Login options that no word gives keep their bytes in the general form.
  std::vector<UINT8> Odd(Node, Node + 18 + 18);
  Odd.insert(Odd.end(), {0x7F, 0xFF, 4, 0});
  Odd[7] = 0x18;  // No authentication and one-way CHAP at once.
  EXPECT_EQ(Text(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Odd.data())).substr(0, 10),
            u"Path(3,19,");
  EXPECT_FALSE(Parse(u"iSCSI(iqn.x,0x0,0x00,None,None,None,TCP)"));
  EXPECT_FALSE(Parse(u"iSCSI(iqn.x,0x0,0x0000000000000000,MD5,None,None,TCP)"));
}

TEST_F(DevicePathProtocolsTest, InstancesAreJoinedAndTakenApart) {
  const auto& Utilities = *LocateProtocolOrNull<EFI_DEVICE_PATH_UTILITIES_PROTOCOL>();
  const auto First = Parse(u"Ctrl(0x1)/Ctrl(0x2)");
  const PoolDevicePath Second{Utilities.AppendDeviceNode(nullptr, First.Get())};
  const PoolDevicePath Both{Utilities.AppendDevicePathInstance(First.Get(), Second.Get())};
  EXPECT_TRUE(Utilities.IsDevicePathMultiInstance(Both.Get()));
  EXPECT_EQ(Utilities.GetDevicePathSize(Both.Get()), 32U);

  const EFI_DEVICE_PATH_PROTOCOL* Rest = Both.Get();
  for (const CHAR16* Expected : {u"Ctrl(0x1)/Ctrl(0x2)", u"Ctrl(0x1)"}) {
    EXPECT_EQ(Text(PoolDevicePath{Utilities.GetNextDevicePathInstance(&Rest, nullptr)}.Get()),
              Expected);
  }
  EXPECT_EQ(Rest, nullptr);

  const EFI_DEVICE_PATH_PROTOCOL Endless{HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 0}};
  EXPECT_EQ(Utilities.DuplicateDevicePath(&Endless), nullptr);
}

}  // namespace
