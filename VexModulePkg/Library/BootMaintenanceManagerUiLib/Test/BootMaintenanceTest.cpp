// The boot maintenance pages through the form browser: BootNext, the time-out, deleting and
// reordering boot options, and what a failed write leaves.
#include <cstring>

#include <Guid/GlobalVariable.h>
#include <Host/FakeHardware.h>
#include <Host/FakeSettings.h>
#include <Host/FormTest.h>
#include <Host/HostTest.h>
#include <Library/BootMaintenanceManagerUiLib.h>
#include <Library/BootManagerLib.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Library/HiiConfigLib.h>
#include <Library/HiiFormBuilder.h>
#include <Library/HiiLib.h>
#include <Library/HiiStringBuilder.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>
#include <Protocol/FormBrowserExtension.h>
#include <Settings.h>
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

class BootMaintenanceTest : public FormTest {
 protected:
  BootMaintenanceTest() {
    UseFullDevicePathProtocols();
    // The time-out setting's default, which counts only while nothing is stored.
    mSettings.Values[PcdBootTimeout.Number] = 3;
    Install(FakeSettings::Protocol());
  }
  ~BootMaintenanceTest() override { BootMaintenanceLibExit(); }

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

  FakeSettings mSettings;
};

// Another driver's form set of the boot-maintenance class, which the main page links to.
constexpr EFI_GUID kOtherFormSetGuid = "0A0B0C0D-0000-0000-0000-000000000009"_guid;
constexpr HiiText kOtherTexts[] = {{2, u"Other Maintenance"}, {3, u"Other help"}};
constexpr HiiLanguage kOtherLanguages[] = {{"en-US", u"English", kOtherTexts}};
constexpr HiiPackages kOtherStrings = StringPackages<kOtherLanguages>();
constexpr HiiPackages kOtherForms = Ifr::FormPackage([] {
  using namespace Ifr;
  return FormSet({kOtherFormSetGuid, 2, 3, "B2DEDC91-D59F-48D2-898A-12490C74A4E0"_guid},
                 Form(1, 2, Subtitle(3)));
});

