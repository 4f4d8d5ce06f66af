// The boot maintenance pages through the form browser: BootNext, the time-out, deleting and
// reordering boot options, and what a failed write leaves.
#include <cstring>

#include <Guid/GlobalVariable.h>
#include <Host/FakeHardware.h>
#include <Host/FormTest.h>
#include <Host/HostTest.h>
#include <Library/BootMaintenanceManagerUiLib.h>
#include <Library/BootManagerLib.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Library/HiiConfigLib.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>
#include <Protocol/Pcd.h>
#include <Uefi/LoadOption.h>

#include "../BootMaintenance.h"

namespace {

using namespace BootMaintenance;
using testing::ElementsAre;
using Bytes = std::vector<UINT8>;
using Text = std::u16string;

void Append(Bytes& To, const void* Data, UINTN Size) {
  const auto* const Raw = static_cast<const UINT8*>(Data);
  To.insert(To.end(), Raw, Raw + Size);
}

Bytes PciPath(UINT8 Device) {
  const PCI_DEVICE_PATH Node{kNodeHeader<PCI_DEVICE_PATH>, 0, Device};
  Bytes Path;
  Append(Path, &Node, sizeof Node);
  Append(Path, &kEndDevicePathNode, sizeof kEndDevicePathNode);
  return Path;
}

Bytes StoredOption(UINT32 Attributes, const Text& Description, const Bytes& Path) {
  Bytes Value;
  Append(Value, &Attributes, sizeof Attributes);
  const auto Length = static_cast<UINT16>(Path.size());
  Append(Value, &Length, sizeof Length);
  Append(Value, Description.c_str(), (Description.size() + 1) * sizeof(CHAR16));
  Value.insert(Value.end(), Path.begin(), Path.end());
  return Value;
}

Bytes Order(std::initializer_list<UINT16> Numbers) {
  Bytes Value;
  Append(Value, std::data(Numbers), Numbers.size() * sizeof(UINT16));
  return Value;
}

// The time-out setting's default, which counts only while nothing is stored.
UINT16 EFIAPI Get16(UINTN) { return 3; }
UINT32 EFIAPI Get32(UINTN) { return 0; }
PCD_PROTOCOL mPcd = [] {
  PCD_PROTOCOL Pcd{};
  Pcd.Get16 = Get16;
  Pcd.Get32 = Get32;
  return Pcd;
}();

class BootMaintenanceTest : public FormTest {
 protected:
  BootMaintenanceTest() {
    ReplacePathProtocols();
    Install(mPcd);
  }
  ~BootMaintenanceTest() override { BootMaintenanceLibExit(); }

  // Boot options need every device-path utility, more than the form fixture offers.
  static void ReplacePathProtocols() {
    for (const EFI_GUID& Guid :
         {EFI_DEVICE_PATH_UTILITIES_PROTOCOL::kGuid, EFI_DEVICE_PATH_TO_TEXT_PROTOCOL::kGuid}) {
      UINTN Count = 0;
      EFI_HANDLE* Handles = nullptr;
      ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Handles), EFI_SUCCESS);
      const EFI_HANDLE Handle = Handles[0];
      gBS->FreePool(Handles);
      void* Interface = nullptr;
      ASSERT_EQ(gBS->HandleProtocol(Handle, &Guid, &Interface), EFI_SUCCESS);
      ASSERT_EQ(gBS->UninstallProtocolInterface(Handle, &Guid, Interface), EFI_SUCCESS);
    }
    InstallDevicePathProtocols();
  }

  void Store(UINT16 Number, const Text& Description, UINT32 Attributes = LOAD_OPTION_ACTIVE) {
    const Text Name = u"Boot000" + Text(1, static_cast<char16_t>(u'0' + Number));
    Variables.Set(Name.c_str(), kGlobalVariableGuid,
                  StoredOption(Attributes, Description, PciPath(static_cast<UINT8>(Number))));
  }
  void SetGlobal(const CHAR16* Name, const Bytes& Value) {
    Variables.Set(Name, kGlobalVariableGuid, Value);
  }
  std::optional<Bytes> Global(const CHAR16* Name) {
    return Variables.Get(Name, kGlobalVariableGuid);
  }

  // Three options, and BootOrder {3, 1, 2} whose first is hidden.
  void StoreThreeOptions() {
    Store(1, u"One");
    Store(2, u"Two");
    Store(3, u"Hidden", LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN);
    SetGlobal(u"BootOrder", Order({3, 1, 2}));
    BootMaintenanceLibInit();
  }

  void Open() { Browse(gBmm.Page.HiiHandle, &kFormSetGuid); }
};

