// USB devices: their descriptions from string descriptors, and class and WWID short forms.
#include <map>

#include <Library/DevicePathLib.h>
#include <Library/MemoryLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UsbIo.h>

#include "BootManagerTest.h"

namespace {

using testing::ElementsAre;

// The strings of QEMU's USB storage device, by index and language.
struct FakeUsb {
  static FakeUsb& Of(EFI_USB_IO_PROTOCOL* This) { return *reinterpret_cast<FakeUsb*>(This); }
  static EFI_STATUS EFIAPI Device(EFI_USB_IO_PROTOCOL* This, EFI_USB_DEVICE_DESCRIPTOR* Out) {
    *Out = Of(This).Descriptor;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Interface(EFI_USB_IO_PROTOCOL* This, EFI_USB_INTERFACE_DESCRIPTOR* Out) {
    *Out = Of(This).InterfaceDescriptor;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI String(EFI_USB_IO_PROTOCOL* This, UINT16 Language, UINT8 Index,
                                  CHAR16** Text) {
    const auto Found = Of(This).Strings.find({Language, Index});
    if (Found == Of(This).Strings.end()) return EFI_NOT_FOUND;
    const UINTN Size = (Found->second.size() + 1) * sizeof(CHAR16);
    *Text = static_cast<CHAR16*>(AllocCopyPool(Size, Found->second.c_str()));
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Languages(EFI_USB_IO_PROTOCOL* This, UINT16** Table, UINT16* Size) {
    *Table = Of(This).LanguageTable.data();
    *Size = static_cast<UINT16>(Of(This).LanguageTable.size() * sizeof(UINT16));
    return EFI_SUCCESS;
  }

  EFI_USB_IO_PROTOCOL Protocol{.UsbGetDeviceDescriptor = Device,
                               .UsbGetInterfaceDescriptor = Interface,
                               .UsbGetStringDescriptor = String,
                               .UsbGetSupportedLanguages = Languages};
  EFI_USB_DEVICE_DESCRIPTOR Descriptor{.IdVendor = 0x46F4,
                                       .IdProduct = 0x0001,
                                       .StrManufacturer = 1,
                                       .StrProduct = 2,
                                       .StrSerialNumber = 3};
  EFI_USB_INTERFACE_DESCRIPTOR InterfaceDescriptor{
      .InterfaceNumber = 0, .InterfaceClass = 8, .InterfaceSubClass = 6, .InterfaceProtocol = 0x50};
  std::map<std::pair<UINT16, UINT8>, std::u16string> Strings{{{0x0409, 1}, u"QEMU"},
                                                             {{0x0409, 2}, u"QEMU USB HARDDRIVE"},
                                                             {{0x0407, 3}, u"1-0000:00:04.0-1"}};
  std::vector<UINT16> LanguageTable{0x0409, 0x0407};
};

Bytes UsbDevicePath() {
  Bytes Path = PciPath({4});
  const USB_DEVICE_PATH Usb{kNodeHeader<USB_DEVICE_PATH>, 1, 0};
  Path.insert(Path.end() - 4, reinterpret_cast<const UINT8*>(&Usb),
              reinterpret_cast<const UINT8*>(&Usb + 1));
  return Path;
}

Bytes Node(const void* Data, UINTN Size, const std::u16string& Tail = {}) {
  Bytes Result(static_cast<const UINT8*>(Data), static_cast<const UINT8*>(Data) + Size);
  const auto* const Characters = reinterpret_cast<const UINT8*>(Tail.data());
  Result.insert(Result.end(), Characters, Characters + Tail.size() * sizeof(CHAR16));
  const UINT16 Length = static_cast<UINT16>(Result.size());
  std::memcpy(Result.data() + 2, &Length, 2);
  return Result;
}

// The USB node, a file node, the end.
Bytes ShortForm(const Bytes& UsbNode) {
  Bytes File{MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 0, 0};
  const Bytes Name = Utf16(u"\\boot.efi");
  File.insert(File.end(), Name.begin(), Name.end());
  File[2] = static_cast<UINT8>(File.size());
  Bytes Path = UsbNode;
  Path.insert(Path.end(), File.begin(), File.end());
  const auto* const End = reinterpret_cast<const UINT8*>(&kEndDevicePathNode);
  Path.insert(Path.end(), End, End + sizeof kEndDevicePathNode);
  return Path;
}

class UsbTest : public BootManagerTest {
 protected:
  UsbTest() {
    mPath = UsbDevicePath();
    mHandle = Install(mUsb.Protocol);
    Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, mPath.data(), mHandle);
    Install(mFileSystem, mHandle);
  }

  std::vector<std::u16string> Expand(const Bytes& Path) {
    std::vector<std::u16string> Expansions;
    PoolDevicePath Full;
    while ((Full = PoolDevicePath{BmExpandNextDevicePath(AsPath(Path), Full.Get())})) {
      Expansions.emplace_back(DevicePathAsText(Full.Get(), false, false).CStr());
    }
    return Expansions;
  }

  FakeUsb mUsb;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL mFileSystem{};
  Bytes mPath;
  EFI_HANDLE mHandle = nullptr;
};

TEST_F(UsbTest, TheStringsDescribeTheDeviceAndAreOptional) {
  const PoolString Description = PoolString::Adopt(BmMakeBootDescription(mHandle));
  EXPECT_EQ(Description.View(), u"UEFI QEMU QEMU USB HARDDRIVE ");

  mUsb.Strings.clear();
  const PoolString Generic = PoolString::Adopt(BmMakeBootDescription(mHandle));
  EXPECT_EQ(Generic.View(), u"UEFI USB Device");
}

TEST_F(UsbTest, ClassShortFormsMatchWildcardsAndTheInterfaceClass) {
  const USB_CLASS_DEVICE_PATH Storage{kNodeHeader<USB_CLASS_DEVICE_PATH>, 0xFFFF, 1, 8, 0xFF, 0x50};
  EXPECT_THAT(Expand(ShortForm(Node(&Storage, sizeof Storage))),
              ElementsAre(u"Pci(0x4,0x0)/USB(0x1,0x0)/\\boot.efi"));
  const USB_CLASS_DEVICE_PATH Keyboard{kNodeHeader<USB_CLASS_DEVICE_PATH>, 0xFFFF, 0xFFFF, 3, 1, 1};
  EXPECT_TRUE(Expand(ShortForm(Node(&Keyboard, sizeof Keyboard))).empty());
}

TEST_F(UsbTest, WwidShortFormsMatchTheEndOfTheSerialInAnyLanguage) {
  const USB_WWID_DEVICE_PATH Wwid{kNodeHeader<USB_WWID_DEVICE_PATH>, 0, 0x46F4, 0x0001};
  EXPECT_THAT(Expand(ShortForm(Node(&Wwid, sizeof Wwid, u"04.0-1"))),
              ElementsAre(u"Pci(0x4,0x0)/USB(0x1,0x0)/\\boot.efi"));
  EXPECT_TRUE(Expand(ShortForm(Node(&Wwid, sizeof Wwid, u"04.0-2"))).empty());
  const USB_WWID_DEVICE_PATH OtherInterface{kNodeHeader<USB_WWID_DEVICE_PATH>, 1, 0x46F4, 0x0001};
  EXPECT_TRUE(Expand(ShortForm(Node(&OtherInterface, sizeof OtherInterface, u"0-1"))).empty());
}

}  // namespace