TEST_F(BootMaintenanceTest, TheMainPageOffersBootNextAndTheStoredTimeout) {
  SetGlobal(u"Timeout", Order({7}));
  const EFI_HII_HANDLE Other = HiiPublishPackages(
      kOtherFormSetGuid, Install(kOtherFormSetGuid, nullptr), {kOtherStrings, kOtherForms});
  StoreThreeOptions();
  Screen Main;
  Look([&](const Screen& Page) { Main = Page; });
  Open();
  HiiRemovePackageList(Other);
  EXPECT_THAT(Main.Prompts(),
              ElementsAre(u"Boot Options", u"Driver Options", u"Console Options", u"Boot From File",
                          u"Other Maintenance", u" ", u"Boot Next Value", u"Auto Boot Time-out"));
  EXPECT_EQ(Main[u"Other Maintenance"].Help, u"Other help");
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

// Driver options, and what boot and driver options share.

class DriverOptionsTest : public BootMaintenanceTest {
 protected:
  void StoreDriver(UINT16 Number, const Text& Description) {
    const Text Name = u"Driver000" + Text(1, static_cast<char16_t>(u'0' + Number));
    Variables.Set(
        Name.c_str(), kGlobalVariableGuid,
        StoredOption(LOAD_OPTION_ACTIVE, Description, PciPath(static_cast<UINT8>(Number))));
  }

  // A submit of the fields, each given as its bytes, with lower-case offsets as a browser may
  // send them.
  Text Submit(std::initializer_list<std::pair<UINTN, Bytes>> Fields) {
    const PoolString Header =
        HiiConstructConfigHdr(kFormSetGuid, kVarStoreName, gBmm.Page.DriverHandle);
    Text Configuration = Header.CStr();
    for (const auto& [Offset, Value] : Fields) {
      Text Digits = Formatted(u"%04x", Offset).CStr();
      std::ranges::transform(Digits, Digits.begin(), [](char16_t C) {
        return C >= u'A' && C <= u'F' ? static_cast<char16_t>(C - u'A' + u'a') : C;
      });
      Configuration += u"&OFFSET=" + Digits + Formatted(u"&WIDTH=%04x&VALUE=", Value.size()).CStr();
      for (auto Byte = Value.rbegin(); Byte != Value.rend(); ++Byte) {
        Configuration += Formatted(u"%02x", *Byte).CStr();
      }
    }
    return Configuration;
  }

  EFI_STATUS Route(const Text& Configuration, const CHAR16** Progress) {
    gBmm.FakeNvData = gBmm.SavedNvData;
    return BootMaintenanceRouteConfig(nullptr, Configuration.c_str(), Progress);
  }
};

// Option numbers + 1 as the order arrays hold them.
Bytes FormOrder(std::initializer_list<UINT32> Values) {
  Bytes Value(sizeof(UINT32) * kMaxEntries);
  std::memcpy(Value.data(), std::data(Values), Values.size() * sizeof(UINT32));
  return Value;
}

TEST_F(DriverOptionsTest, TheOrderIsPermutedInPlaceAndMalformedOptionsAreLeftOut) {
  StoreDriver(1, u"Alpha");
  StoreDriver(2, u"Beta");
  // Too short to hold a file path list: the menus never show it, the order keeps it.
  SetGlobal(u"Driver0003", {1, 0, 0, 0, 40, 0});
  SetGlobal(u"Boot0004", {1, 0, 0, 0, 40, 0});
  SetGlobal(u"DriverOrder", Order({3, 1, 2}));
  SetGlobal(u"BootOrder", Order({4}));
  BootMaintenanceLibInit();
  EXPECT_TRUE(gBmm.BootOptionMenu.empty());

  Choose(u"Driver Options");
  Choose(u"Change Driver Order");
  std::vector<Text> Shown;
  Look([&](const Screen& Page) { Shown = Page[u"Change the order"].Options; });
  Reorder(u"Change the order", {3, 0, 0, 0, 2, 0, 0, 0});
  Choose(u"Commit Changes and Exit");
  Open();
  EXPECT_THAT(Shown, ElementsAre(u"Alpha", u"Beta"));
  EXPECT_EQ(Global(u"DriverOrder"), Order({2, 1, 3}));
  EXPECT_EQ(gBmm.SavedNvData.DriverOptionOrder[0], 3U);
}

TEST_F(DriverOptionsTest, AFailedOrderWriteKeepsTheStoredOrder) {
  StoreDriver(1, u"Alpha");
  StoreDriver(2, u"Beta");
  SetGlobal(u"DriverOrder", Order({1, 2}));
  BootMaintenanceLibInit();
  Variables.BeforeWrite = [](std::u16string_view Name) {
    return Name == u"DriverOrder" ? EFI_WRITE_PROTECTED : EFI_SUCCESS;
  };
  const CHAR16* Progress = nullptr;
  const Text Configuration =
      Submit({{offsetof(BMM_FORM_DATA, DriverOptionOrder), FormOrder({3, 2})}});
  EXPECT_EQ(Route(Configuration, &Progress), EFI_NOT_FOUND);
  ASSERT_NE(Progress, nullptr);
  EXPECT_EQ(Text(Progress).substr(0, 12), u"&OFFSET=04cc");
  EXPECT_EQ(Global(u"DriverOrder"), Order({1, 2}));
  // The order that failed is still to be applied.
  EXPECT_EQ(gBmm.FakeNvData.DriverOptionOrder[0], 3U);
  EXPECT_EQ(gBmm.SavedNvData.DriverOptionOrder[0], 2U);
}

TEST_F(DriverOptionsTest, ADeleteAndAReorderInOneSubmitBothHold) {
  struct Kind {
    const CHAR16* Order;
    const CHAR16* Deleted;
    UINTN DeleteOffset;
    UINTN OrderOffset;
  };
  const Kind Kinds[] = {
      {u"DriverOrder", u"Driver0001", offsetof(BMM_FORM_DATA, DriverOptionDel),
       offsetof(BMM_FORM_DATA, DriverOptionOrder)},
      {u"BootOrder", u"Boot0001", offsetof(BMM_FORM_DATA, BootOptionDel),
       offsetof(BMM_FORM_DATA, BootOptionOrder)},
  };
  for (const Kind& Each : Kinds) {
    SCOPED_TRACE(Each.OrderOffset);
    for (const UINT16 Number : {1, 2, 4}) {
      StoreDriver(Number, u"Driver");
      Store(Number, u"Boot");
    }
    SetGlobal(u"DriverOrder", Order({1, 2, 4}));
    SetGlobal(u"BootOrder", Order({1, 2, 4}));
    BootMaintenanceLibInit();
    // The first goes; the others swap.
    const CHAR16* Progress = nullptr;
    EXPECT_EQ(Route(Submit({{Each.DeleteOffset, {1}}, {Each.OrderOffset, FormOrder({5, 3, 2})}}),
                    &Progress),
              EFI_SUCCESS);
    EXPECT_EQ(Global(Each.Order), Order({4, 2}));
    EXPECT_FALSE(Global(Each.Deleted));
    EXPECT_EQ(std::memcmp(&gBmm.FakeNvData, &gBmm.SavedNvData, sizeof gBmm.SavedNvData), 0);
    BootMaintenanceLibExit();
  }
}

TEST_F(DriverOptionsTest, AChosenDriverBecomesAnOptionWithTheReconnectFlagAsSet) {
  const struct {
    bool ClearReconnect;
    UINT32 Attributes;
  } Cases[] = {{false, LOAD_OPTION_ACTIVE | LOAD_OPTION_FORCE_RECONNECT},
               {true, LOAD_OPTION_ACTIVE}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Attributes);
    DeleteGlobalVariable(u"Driver0000");
    DeleteGlobalVariable(u"DriverOrder");
    BootMaintenanceLibInit();
    const Bytes Probe = FilePath(u"\\probe.efi");
    std::vector<Text> Shown;
    Look([&](const Screen& Page) { Shown = Page.Prompts(); });
    Type(u"Input the description", u"Test probe");
    Type(u"Input Optional Data", u"arg");
    if (Case.ClearReconnect) Toggle(u"Load Option Reconnect");
    Choose(u"Commit Changes and Exit");
    EXPECT_TRUE(
        OnDriverOptionFileChosen(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Probe.data())));
    EXPECT_EQ(Shown.front(), u"probe.efi");
    EXPECT_EQ(Global(u"DriverOrder"), Order({0}));
    LOAD_OPTION_RECORD Added{};
    ASSERT_EQ(BmReadLoadOption(u"Driver0000", &kGlobalVariableGuid, &Added), EFI_SUCCESS);
    EXPECT_EQ(Added.Attributes, Case.Attributes);
    EXPECT_EQ(Text(Added.Description), u"Test probe");
    EXPECT_EQ(Text(reinterpret_cast<const CHAR16*>(Added.OptionalData)), u"arg");
    BmFreeLoadOption(&Added);
    EXPECT_EQ(gBmm.SavedNvData.NewDriverDescription[0], 0);
    EXPECT_EQ(gBmm.SavedNvData.NewDriverReconnect, 1);
    ASSERT_EQ(gBmm.DriverOptionMenu.size(), 1U);

    // Submitting the pages again adds nothing.
    PressF10();
    Open();
    EXPECT_EQ(Global(u"DriverOrder"), Order({0}));
    BootMaintenanceLibExit();
  }
}

