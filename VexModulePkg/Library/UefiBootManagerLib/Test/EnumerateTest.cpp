// The automatic boot options and their descriptions.
#include <Protocol/BlockIo.h>
#include <Protocol/DiskInfo.h>

#include "BootManagerTest.h"

namespace {

using testing::ElementsAre;

std::u16string Eliminated(std::u16string Text) {
  Text.resize(BmEliminateExtraSpaces(Text.data()));
  return Text;
}

TEST(DescriptionTest, ExtraSpacesGoButOneTrailingSpaceMayStay) {
  EXPECT_EQ(Eliminated(u"  QEMU   HARDDISK  "), u"QEMU HARDDISK ");
  EXPECT_EQ(Eliminated(u"A B"), u"A B");
  EXPECT_EQ(Eliminated(u"   "), u"");
}

// IDENTIFY data as a device sends it: the bytes of each word swapped.
Bytes Identify(const std::string& Model, const std::string& Serial) {
  Bytes Data(512, 0);
  const auto Put = [&Data](UINTN At, UINTN Size, std::string Text) {
    Text.resize(Size, ' ');
    for (UINTN Index = 0; Index < Size; ++Index) Data[At + (Index ^ 1)] = Text[Index];
  };
  Put(54, 40, Model);
  Put(20, 20, Serial);
  return Data;
}

struct FakeDisk {
  static EFI_STATUS EFIAPI Identify(EFI_DISK_INFO_PROTOCOL* This, void* Data, UINT32* Size) {
    const Bytes& Answer = reinterpret_cast<FakeDisk*>(This)->Answer;
    if (*Size < Answer.size()) return EFI_BUFFER_TOO_SMALL;
    std::memcpy(Data, Answer.data(), Answer.size());
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Inquiry(EFI_DISK_INFO_PROTOCOL* This, void* Data, UINT32* Size) {
    return Identify(This, Data, Size);
  }

  EFI_DISK_INFO_PROTOCOL Info{
      .Interface = kDiskInfoIdeInterfaceGuid, .Inquiry = Inquiry, .Identify = Identify};
  Bytes Answer;
  EFI_BLOCK_IO_MEDIA Media{.MediaId = 1, .MediaPresent = true, .BlockSize = 512};
  EFI_BLOCK_IO_PROTOCOL BlockIo{.Revision = 1, .Media = &Media};
  Bytes Path;
  EFI_HANDLE Handle = nullptr;
};

class EnumerateTest : public BootManagerTest {
 protected:
  FakeDisk& AddDisk(UINT8 Device, Bytes Answer,
                    const EFI_GUID& Interface = kDiskInfoIdeInterfaceGuid) {
    auto& Disk = *mDisks.emplace_back(std::make_unique<FakeDisk>());
    Disk.Answer = std::move(Answer);
    Disk.Info.Interface = Interface;
    Disk.Path = PciPath({Device});
    Disk.Handle = Install(Disk.BlockIo);
    Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, Disk.Path.data(), Disk.Handle);
    Install(Disk.Info, Disk.Handle);
    return Disk;
  }

  std::vector<std::u16string> Descriptions() {
    UINTN Count = 0;
    LOAD_OPTION_RECORD* const Options = BmEnumerateAutoBootOptions(&Count);
    std::vector<std::u16string> Result;
    for (UINTN Index = 0; Index < Count; ++Index) {
      Result.emplace_back(Options[Index].Description);
      EXPECT_EQ(Bytes(Options[Index].OptionalData,
                      Options[Index].OptionalData + Options[Index].OptionalDataSize),
                kMarker);
    }
    if (Options != nullptr) BmFreeLoadOptions(Options, Count);
    return Result;
  }

  std::vector<std::unique_ptr<FakeDisk>> mDisks;
};

TEST_F(EnumerateTest, EqualDescriptionsAreNumberedInHandleOrder) {
  for (UINT8 Device = 1; Device <= 3; ++Device) AddDisk(Device, Identify("QEMU HARDDISK", "QM1"));
  Bytes Inquiry(96, ' ');
  std::memcpy(Inquiry.data() + 8, "QEMU    QEMU CD-ROM     ", 24);
  AddDisk(4, Inquiry, kDiskInfoScsiInterfaceGuid).Media.RemovableMedia = true;
  EXPECT_THAT(Descriptions(),
              ElementsAre(u"UEFI QEMU QEMU CD-ROM ", u"UEFI QEMU HARDDISK QM1 ",
                          u"UEFI QEMU HARDDISK QM1  2", u"UEFI QEMU HARDDISK QM1  3"));
}

TEST_F(EnumerateTest, ADeviceWithoutAnAnswerGetsAGenericName) {
  AddDisk(1, Bytes{}, kDiskInfoNvmeInterfaceGuid);
  const USB_DEVICE_PATH Usb{kNodeHeader<USB_DEVICE_PATH>, 1, 0};
  Bytes UsbPath(reinterpret_cast<const UINT8*>(&Usb), reinterpret_cast<const UINT8*>(&Usb + 1));
  const auto* const End = reinterpret_cast<const UINT8*>(&kEndDevicePathNode);
  UsbPath.insert(UsbPath.end(), End, End + sizeof kEndDevicePathNode);
  static EFI_BLOCK_IO_MEDIA Media{.MediaId = 1, .RemovableMedia = true, .BlockSize = 512};
  static EFI_BLOCK_IO_PROTOCOL BlockIo{.Revision = 1, .Media = &Media};
  Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, UsbPath.data(), Install(BlockIo));
  EXPECT_THAT(Descriptions(), ElementsAre(u"UEFI USB Device", u"UEFI Misc Device"));
}

TEST_F(EnumerateTest, RefreshingFollowsTheDevicesAndLeavesOtherOptionsAlone) {
  const Bytes Gone = PciPath({9});
  SetGlobal(u"BootOrder", Order({0, 1}));
  SetGlobal(u"Boot0000", StoredOption(LOAD_OPTION_ACTIVE, u"UEFI Gone", Gone, kMarker));
  SetGlobal(u"Boot0001", StoredOption(LOAD_OPTION_ACTIVE, u"Mine", Gone, {1, 2, 3}));
  const FakeDisk& Disk = AddDisk(2, Identify("NEW", "7"));
  BmRefreshAutoBootOptions();
  EXPECT_EQ(Global(u"BootOrder"), Order({1, 0}));
  EXPECT_EQ(Global(u"Boot0001"), StoredOption(LOAD_OPTION_ACTIVE, u"Mine", Gone, {1, 2, 3}));
  EXPECT_EQ(Global(u"Boot0000"),
            StoredOption(LOAD_OPTION_ACTIVE, u"UEFI NEW 7 ", Disk.Path, kMarker));

  const std::vector<HostVariables::Variable> Before = Variables.All;
  BmRefreshAutoBootOptions();
  EXPECT_EQ(Variables.All.size(), Before.size()) << "a refresh that finds nothing new wrote";
}

}  // namespace
