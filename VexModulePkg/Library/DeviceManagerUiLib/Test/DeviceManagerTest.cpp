// The device manager through the form browser, with drivers' form sets on ordinary and network
// device paths.
#include <Host/FormTest.h>
#include <Host/HostTest.h>
#include <Library/DeviceManagerUiLib.h>
#include <Library/HiiFormBuilder.h>
#include <Library/HiiOpCodeLib.h>
#include <Library/HiiStringBuilder.h>
#include <Library/HiiWalk.h>
#include <Protocol/DevicePath.h>

#include "../Page.h"

namespace {

using namespace DeviceManager;
using testing::ElementsAre;
using Text = std::u16string;

template <const EFI_GUID& kGuid, const HiiText (&kTexts)[2]>
struct DriverPage {
  static constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kTexts}};
  static constexpr HiiPackages kStrings = StringPackages<kLanguages>();
  static constexpr HiiPackages kForms = Ifr::FormPackage([] {
    using namespace Ifr;
    return FormSet({kGuid, 2, 3, kHiiPlatformSetupFormSetGuid}, Form(1, 2, Subtitle(3)));
  });
};

constexpr EFI_GUID kDiskGuid = "0A0B0C0D-0000-0000-0000-000000000001"_guid;
constexpr EFI_GUID kNicGuid = "0A0B0C0D-0000-0000-0000-000000000002"_guid;
constexpr EFI_GUID kVlanGuid = "0A0B0C0D-0000-0000-0000-000000000003"_guid;
constexpr HiiText kDiskTexts[] = {{2, u"Disk Setup"}, {3, u"Disk help"}};
constexpr HiiText kNicTexts[] = {{2, u"NIC Setup"}, {3, u"NIC help"}};
constexpr HiiText kVlanTexts[] = {{2, u"VLAN Setup"}, {3, u"VLAN help"}};

// A vendor node, and optionally a MAC node with interface type 1 and a VLAN node.
struct [[gnu::packed]] DriverPath {
  VENDOR_DEVICE_PATH Vendor;
  MAC_ADDR_DEVICE_PATH Mac;
  VLAN_DEVICE_PATH Vlan;
  EFI_DEVICE_PATH_PROTOCOL End;
};

DriverPath MakePath(UINT8 Tag, bool WithMac, UINT16 Vlan = 0) {
  DriverPath Path{};
  Path.Vendor.Header = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof Path.Vendor, 0}};
  Path.Vendor.Guid.Data1 = Tag;
  Path.Mac.Header = {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, {sizeof Path.Mac, 0}};
  const UINT8 Address[] = {0x52, 0x54, 0x00, 0x12, 0x34, Tag};
  std::ranges::copy(Address, Path.Mac.MacAddress.Addr);
  Path.Mac.IfType = 1;
  Path.Vlan.Header = {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, {sizeof Path.Vlan, 0}};
  Path.Vlan.VlanId = Vlan;
  Path.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  if (!WithMac) {
    Path.Mac.Header = Path.End;
  } else if (Vlan == 0) {
    Path.Vlan.Header = Path.End;
  }
  return Path;
}

class DeviceManagerTest : public FormTest {
 protected:
  template <typename Page>
  void PublishDriver(DriverPath& Path, const EFI_GUID& Guid, Page) {
    const EFI_HANDLE Driver = Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, &Path);
    Lists.push_back(HiiPublishPackages(Guid, Driver, {Page::kStrings, Page::kForms}));
  }

  EFI_HII_HANDLE DeviceManagerHandle() const {
    for (const EFI_HII_HANDLE List : HiiGetAllHandles()) {
      PoolBytes OpCodes;
      if (EFI_ERROR(HiiGetFormSetOpCodes(List, OpCodes))) continue;
      for (const EFI_IFR_OP_HEADER& OpCode : IfrOpCodes{{OpCodes.data(), OpCodes.size()}}) {
        const auto* FormSet = IfrCast<EFI_IFR_FORM_SET>(OpCode, EFI_IFR_FORM_SET_OP);
        if (FormSet != nullptr && FormSet->Guid == kFormSetGuid) return List;
      }
    }
    return nullptr;
  }

  ~DeviceManagerTest() override {
    TakeDownDeviceManager();
    for (const EFI_HII_HANDLE List : Lists) HiiRemovePackageList(List);
  }

  DriverPath Disk = MakePath(0x01, false);
  DriverPath Nic = MakePath(0x56, true);
  DriverPath Vlan = MakePath(0x57, true, 5);
  std::vector<EFI_HII_HANDLE> Lists;
};

TEST_F(DeviceManagerTest, NetworkFormSetsAreReachedThroughTheirMacAddress) {
  PublishDriver(Disk, kDiskGuid, DriverPage<kDiskGuid, kDiskTexts>{});
  PublishDriver(Nic, kNicGuid, DriverPage<kNicGuid, kNicTexts>{});
  PublishDriver(Vlan, kVlanGuid, DriverPage<kVlanGuid, kVlanTexts>{});
  SetUpDeviceManager();

  std::vector<Text> Main;
  std::vector<Text> Macs;
  Screen Device;
  Look([&](const Screen& Page) { Main = Page.Prompts(); });
  Choose(u"Network Device List");
  Look([&](const Screen& Page) { Macs = Page.Prompts(); });
  Choose(u"MAC:52:54:00:12:34:56");
  Look([&](const Screen& Page) { Device = Page; });
  Browse(DeviceManagerHandle(), &kFormSetGuid);

  // One entry for all the network form sets, however many there are.
  EXPECT_THAT(Main, ElementsAre(u"Devices List", u"Disk Setup", u"Network Device List", u"", u"",
                                u"Press ESC to exit."));
  EXPECT_THAT(Macs, ElementsAre(u"Network Device List", u"MAC:52:54:00:12:34:56",
                                u"MAC:52:54:00:12:34:57\\0005", u"", u"Press ESC to exit."));
  EXPECT_EQ(Device.Title, u"Network Device MAC:52:54:00:12:34:56");
  EXPECT_THAT(Device.Prompts(),
              ElementsAre(u"Network Device", u"NIC Setup", u"", u"Press ESC to exit."));
}

TEST_F(DeviceManagerTest, TheFrenchPageHasItsNetworkTitleToo) {
  PublishDriver(Nic, kNicGuid, DriverPage<kNicGuid, kNicTexts>{});
  SetUpDeviceManager();
  const PoolString Title = HiiFetchString(DeviceManagerHandle(), Str::NetworkDevice, "fr-FR");
  EXPECT_EQ(Text{Title.CStr()}, u"Network Device");
}

}  // namespace
