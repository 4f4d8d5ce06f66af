// The legacy boot maintenance pages through the form browser: editing one position of a type's
// order, and what a save writes to "LegacyDevOrder", "BootOrder" and the options.
#include <cstring>

#include <Guid/GlobalVariable.h>
#include <Host/FakeLegacyBios.h>
#include <Host/FormTest.h>
#include <Host/HostTest.h>
#include <Library/BootManagerLib.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Library/LegacyBootMaintenanceUiLib.h>
#include <Library/LegacyDevOrderView.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>
#include <Uefi/LoadOption.h>

#include "../LegacyBootMaintenance.h"

namespace {

using namespace LegacyBootMaintenance;
using testing::ElementsAre;
using Bytes = std::vector<UINT8>;
using Text = std::u16string;

void Append(Bytes& To, const void* Data, UINTN Size) {
  const auto* const Raw = static_cast<const UINT8*>(Data);
  To.insert(To.end(), Raw, Raw + Size);
}

Bytes Words(std::initializer_list<UINT16> Values) {
  Bytes Value;
  Append(Value, std::data(Values), Values.size() * sizeof(UINT16));
  return Value;
}

// A BBS node of that type, the end, and the table index as optional data.
Bytes LegacyOption(UINT32 Attributes, const Text& Description, UINT16 Type, UINT16 TableIndex) {
  BBS_BBS_DEVICE_PATH Node{kNodeHeader<BBS_BBS_DEVICE_PATH>, Type, 0};
  Node.Header.Length[0] = sizeof Node + 1;
  Bytes Path;
  Append(Path, &Node, sizeof Node);
  Path.push_back(0);
  Append(Path, &kEndDevicePathNode, sizeof kEndDevicePathNode);
  Bytes Value;
  Append(Value, &Attributes, sizeof Attributes);
  const auto Length = static_cast<UINT16>(Path.size());
  Append(Value, &Length, sizeof Length);
  Append(Value, Description.c_str(), (Description.size() + 1) * sizeof(CHAR16));
  Value.insert(Value.end(), Path.begin(), Path.end());
  Append(Value, &TableIndex, sizeof TableIndex);
  return Value;
}

// A stored order of (type, entries) groups.
Bytes DevOrder(std::initializer_list<std::pair<UINT8, std::vector<UINT16>>> Groups) {
  Bytes Value;
  for (const auto& [Type, Entries] : Groups) {
    Value.push_back(Type);
    const auto Length = static_cast<UINT16>(2 + 2 * Entries.size());
    Append(Value, &Length, 2);
    Append(Value, Entries.data(), 2 * Entries.size());
  }
  return Value;
}

Bytes HardDisks(std::vector<UINT16> Entries) {
  return DevOrder({{BBS_TYPE_FLOPPY, {}},
                   {BBS_TYPE_HARDDRIVE, std::move(Entries)},
                   {BBS_TYPE_CDROM, {}},
                   {BBS_TYPE_EMBEDDED_NETWORK, {}},
                   {BBS_TYPE_BEV, {}}});
}

constexpr UINT16 kDisabled = kDisabledOrderEntry;

class LegacyBootMaintenanceTest : public FormTest {
 protected:
  LegacyBootMaintenanceTest() {
    UseFullDevicePathProtocols();
    BiosHandle = Install(Bios.Protocol);
  }
  ~LegacyBootMaintenanceTest() override { TakeDownLegacyBootMaintenance(); }

  void SetGlobal(const CHAR16* Name, const Bytes& Value) {
    Variables.Set(Name, kGlobalVariableGuid, Value);
  }
  std::optional<Bytes> Global(const CHAR16* Name) {
    return Variables.Get(Name, kGlobalVariableGuid);
  }
  std::optional<Bytes> StoredOrder() {
    return Variables.Get(kLegacyDevOrderName, kLegacyDevOrderGuid);
  }
  void SetOrder(const Bytes& Value) {
    Variables.Set(kLegacyDevOrderName, kLegacyDevOrderGuid, Value, kLegacyDevOrderAttributes);
  }
  UINT32 AttributesOf(const CHAR16* Name) {
    const auto Value = Global(Name);
    UINT32 Attributes = 0;
    if (Value) std::memcpy(&Attributes, Value->data(), sizeof Attributes);
    return Attributes;
  }