TEST_F(BootMaintenanceTest, TheMainPageOffersBootNextAndTheStoredTimeout) {
  SetGlobal(u"Timeout", Order({7}));
  StoreThreeOptions();
  Screen Main;
  Look([&](const Screen& Page) { Main = Page; });
  Open();
  EXPECT_THAT(Main.Prompts(), ElementsAre(u"Boot Options", u"Console Options", u" ",
                                          u"Boot Next Value", u"Auto Boot Time-out"));
  EXPECT_THAT(Main[u"Boot Next Value"].Options, ElementsAre(u"One", u"Two", u"NONE"));
  EXPECT_EQ(Main[u"Boot Next Value"].Number, kNoBootNext);
  EXPECT_EQ(Main[u"Auto Boot Time-out"].Number, 7U);
}

TEST_F(BootMaintenanceTest, ASubmitWritesOnlyWhatChanged) {
  StoreThreeOptions();
  SetNumber(u"Auto Boot Time-out", 5);
  PressF10();
  Open();
  EXPECT_EQ(Global(u"Timeout"), Order({5}));
  EXPECT_FALSE(Global(u"BootNext"));
  EXPECT_EQ(Global(u"BootOrder"), Order({3, 1, 2}));
  EXPECT_EQ(std::memcmp(&gBmm.FakeNvData, &gBmm.SavedNvData, sizeof gBmm.SavedNvData), 0);

  Pick(u"Boot Next Value", u"Two");
  PressF10();
  Open();
  EXPECT_EQ(Global(u"BootNext"), Order({2}));
}

TEST_F(BootMaintenanceTest, ReorderingMovesTheShownOptionsAndShiftsTheHiddenOne) {
  StoreThreeOptions();
  Choose(u"Boot Options");
  Choose(u"Change Boot Order");
  std::vector<Text> Shown;
  Look([&](const Screen& Page) { Shown = Page[u"Change the order"].Options; });
  // The list holds option numbers + 1 as 32-bit values: Two (3) before One (2).
  Reorder(u"Change the order", {3, 0, 0, 0, 2, 0, 0, 0});
  Choose(u"Commit Changes and Exit");
  Open();
  EXPECT_THAT(Shown, ElementsAre(u"One", u"Two"));
  EXPECT_EQ(Global(u"BootOrder"), Order({2, 1, 3}));
}

TEST_F(BootMaintenanceTest, DeletingTheBootNextOptionDeletesBootNextAndTheChoiceFollows) {
  Store(4, u"Four");
  StoreThreeOptions();
  SetGlobal(u"BootOrder", Order({1, 2, 4}));
  SetGlobal(u"BootNext", Order({1}));
  BootMaintenanceLibExit();
  BootMaintenanceLibInit();
  EXPECT_EQ(gBmm.FakeNvData.BootNextIndex, 0U);

  Choose(u"Boot Options");
  Choose(u"Delete Boot Option");
  Toggle(u"One");
  Choose(u"Commit Changes and Exit");
  Screen Main;
  Look([&](const Screen& Page) { Main = Page; });
  Open();
  EXPECT_FALSE(Global(u"Boot0001"));
  EXPECT_FALSE(Global(u"BootNext"));
  EXPECT_EQ(Global(u"BootOrder"), Order({2, 4}));
  // The BootNext question lists what is left, and a second submit picks a live option.
  EXPECT_EQ(gBmm.SavedNvData.BootNextIndex, kNoBootNext);
  Pick(u"Boot Next Value", u"Four");
  PressF10();
  Open();
  EXPECT_EQ(Global(u"BootNext"), Order({4}));
}

