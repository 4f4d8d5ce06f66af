// Legacy boot options against a fake legacy BIOS whose BBS table the test fills.
#include <Host/FakeHardware.h>
#include <Host/FakeLegacyBios.h>
#include <Host/HostTest.h>
#include <Library/DevicePathProtocolsLib.h>

#include "../LegacyBootOptions.h"
#include "BootOptionFixture.h"

namespace {

using namespace FrontDesk;
using namespace FrontDeskTesting;
using testing::ElementsAre;

constexpr UINT16 kUsable = BBS_UNPRIORITIZED_ENTRY;

Bytes Index16(UINT16 Index) { return {static_cast<UINT8>(Index), static_cast<UINT8>(Index >> 8)}; }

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

class LegacyBootOptionsTest : public DxeTest {
 protected:
  LegacyBootOptionsTest() { InstallDevicePathProtocols(); }

  void WithBios() { Install(Bios.Protocol); }
  void Store(UINT16 Number, const std::u16string& Description, const Bytes& Path,
             const Bytes& Data) {
    Variables.Set(BootName(Number).c_str(), kGlobalVariableGuid,
                  StoredOption(LOAD_OPTION_ACTIVE, Description, Path, Data));
  }
  void SetBootOrder(std::initializer_list<UINT16> Numbers) {
    Variables.Set(u"BootOrder", kGlobalVariableGuid, Order(Numbers));
  }
  std::optional<Bytes> Global(const std::u16string& Name) {
    return Variables.Get(Name.c_str(), kGlobalVariableGuid);
  }
  std::optional<Bytes> StoredOrder() {
    return Variables.Get(kLegacyDevOrderName, kLegacyDevOrderGuid);
  }
  void SetOrder(const Bytes& Value) {
    Variables.Set(kLegacyDevOrderName, kLegacyDevOrderGuid, Value,
                  EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  }
  // The descriptions of the options in BootOrder's order.
  std::vector<std::u16string> Descriptions() {
    std::vector<std::u16string> Names;
    UINTN Count = 0;
    LOAD_OPTION_RECORD* const Options = BmGetBootOptionList(&Count);
    for (UINTN Index = 0; Index < Count; ++Index) Names.emplace_back(Options[Index].Description);
    if (Options != nullptr) BmFreeLoadOptions(Options, Count);
    return Names;
  }
  LOAD_OPTION_RECORD Read(UINT16 Number) {
    LOAD_OPTION_RECORD Record{};
    EXPECT_EQ(BmReadLoadOption(BootName(Number).c_str(), &kGlobalVariableGuid, &Record),
              EFI_SUCCESS);
    return Record;
  }

  FakeLegacyBios Bios;
};

TEST_F(LegacyBootOptionsTest, WithoutALegacyBiosOnlyTheCleanUpRuns) {
  Store(1, u"Old Floppy", BbsPath(BBS_TYPE_FLOPPY, "F"), Index16(0));
  Store(2, u"UEFI Disk", PciPath(2), {});
  SetBootOrder({1, 2});
  SetOrder(DevOrder({{BBS_TYPE_FLOPPY, {0}}}));
  RefreshLegacyBootOptions();
  EXPECT_THAT(Descriptions(), ElementsAre(u"UEFI Disk"));
  EXPECT_FALSE(Global(u"Boot0001"));
  EXPECT_FALSE(StoredOrder());

  LOAD_OPTION_RECORD Record{};
  BootLegacyOption(&Record);
  EXPECT_EQ(Record.Status, EFI_UNSUPPORTED);
}

TEST_F(LegacyBootOptionsTest, NamesFollowTheTypeThePositionOrTheBiosDescription) {
  // A description of 40 characters at 0x9000:0x0010.
  UINT8* const Memory = Machine().AddMemory(0x90010, 64);
  std::memcpy(Memory, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789wxyz", 40);
  struct Case {
    UINTN Index;
    BBS_TABLE Entry;
    std::u16string_view Name;
  };
  const Case kCases[] = {
      {0, {.DeviceType = BBS_TYPE_BEV}, u"BEVe"},
      {1, {.DeviceType = BBS_TYPE_FLOPPY}, u"Primary Master Floppy"},
      {4, {.DeviceType = BBS_TYPE_CDROM}, u"Secondary Slave CDROM"},
      {15, {.DeviceType = BBS_TYPE_HARDDRIVE}, u"Harddisk 10"},
      {17, {.DeviceType = BBS_TYPE_HARDDRIVE}, u"Harddisk"},
      {6, {.DeviceType = BBS_TYPE_PCMCIA}, u"PCMCIAe"},
      {2, {.DeviceType = 9}, u"Primary Slave Unknown"},
      {1,
       {.DeviceType = BBS_TYPE_FLOPPY, .DescStringOffset = 0x10, .DescStringSegment = 0x9000},
       u"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
  };
  for (const Case& Each : kCases) {
    EXPECT_EQ(BuildLegacyOptionName(Each.Entry, Each.Index).View(), Each.Name) << Each.Index;
  }
}

TEST_F(LegacyBootOptionsTest, ARefreshAddsEveryUsableEntryAndItsOrder) {
  WithBios();
  Bios.Put(0, BBS_TYPE_FLOPPY);
  Bios.Put(1, BBS_TYPE_HARDDRIVE, BBS_DO_NOT_BOOT_FROM);
  Bios.Put(2, BBS_TYPE_HARDDRIVE, 3);
  Bios.Put(3, BBS_TYPE_CDROM, BBS_LOWEST_PRIORITY);
  Bios.Put(17, BBS_TYPE_HARDDRIVE);
  Store(1, u"UEFI Disk", PciPath(2), {});
  SetBootOrder({1});
  RefreshLegacyBootOptions();
  EXPECT_THAT(Descriptions(),
              ElementsAre(u"UEFI Disk", u"Floppy", u"Primary Slave Harddisk", u"Harddisk"));
  // Options take the lowest free numbers: 0, 2 and 3.
  LOAD_OPTION_RECORD Disk = Read(2);
  EXPECT_EQ(Disk.OptionalDataSize, 2U);
  EXPECT_EQ(Disk.OptionalData[0], 2);
  EXPECT_EQ(GetBbsDeviceType(Disk.FilePath), BBS_TYPE_HARDDRIVE);
  BmFreeLoadOption(&Disk);
  EXPECT_EQ(StoredOrder(), DevOrder({{BBS_TYPE_FLOPPY, {0}},
                                     {BBS_TYPE_HARDDRIVE, {2, 17}},
                                     {BBS_TYPE_CDROM, {}},
                                     {BBS_TYPE_EMBEDDED_NETWORK, {}},
                                     {BBS_TYPE_BEV, {}}}));

  // A second refresh changes nothing.
  const auto Before = Variables.All.size();
  RefreshLegacyBootOptions();
  EXPECT_EQ(Variables.All.size(), Before);
  EXPECT_EQ(Descriptions().size(), 4U);
}

TEST_F(LegacyBootOptionsTest, MovedDisksKeepTheirNumbersAndStaleOptionsGo) {
  WithBios();
  Bios.Put(20, BBS_TYPE_HARDDRIVE);
  Bios.Put(21, BBS_TYPE_HARDDRIVE);
  Bios.Put(22, BBS_TYPE_FLOPPY);
  // Two disks of one name were at 18 and 19; one stale CD-ROM; a floppy whose data is malformed.
  Store(1, u"Harddisk", BbsPath(BBS_TYPE_HARDDRIVE, "Harddisk"), Index16(18));
  Store(2, u"Harddisk", BbsPath(BBS_TYPE_HARDDRIVE, "Harddisk"), Index16(19));
  Store(3, u"CDROM", BbsPath(BBS_TYPE_CDROM, "CDROM"), Index16(5));
  Store(4, u"Floppy", BbsPath(BBS_TYPE_FLOPPY, "Floppy"), {22, 0, 0});
  SetBootOrder({1, 2, 3, 4});
  SetOrder(DevOrder({{BBS_TYPE_FLOPPY, {}},
                     {BBS_TYPE_HARDDRIVE, {19, 18 | kDisabledOrderEntry}},
                     {BBS_TYPE_CDROM, {5}},
                     {BBS_TYPE_EMBEDDED_NETWORK, {}},
                     {BBS_TYPE_BEV, {}}}));
  RefreshLegacyBootOptions();

  for (const auto& [Number, Index] : {std::pair{1, 20}, {2, 21}}) {
    LOAD_OPTION_RECORD Option = Read(static_cast<UINT16>(Number));
    EXPECT_EQ(Option.OptionalData[0], Index);
    BmFreeLoadOption(&Option);
  }
  EXPECT_FALSE(Global(u"Boot0003"));
  EXPECT_FALSE(Global(u"Boot0004"));  // Replaced by a new option for the floppy.
  EXPECT_THAT(Descriptions(), ElementsAre(u"Harddisk", u"Harddisk", u"Floppy"));
  EXPECT_EQ(StoredOrder(), DevOrder({{BBS_TYPE_FLOPPY, {22}},
                                     {BBS_TYPE_HARDDRIVE, {21, 20 | kDisabledOrderEntry}},
                                     {BBS_TYPE_CDROM, {}},
                                     {BBS_TYPE_EMBEDDED_NETWORK, {}},
                                     {BBS_TYPE_BEV, {}}}));
}

TEST_F(LegacyBootOptionsTest, NewDevicesGoBeforeTheDisabledOnes) {
  WithBios();
  Bios.Put(17, BBS_TYPE_HARDDRIVE);
  Bios.Put(18, BBS_TYPE_HARDDRIVE);
  Bios.Put(19, BBS_TYPE_HARDDRIVE);
  SetOrder(DevOrder({{BBS_TYPE_FLOPPY, {}},
                     {BBS_TYPE_HARDDRIVE, {18, 17 | kDisabledOrderEntry}},
                     {BBS_TYPE_CDROM, {}},
                     {BBS_TYPE_EMBEDDED_NETWORK, {}},
                     {BBS_TYPE_BEV, {}}}));
  RefreshLegacyBootOptions();
  const auto Stored = StoredOrder();
  ASSERT_TRUE(Stored);
  EXPECT_EQ(*Stored, DevOrder({{BBS_TYPE_FLOPPY, {}},
                               {BBS_TYPE_HARDDRIVE, {18, 19, 17 | kDisabledOrderEntry}},
                               {BBS_TYPE_CDROM, {}},
                               {BBS_TYPE_EMBEDDED_NETWORK, {}},
                               {BBS_TYPE_BEV, {}}}));
}

TEST_F(LegacyBootOptionsTest, AnOrderWhoseGroupsOverrunItCountsAsAbsent) {
  WithBios();
  Bios.Put(0, BBS_TYPE_FLOPPY);
  Bytes Broken = DevOrder({{BBS_TYPE_FLOPPY, {0}}});
  Broken[1] = 0x40;  // Length far beyond the value.
  SetOrder(Broken);
  LegacyDevOrder Order;
  EXPECT_EQ(ReadLegacyDevOrder(Order), EFI_NOT_FOUND);
  RefreshLegacyBootOptions();
  EXPECT_EQ(StoredOrder(), DevOrder({{BBS_TYPE_FLOPPY, {0}},
                                     {BBS_TYPE_HARDDRIVE, {}},
                                     {BBS_TYPE_CDROM, {}},
                                     {BBS_TYPE_EMBEDDED_NETWORK, {}},
                                     {BBS_TYPE_BEV, {}}}));
}

TEST_F(LegacyBootOptionsTest, ABootGivesTheChosenDeviceThenItsTypeThenTheOthersPriorities) {
  WithBios();
  Bios.Put(17, BBS_TYPE_HARDDRIVE);
  Bios.Put(18, BBS_TYPE_HARDDRIVE);
  Bios.Put(19, BBS_TYPE_FLOPPY);
  Bios.Put(20, BBS_TYPE_USB);
  Bios.Put(21, BBS_TYPE_HARDDRIVE);
  Bios.Put(22, BBS_TYPE_HARDDRIVE, BBS_DO_NOT_BOOT_FROM);
  Store(1, u"Harddisk", BbsPath(BBS_TYPE_HARDDRIVE, "Harddisk"), Index16(18));
  Store(2, u"Floppy", BbsPath(BBS_TYPE_FLOPPY, "Floppy"), Index16(19));
  Store(3, u"USB", BbsPath(BBS_TYPE_USB, "USB"), Index16(20));  // No group: it stops nothing.
  SetBootOrder({1, 2, 3});
  // 40 lies beyond the table.
  SetOrder(DevOrder({{BBS_TYPE_FLOPPY, {19}},
                     {BBS_TYPE_HARDDRIVE, {17, 40, 21 | kDisabledOrderEntry, 18}},
                     {BBS_TYPE_CDROM, {}}}));
  LOAD_OPTION_RECORD Chosen = Read(1);
  BootLegacyOption(&Chosen);
  EXPECT_EQ(Chosen.Status, EFI_DEVICE_ERROR);
  ASSERT_EQ(Bios.Booted.size(), 1U);
  EXPECT_EQ(Bios.Booted[0], (std::pair<UINT16, Bytes>{BBS_TYPE_HARDDRIVE, Index16(18)}));
  const auto Priority = [&](UINTN Index) { return Bios.Table[Index].BootPriority; };
  EXPECT_EQ(Priority(18), 0);
  EXPECT_EQ(Priority(17), 1);
  EXPECT_EQ(Priority(19), 2);
  EXPECT_EQ(Priority(21), kUsable);  // Disabled.
  EXPECT_EQ(Priority(20), kUsable);
  EXPECT_EQ(Priority(22), BBS_DO_NOT_BOOT_FROM);
  BmFreeLoadOption(&Chosen);

  // The chosen type without a group, and an option whose table index is malformed, boot nothing.
  for (LOAD_OPTION_RECORD Option : {Read(3), Read(2)}) {
    if (Option.OptionNumber == 2) Option.OptionalDataSize = 1;
    BootLegacyOption(&Option);
    EXPECT_EQ(Option.Status, EFI_NOT_FOUND);
    if (Option.OptionNumber == 2) Option.OptionalDataSize = 2;
    BmFreeLoadOption(&Option);
  }
  EXPECT_EQ(Bios.Booted.size(), 1U);
}

}  // namespace
