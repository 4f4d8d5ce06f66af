// The VLAN page on a controller with a scripted VLAN configuration protocol, through the real
// browser: adding, listing, removing, and the driver's start and stop.
#include <algorithm>
#include <cstring>
#include <map>

#include <Host/FormTest.h>
#include <Library/AllocationLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SimpleNetwork.h>

#include "../VlanSetup.h"

EFI_STATUS VlanSetupDxeImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {

// The protocol keeps its VLANs in a map, as a network driver would in its variable.
struct FakeVlanConfig {
  EFI_VLAN_CONFIG_PROTOCOL Protocol{Set, Find, Remove};
  std::map<UINT16, UINT8> Vlans;
  std::vector<UINT16> Sets, Removes;

  static FakeVlanConfig& Of(EFI_VLAN_CONFIG_PROTOCOL* This) {
    return *reinterpret_cast<FakeVlanConfig*>(This);
  }
  static EFI_STATUS EFIAPI Set(EFI_VLAN_CONFIG_PROTOCOL* This, UINT16 VlanId, UINT8 Priority) {
    Of(This).Vlans[VlanId] = Priority;
    Of(This).Sets.push_back(VlanId);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Find(EFI_VLAN_CONFIG_PROTOCOL* This, const UINT16*, UINT16* Count,
                                EFI_VLAN_FIND_DATA** Entries) {
    auto& Self = Of(This);
    *Count = static_cast<UINT16>(Self.Vlans.size());
    *Entries = nullptr;
    if (Self.Vlans.empty()) return EFI_NOT_FOUND;
    *Entries = static_cast<EFI_VLAN_FIND_DATA*>(AllocPool(Self.Vlans.size() * 4));
    UINTN Index = 0;
    for (const auto& [Id, Priority] : Self.Vlans) (*Entries)[Index++] = {Id, Priority};
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Remove(EFI_VLAN_CONFIG_PROTOCOL* This, UINT16 VlanId) {
    Of(This).Removes.push_back(VlanId);
    return Of(This).Vlans.erase(VlanId) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
};

struct [[gnu::packed]] NicPath {
  PCI_DEVICE_PATH Pci;
  MAC_ADDR_DEVICE_PATH Mac;
  EFI_DEVICE_PATH_PROTOCOL End;
};

class VlanSetupTest : public FormTest {
 protected:
  void SetUp() override {
    mPath.Pci = {kNodeHeader<PCI_DEVICE_PATH>, 0, 3};
    mPath.Mac.Header = kNodeHeader<MAC_ADDR_DEVICE_PATH>;
    const UINT8 Mac[] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    std::memcpy(mPath.Mac.MacAddress.Addr, Mac, sizeof(Mac));
    mPath.Mac.IfType = 1;
    mPath.End = kEndDevicePathNode;
    mMode.HwAddressSize = 6;
    std::memcpy(mMode.CurrentAddress.Addr, Mac, sizeof(Mac));
    mSnp.Mode = &mMode;

    mNic = Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, &mPath);
    Install(mSnp, mNic);
    Install(mVlan.Protocol, mNic);
    ASSERT_EQ(VlanSetupDxeImageEntry(gImageHandle, gST), EFI_SUCCESS);
    ASSERT_EQ(gBS->ConnectController(mNic, nullptr, nullptr, true), EFI_SUCCESS);
  }

  VLAN_FORM_PRIVATE_DATA* Private() {
    void* Found = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(mNic, &kVlanPrivateGuid, &Found))) return nullptr;
    return static_cast<VLAN_FORM_PRIVATE_DATA*>(Found);
  }

  NicPath mPath{};
  EFI_SIMPLE_NETWORK_MODE mMode{};
  EFI_SIMPLE_NETWORK_PROTOCOL mSnp{};
  FakeVlanConfig mVlan;
  EFI_HANDLE mNic = nullptr;
};

TEST_F(VlanSetupTest, StartPublishesTheTitleWithTheMacAndStopTakesItAllDown) {
  VLAN_FORM_PRIVATE_DATA* Page = Private();
  ASSERT_NE(Page, nullptr);
  EXPECT_EQ(std::u16string(Page->MacString.CStr()), u"525400123456");
  EXPECT_EQ(gVlanDriverBinding.Start(&gVlanDriverBinding, mNic, nullptr), EFI_ALREADY_STARTED);
  Look([](const Screen& Shown) {
    EXPECT_EQ(Shown.Title, u"VLAN Configuration");
    EXPECT_EQ(Shown[u"Enter Configuration Menu"].Help,
              u"Press ENTER to enter configuration menu for VLAN configuration.");
  });
  EXPECT_EQ(Browse(Page->Page.HiiHandle), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(HiiFetchString(Page->Page.HiiHandle, VlanStr::Help).CStr()),
            u"VLAN Configuration (MAC:525400123456)");

  EXPECT_EQ(gBS->DisconnectController(mNic, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Private(), nullptr);
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
  UINTN Count = 9;
  ASSERT_EQ(gBS->OpenProtocolInformation(mNic, &EFI_VLAN_CONFIG_PROTOCOL::kGuid, &Entries, &Count),
            EFI_SUCCESS);
  EXPECT_EQ(Count, 0u);
  gBS->FreePool(Entries);
  EXPECT_EQ(HiiGetAllHandles().size(), 0u);
}

TEST_F(VlanSetupTest, AddListsTheVlanAndRemoveTakesTheCheckedOnes) {
  mVlan.Vlans = {{5, 1}};
  Choose(u"Enter Configuration Menu");
  Look([](const Screen& Shown) {
    EXPECT_EQ(Shown[u"  VLAN ID:   5, Priority:1"].Help, u"Select for remove");
  });
  SetNumber(u"  VLAN ID", 10);
  SetNumber(u"  Priority", 3);
  Choose(u"Add VLAN");
  Look([](const Screen& Shown) {
    EXPECT_EQ(Shown[u"  VLAN ID"].Number, 0u);  // Reset for the next one.
    EXPECT_EQ(Shown[u"  Priority"].Number, 0u);
    EXPECT_NO_THROW(Shown[u"  VLAN ID:  10, Priority:3"]);
  });
  Toggle(u"  VLAN ID:   5, Priority:1");
  Choose(u"Remove VLAN");
  Look([](const Screen& Shown) {
    const auto Prompts = Shown.Prompts();
    EXPECT_EQ(std::ranges::count(Prompts, u"  VLAN ID:   5, Priority:1"), 0);
    EXPECT_EQ(std::ranges::count(Prompts, u"  VLAN ID:  10, Priority:3"), 1);
  });
  EXPECT_EQ(Browse(Private()->Page.HiiHandle), EFI_SUCCESS);
  EXPECT_EQ(mVlan.Sets, std::vector<UINT16>{10});
  EXPECT_EQ(mVlan.Removes, std::vector<UINT16>{5});
  EXPECT_EQ(mVlan.Vlans, (std::map<UINT16, UINT8>{{10, 3}}));
}

TEST_F(VlanSetupTest, ExtractAnswersZerosAndRouteAcceptsWithoutEffect) {
  VLAN_FORM_PRIVATE_DATA& Page = *Private();
  const EFI_HII_CONFIG_ACCESS_PROTOCOL& Access = Page.ConfigAccess;
  const CHAR16* Progress = nullptr;
  EFI_STRING Results = nullptr;
  EXPECT_EQ(Access.ExtractConfig(&Access, nullptr, nullptr, &Results), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Access.ExtractConfig(&Access, nullptr, &Progress, &Results), EFI_SUCCESS);
  const std::u16string Answer{Results};
  gBS->FreePool(Results);
  EXPECT_NE(Answer.find(u"&OFFSET=0&WIDTH=0000000000000068&VALUE=" + std::u16string(208, u'0')),
            std::u16string::npos)
      << std::string(Answer.begin(), Answer.end());
  EXPECT_EQ(Access.ExtractConfig(&Access, u"GUID=00&NAME=00&PATH=00", &Progress, &Results),
            EFI_NOT_FOUND);
  EXPECT_EQ(Access.RouteConfig(&Access, Answer.c_str(), &Progress), EFI_SUCCESS);
  EXPECT_EQ(*Progress, 0);
  EXPECT_EQ(Access.RouteConfig(&Access, u"GUID=00&NAME=00&PATH=00", &Progress), EFI_NOT_FOUND);
}

TEST_F(VlanSetupTest, NamesTheDriverInItsLanguagesOnly) {
  EFI_COMPONENT_NAME2_PROTOCOL* Names = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(gImageHandle, &EFI_COMPONENT_NAME2_PROTOCOL::kGuid,
                                reinterpret_cast<void**>(&Names)),
            EFI_SUCCESS);
  const CHAR16* Name = nullptr;
  ASSERT_EQ(Names->GetDriverName(Names, "en", &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"VLAN Configuration Driver");
  EXPECT_EQ(Names->GetDriverName(Names, "fr", &Name), EFI_UNSUPPORTED);
  EXPECT_EQ(Names->GetControllerName(Names, mNic, nullptr, "en", &Name), EFI_UNSUPPORTED);
}

}  // namespace