  // Disks A, B and C at BBS indexes 17 to 19, with a floppy between the first two in "BootOrder";
  // C is disabled when asked.
  void StoreThreeDisks(bool CDisabled = false) {
    SetGlobal(u"Boot0001", LegacyOption(LOAD_OPTION_ACTIVE, u"Disk A", BBS_TYPE_HARDDRIVE, 17));
    SetGlobal(u"Boot0002", LegacyOption(LOAD_OPTION_ACTIVE, u"Disk B", BBS_TYPE_HARDDRIVE, 18));
    SetGlobal(u"Boot0003",
              LegacyOption(CDisabled ? 0 : LOAD_OPTION_ACTIVE, u"Disk C", BBS_TYPE_HARDDRIVE, 19));
    SetGlobal(u"Boot0004", LegacyOption(LOAD_OPTION_ACTIVE, u"Floppy", BBS_TYPE_FLOPPY, 3));
    SetGlobal(u"BootOrder", Words({1, 4, 2, 3}));
    SetOrder(CDisabled ? HardDisks({17, 18, 19 | kDisabled}) : HardDisks({17, 18, 19}));
    SetUpLegacyBootMaintenance();
    ASSERT_TRUE(gLegacyBootOptionData);
  }

  void Open() { Browse(gLegacyBootOptionData->Page.HiiHandle, &kFormSetGuid); }

  // The values that the hard-disk page shows in its three positions.
  void ExpectShown(std::vector<UINT64> Values) {
    Look([Values](const Screen& Page) {
      std::vector<UINT64> Shown;
      for (const Text Prompt :
           {u"HardDisk Drive #00", u"HardDisk Drive #01", u"HardDisk Drive #02"}) {
        Shown.push_back(Page[Prompt].Number & 0xFFFF);
      }
      EXPECT_EQ(Shown, Values);
    });
  }