TEST_F(DriverOptionsTest, ADiscardedDescriptionAddsNothingLater) {
  BootMaintenanceLibInit();
  const Bytes Probe = FilePath(u"\\probe.efi");
  Type(u"Input the description", u"Test probe");
  Choose(u"Discard Changes and Exit");
  OnDriverOptionFileChosen(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Probe.data()));
  PressF10();
  Open();
  EXPECT_FALSE(Global(u"DriverOrder"));
  EXPECT_EQ(gBmm.FakeNvData.NewDriverDescription[0], 0);
}

// The boot of a file. The reminder, which does not return in FrontDesk, notes whether the boot
// had begun.
std::vector<bool> mRemindersBeforeTheBoot;
void RecordReminder() {
  mRemindersBeforeTheBoot.push_back(Machine().DebugLog.find("[Bds]Booting") == std::string::npos);
}
BOOLEAN EFIAPI ResetRequired() { return true; }

TEST_F(DriverOptionsTest, BootFromFileBootsUnderTheFileNameAfterAPendingResetIsAskedFor) {
  for (const bool PendingReset : {false, true}) {
    SCOPED_TRACE(PendingReset);
    mRemindersBeforeTheBoot.clear();
    FORM_BROWSER_EXTENSION_PROTOCOL* Extension =
        LocateProtocolOrNull<FORM_BROWSER_EXTENSION_PROTOCOL>();
    ASSERT_NE(Extension, nullptr);
    const auto Saved = Extension->IsResetRequired;
    if (PendingReset) Extension->IsResetRequired = ResetRequired;
    BootMaintenanceLibInit({RecordReminder});
    const Bytes App = FilePath(u"\\EFI\\tools\\app.efi");
    Machine().DebugLog.clear();
    EXPECT_FALSE(BootChosenFile(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(App.data())));
    Extension->IsResetRequired = Saved;
    EXPECT_NE(Machine().DebugLog.find("[Bds]Booting app.efi\r\n"), std::string::npos);
    EXPECT_EQ(mRemindersBeforeTheBoot, std::vector<bool>(PendingReset ? 1 : 0, true));
    // A file booted once does not join the boot order.
    EXPECT_FALSE(Global(u"BootOrder"));
    BootMaintenanceLibExit();
  }
}

}  // namespace