TEST_F(BootMaintenanceTest, AFailedWriteReportsItsFieldAndKeepsWhatWasApplied) {
  StoreThreeOptions();
  Variables.BeforeWrite = [](std::u16string_view Name) {
    return Name == u"Timeout" ? EFI_WRITE_PROTECTED : EFI_SUCCESS;
  };
  const PoolString Header =
      HiiConstructConfigHdr(kFormSetGuid, kVarStoreName, gBmm.Page.DriverHandle);
  ASSERT_TRUE(Header);
  const Text Configuration =
      Text(Header.CStr()) +
      u"&OFFSET=0004&WIDTH=0004&VALUE=00000001&OFFSET=0000&WIDTH=0002&VALUE=0009";
  gBmm.FakeNvData = gBmm.SavedNvData;
  const CHAR16* Progress = nullptr;
  EXPECT_EQ(BootMaintenanceRouteConfig(nullptr, Configuration.c_str(), &Progress), EFI_NOT_FOUND);
  ASSERT_NE(Progress, nullptr);
  EXPECT_EQ(Text(Progress).substr(0, 12), u"&OFFSET=0000");
  EXPECT_EQ(Global(u"BootNext"), Order({2}));
  // BootNext was applied and is not applied again; the time-out still differs.
  EXPECT_EQ(gBmm.SavedNvData.BootNextIndex, 1U);
  EXPECT_NE(gBmm.SavedNvData.AutoBootTimeout, 9U);
}

// A file on the disk at PCI device 2.
Bytes FilePath(const Text& Name) {
  Bytes Path = PciPath(2);
  Path.resize(Path.size() - sizeof kEndDevicePathNode);
  const UINTN Length = sizeof(EFI_DEVICE_PATH_PROTOCOL) + (Name.size() + 1) * sizeof(CHAR16);
  const EFI_DEVICE_PATH_PROTOCOL Header{
      MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {static_cast<UINT8>(Length), 0}};
  Append(Path, &Header, sizeof Header);
  Append(Path, Name.c_str(), (Name.size() + 1) * sizeof(CHAR16));
  Append(Path, &kEndDevicePathNode, sizeof kEndDevicePathNode);
  return Path;
}

TEST_F(BootMaintenanceTest, AChosenFileBecomesABootOptionOnce) {
  StoreThreeOptions();
  const Bytes Grub = FilePath(u"\\EFI\\debian\\grubx64.efi");
  std::vector<Text> Shown;
  Look([&](const Screen& Page) { Shown = Page.Prompts(); });
  Type(u"Input the description", u"Debian GRUB");
  Type(u"Input Optional Data", u"quiet");
  Choose(u"Commit Changes and Exit");
  EXPECT_TRUE(
      OnBootOptionFileChosen(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Grub.data())));
  EXPECT_EQ(Shown.front(), u"grubx64.efi");
  EXPECT_EQ(Global(u"BootOrder"), Order({3, 1, 2, 0}));
  LOAD_OPTION_RECORD Added{};
  ASSERT_EQ(BmReadLoadOption(u"Boot0000", &kGlobalVariableGuid, &Added), EFI_SUCCESS);
  EXPECT_EQ(Text(Added.Description), u"Debian GRUB");
  EXPECT_EQ(Text(reinterpret_cast<const CHAR16*>(Added.OptionalData)), u"quiet");
  BmFreeLoadOption(&Added);

  // Submitting the pages again adds nothing.
  PressF10();
  Open();
  EXPECT_EQ(Global(u"BootOrder"), Order({3, 1, 2, 0}));
}

TEST_F(BootMaintenanceTest, AnOptionWithoutADescriptionIsNamedAfterItsNumber) {
  StoreThreeOptions();
  SetGlobal(u"BootOrder", Order({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  const Bytes Grub = FilePath(u"\\grub.efi");
  Type(u"Input Optional Data", u"x");
  Choose(u"Commit Changes and Exit");
  OnBootOptionFileChosen(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Grub.data()));
  EXPECT_TRUE(Global(u"Boot000A"));
  EXPECT_NE(Machine().DebugLog.find("Option = Boot000A\r\n"), std::string::npos);
}

}  // namespace