  FakeLegacyBios Bios;
  EFI_HANDLE BiosHandle;
};

TEST_F(LegacyBootMaintenanceTest, WithoutALegacyBiosThereAreNoPages) {
  ASSERT_EQ(
      gBS->UninstallProtocolInterface(BiosHandle, &EFI_LEGACY_BIOS_PROTOCOL::kGuid, &Bios.Protocol),
      EFI_SUCCESS);
  SetUpLegacyBootMaintenance();
  EXPECT_FALSE(gLegacyBootOptionData);
  TakeDownLegacyBootMaintenance();
}

TEST_F(LegacyBootMaintenanceTest, TheOrderPageOffersEveryDiskOfTheTypeAndDisabled) {
  StoreThreeDisks();
  Screen Main;
  Screen Order;
  Look([&](const Screen& Page) { Main = Page; });
  Choose(u"Set Legacy HARDDISK Driver Order");
  Look([&](const Screen& Page) { Order = Page; });
  Open();
  EXPECT_EQ(Main.Title, u"Legacy Boot Options Menu");
  EXPECT_THAT(Main.Prompts(),
              ElementsAre(u"Set Legacy Floppy Driver Order", u"Set Legacy HARDDISK Driver Order",
                          u"Set Legacy CDROM Driver Order", u"Set Legacy NET Driver Order",
                          u"Set Legacy BEV Driver Order"));
  EXPECT_EQ(Order.Title, u"Set Legacy HardDisk Drive Order");
  EXPECT_THAT(Order.Prompts(),
              ElementsAre(u"HardDisk Drive #00", u"HardDisk Drive #01", u"HardDisk Drive #02"));
  EXPECT_EQ(Order[u"HardDisk Drive #01"].Help, u"Select HardDisk Drive #01");
  EXPECT_THAT(Order[u"HardDisk Drive #00"].Options,
              ElementsAre(u"Disk A", u"Disk B", u"Disk C", u"Disabled"));
  EXPECT_EQ(Order[u"HardDisk Drive #02"].Number & 0xFFFF, 19U);
}

TEST_F(LegacyBootMaintenanceTest, DisablingADiskMovesTheNextUpAndSavesItLastAndInactive) {
  StoreThreeDisks();
  Choose(u"Set Legacy HARDDISK Driver Order");
  Pick(u"HardDisk Drive #01", u"Disabled");
  ExpectShown({17, 19, kNoDevice});
  PressF10();
  Open();
  EXPECT_EQ(StoredOrder(), HardDisks({17, 19, 18 | kDisabled}));
  // The disks keep the positions they held; the floppy between them stays where it was.
  EXPECT_EQ(Global(u"BootOrder"), Words({1, 4, 3, 2}));
  EXPECT_EQ(AttributesOf(u"Boot0002") & LOAD_OPTION_ACTIVE, 0U);
  EXPECT_EQ(AttributesOf(u"Boot0003") & LOAD_OPTION_ACTIVE, LOAD_OPTION_ACTIVE);
}

TEST_F(LegacyBootMaintenanceTest, ADiskChosenForTheFirstPlaceShiftsTheOthersAndCanMoveBack) {
  StoreThreeDisks();
  Choose(u"Set Legacy HARDDISK Driver Order");
  Pick(u"HardDisk Drive #00", u"Disk C");
  ExpectShown({19, 17, 18});
  PressF10();
  Open();
  EXPECT_EQ(StoredOrder(), HardDisks({19, 17, 18}));
  EXPECT_EQ(Global(u"BootOrder"), Words({3, 4, 1, 2}));

  // Back to the order the pages started with: the save compares with what it stored last.
  Choose(u"Set Legacy HARDDISK Driver Order");
  ExpectShown({19, 17, 18});
  Pick(u"HardDisk Drive #02", u"Disk C");
  ExpectShown({17, 18, 19});
  PressF10();
  Open();
  EXPECT_EQ(StoredOrder(), HardDisks({17, 18, 19}));
  EXPECT_EQ(Global(u"BootOrder"), Words({1, 4, 2, 3}));
}

TEST_F(LegacyBootMaintenanceTest, ChoosingADisabledDiskEnablesItAndDisablesTheOneThere) {
  StoreThreeDisks(/*CDisabled=*/true);
  Choose(u"Set Legacy HARDDISK Driver Order");
  ExpectShown({17, 18, kNoDevice});
  Pick(u"HardDisk Drive #00", u"Disk C");
  ExpectShown({19, 18, kNoDevice});
  PressF10();
  Open();
  EXPECT_EQ(StoredOrder(), HardDisks({19, 18, 17 | kDisabled}));
  EXPECT_EQ(Global(u"BootOrder"), Words({3, 4, 2, 1}));
  EXPECT_EQ(AttributesOf(u"Boot0001") & LOAD_OPTION_ACTIVE, 0U);
  EXPECT_EQ(AttributesOf(u"Boot0003") & LOAD_OPTION_ACTIVE, LOAD_OPTION_ACTIVE);
}

// An option whose entry the legacy BIOS no longer offers to boot keeps its option, but has no place
// in the order.
TEST_F(LegacyBootMaintenanceTest, ADiskThatTheOrderLacksCannotJoinIt) {
  SetGlobal(u"Boot0005", LegacyOption(LOAD_OPTION_ACTIVE, u"Disk D", BBS_TYPE_HARDDRIVE, 20));
  StoreThreeDisks();
  SetGlobal(u"BootOrder", Words({1, 4, 2, 3, 5}));
  Choose(u"Set Legacy HARDDISK Driver Order");
  Pick(u"HardDisk Drive #03", u"Disk D");
  Pick(u"HardDisk Drive #00", u"Disk B");
  PressF10();
  Open();
  EXPECT_EQ(StoredOrder(), HardDisks({18, 17, 19}));
  EXPECT_EQ(Global(u"BootOrder"), Words({2, 4, 1, 3, 5}));
}

TEST_F(LegacyBootMaintenanceTest, ASaveWithoutItsGroupWritesNothing) {
  StoreThreeDisks();
  Choose(u"Set Legacy HARDDISK Driver Order");
  Open();
  LEGACY_BOOT_ORDER_BLOCK Changed = gLegacyBootOptionData->Map.InitialOrder;
  std::swap(Changed.Order[1][0], Changed.Order[1][1]);

  std::vector<Text> Written;
  Variables.BeforeWrite = [&](std::u16string_view Name) {
    Written.emplace_back(Name);
    return EFI_SUCCESS;
  };
  // A save that changes nothing writes the order back as it is.
  EXPECT_EQ(ApplyLegacyOrderChanges(gLegacyBootOptionData->Map.InitialOrder), EFI_SUCCESS);
  EXPECT_EQ(StoredOrder(), HardDisks({17, 18, 19}));
  EXPECT_THAT(Written, ElementsAre(kLegacyDevOrderName));

  Written.clear();
  SetOrder(DevOrder({{BBS_TYPE_FLOPPY, {3}}}));
  EXPECT_EQ(ApplyLegacyOrderChanges(Changed), EFI_NOT_FOUND);
  gRT->SetVariable(kLegacyDevOrderName, &kLegacyDevOrderGuid, 0, 0, nullptr);
  Written.clear();
  EXPECT_EQ(ApplyLegacyOrderChanges(Changed), EFI_NOT_FOUND);
  EXPECT_TRUE(Written.empty());
  EXPECT_EQ(Global(u"BootOrder"), Words({1, 4, 2, 3}));
}

}  // namespace
