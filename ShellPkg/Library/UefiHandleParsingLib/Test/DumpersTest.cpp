// Protocol dumps of handles that the test builds.
#include <cstring>

#include <Host/Shell/ShellTest.h>
#include <Library/DevicePathLib.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Library/FixedAnswer.h>
#include <Library/HandleParsingLib.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DebugSupport.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DriverSupportedEfiVersion.h>
#include <Protocol/EdidDiscovered.h>
#include <Protocol/FirmwareManagement.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/PartitionInfo.h>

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

namespace {

TEST_F(DumpersTest, NamesAPartitionsTypeAndTheVersionADriverWasWrittenFor) {
  struct Case {
    UINT32 Type;
    UINT8 System;
    const CHAR16* Expected;
  };
  const Case kCases[] = {
      {PARTITION_TYPE_OTHER, 0, u"  Partition Type       : Other\r\n  EFI System Partition : No"},
      {PARTITION_TYPE_MBR, 1, u"  Partition Type       : MBR\r\n  EFI System Partition : Yes"},
      {PARTITION_TYPE_GPT, 2, u"  Partition Type       : GPT\r\n  EFI System Partition : No"},
      {3, 1, u"(null)"},
  };
  for (const Case& Each : kCases) {
    EFI_PARTITION_INFO_PROTOCOL Partition{
        .Revision = EFI_PARTITION_INFO_PROTOCOL_REVISION, .Type = Each.Type, .System = Each.System};
    const EFI_HANDLE Handle = Install(Partition);
    EXPECT_EQ(Dump(Handle, EFI_PARTITION_INFO_PROTOCOL::kGuid, true), Each.Expected) << Each.Type;
    EXPECT_EQ(Dump(Handle, EFI_PARTITION_INFO_PROTOCOL::kGuid, false), u"(null)");
  }
  const EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL Version{8, 0x0002'0046};
  const EFI_HANDLE Driver = Install(Version);
  for (const bool Verbose : {false, true}) {
    EXPECT_EQ(Dump(Driver, EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL::kGuid, Verbose),
              u"0x00020046");
  }
}

// A device's firmware images as GetImageInfo hands them out: descriptors of one version, packed
// as far apart as that version's layout.
struct FakeImages {
  UINT32 Version = 1;
  UINTN Stride = 88;
  std::vector<EFI_FIRMWARE_IMAGE_DESCRIPTOR> Images;
};
FakeImages gImages;

EFI_STATUS EFIAPI GetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL*, UINTN* Size,
                               EFI_FIRMWARE_IMAGE_DESCRIPTOR* Info, UINT32* Version, UINT8* Count,
                               UINTN* DescriptorSize, UINT32* PackageVersion,
                               CHAR16** PackageVersionName) {
  const UINTN Needed = gImages.Stride * gImages.Images.size();
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = Needed;
  for (UINTN Index = 0; Index < gImages.Images.size(); ++Index) {
    std::memcpy(reinterpret_cast<UINT8*>(Info) + Index * gImages.Stride, &gImages.Images[Index],
                gImages.Stride);
  }
  *Version = gImages.Version;
  *Count = static_cast<UINT8>(gImages.Images.size());
  *DescriptorSize = gImages.Stride;
  *PackageVersion = 0x10;
  *PackageVersionName = static_cast<CHAR16*>(AllocCopyPool(sizeof u"pkg", u"pkg"));
  return EFI_SUCCESS;
}

TEST_F(DumpersTest, ListsFirmwareImagesOfEachDescriptorVersion) {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL Management{.GetImageInfo = GetImageInfo};
  const EFI_HANDLE Device = Install(Management);
  EXPECT_EQ(Dump(Device, EFI_FIRMWARE_MANAGEMENT_PROTOCOL::kGuid, false), u"FirmwareManagement");

  CHAR16 Name[] = u"main";
  EFI_FIRMWARE_IMAGE_DESCRIPTOR First{
      .ImageIndex = 1,
      .ImageTypeId = kStrangeType,
      .ImageId = 7,
      .ImageIdName = Name,
      .Version = 0x102,
      .Size = 0x1000,
      .AttributesSupported = 0x1F,
      .AttributesSetting = IMAGE_ATTRIBUTE_IMAGE_UPDATABLE | IMAGE_ATTRIBUTE_IN_USE,
      .LowestSupportedImageVersion = 0x100,
      .LastAttemptVersion = 0x101,
      .LastAttemptStatus = 1,
      .HardwareInstance = 5};
  EFI_FIRMWARE_IMAGE_DESCRIPTOR Second = First;
  Second.ImageIndex = 2;
  Second.AttributesSupported = 0;
  // Version 1: 88 bytes apart, and the second image repeats the first one's ImageId.
  gImages = {1, 88, {First, Second}};
  const std::u16string Text = Dump(Device, EFI_FIRMWARE_MANAGEMENT_PROTOCOL::kGuid, true);
  EXPECT_TRUE(
      Text.starts_with(u"  ImageInfoSize: %H0x00000000000000B0%N\r\n"
                       u"  DescriptorVersion: %H1%N\r\n  DescriptorCount : %H2%N\r\n"
                       u"  DescriptorSize : %H0x58%N\r\n"
                       u"  PackageVersion : %H0x00000010%N\r\n"
                       u"  PackageVersionName : %Hpkg%N\r\n"
                       u"  ImageInfo[%H0%N]:\r\n  =============\r\n"))
      << std::string(Text.begin(), Text.end());
  EXPECT_NE(Text.find(u"ImageTypeId                 : %H01020304-0506-0708-090A-0B0C0D0E0F10%N"),
            std::u16string::npos);
  EXPECT_NE(Text.find(u"AttributesSetting           : "
                      u"%H( IMAGE_ATTRIBUTE_IMAGE_UPDATABLE IMAGE_ATTRIBUTE_IN_USE )%N"),
            std::u16string::npos);
  EXPECT_NE(Text.find(u"  ImageInfo[%H1%N]:\r\n  =============\r\n"
                      u"  ImageIndex                  : %H2%N\r\n"),
            std::u16string::npos);
  EXPECT_NE(Text.find(u"AttributesSetting           : %HNone%N"), std::u16string::npos);
  EXPECT_EQ(Text.find(u"LowestSupportedImageVersion"), std::u16string::npos);
  EXPECT_TRUE(Text.ends_with(u"  The ImageId value for each Firmware Image is not unique.\r\n"));

  // Version 3, 120 bytes apart, with distinct ImageIds: the later fields, and no warning.
  Second.ImageId = 8;
  gImages = {3, 120, {First, Second}};
  const std::u16string Later = Dump(Device, EFI_FIRMWARE_MANAGEMENT_PROTOCOL::kGuid, true);
  EXPECT_NE(Later.find(u"  LowestSupportedImageVersion : %H0x00000100%N\r\n"
                       u"  LastAttemptVersion          : %H0x00000101%N\r\n"
                       u"  LastAttemptStatus           : %H0x00000001%N\r\n"
                       u"  HardwareInstance            : %H0x0000000000000005%N\r\n"
                       u"  ImageInfo[%H1%N]"),
            std::u16string::npos);
  EXPECT_EQ(Later.find(u"not unique"), std::u16string::npos);

  // A descriptor version that is not known yet has no text.
  gImages = {5, 120, {First}};
  EXPECT_EQ(Dump(Device, EFI_FIRMWARE_MANAGEMENT_PROTOCOL::kGuid, true), u"(null)");
  gImages = {};
}

}  // namespace

namespace {

constexpr EFI_GUID kNamedFile = "A1B2C3D4-0000-4000-8000-000000000001"_guid;

EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID* Name,
                              UINT8 Type, UINTN, void** Buffer, UINTN* Size, UINT32*) {
  if (*Name != kNamedFile || Type != 0x15) return EFI_NOT_FOUND;
  // Stored without its terminator.
  *Size = 2 * sizeof(CHAR16);
  *Buffer = AllocCopyPool(*Size, u"Sh");
  return EFI_SUCCESS;
}

TEST_F(DumpersTest, NamesAnImageFromAVolumeByItsFilesName) {
  EFI_FIRMWARE_VOLUME2_PROTOCOL Volume{.ReadSection = ReadSection};
  const EFI_HANDLE VolumeHandle = Install(Volume);
  const PoolDevicePath Named = Path(u"FvFile(A1B2C3D4-0000-4000-8000-000000000001)");
  const PoolDevicePath Unnamed = Path(u"FvFile(A1B2C3D4-0000-4000-8000-000000000002)");
  EFI_LOADED_IMAGE_PROTOCOL Image{.DeviceHandle = VolumeHandle, .FilePath = Named.Get()};
  const EFI_HANDLE Loaded = Install(Image);
  EXPECT_EQ(Dump(Loaded, EFI_LOADED_IMAGE_PROTOCOL::kGuid, false), u"Sh");
  EXPECT_TRUE(Dump(Loaded, EFI_LOADED_IMAGE_PROTOCOL::kGuid, true)
                  .starts_with(u"  Name..........: %HSh%N\r\n  Revision......: %H0x"));
  // Without a name the file's path stands in, and the record has no name line.
  Image.FilePath = Unnamed.Get();
  EXPECT_EQ(Dump(Loaded, EFI_LOADED_IMAGE_PROTOCOL::kGuid, false),
            u"FvFile(A1B2C3D4-0000-4000-8000-000000000002)");
  EXPECT_TRUE(
      Dump(Loaded, EFI_LOADED_IMAGE_PROTOCOL::kGuid, true).starts_with(u"  Revision......: "));
}

}  // namespace
