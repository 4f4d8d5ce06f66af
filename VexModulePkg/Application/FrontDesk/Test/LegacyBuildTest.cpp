// The legacy build as a whole: the devices of a fake legacy BIOS become boot options, the legacy
// boot maintenance pages reorder them, and a legacy boot gives the BIOS priorities in that order.
#include <Guid/GlobalVariable.h>
#include <Host/FakeLegacyBios.h>
#include <Host/FormTest.h>
#include <Host/HostTest.h>
#include <Library/BootManagerLib.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Library/HiiLib.h>
#include <Library/HiiOpCodeLib.h>
#include <Library/LegacyDevOrderView.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>

#include "../FrontDesk.h"
#include "../LegacyBootOptions.h"

namespace {

using testing::ElementsAre;

constexpr EFI_GUID kLegacyPagesGuid = "6BC75598-89B4-483D-9160-7F469A963531"_guid;

class LegacyBuildTest : public FormTest {
 protected:
  LegacyBuildTest() {
    UseFullDevicePathProtocols();
    Install(Bios.Protocol);
  }
  ~LegacyBuildTest() override { FrontDesk::WithdrawBuildChoices(); }

  // The package list of the legacy pages.
  static EFI_HII_HANDLE LegacyPages() {
    for (const EFI_HII_HANDLE Handle : HiiGetAllHandles()) {
      EFI_HANDLE Driver = nullptr;
      if (EFI_ERROR(gHiiDatabase->GetPackageListHandle(gHiiDatabase, Handle, &Driver))) continue;
      PoolBytes FormSets;
      if (EFI_ERROR(HiiGetFormSetOpCodes(Handle, FormSets))) continue;
      const auto* const FormSet = reinterpret_cast<const EFI_IFR_FORM_SET*>(FormSets.data());
      if (FormSet->Guid == kLegacyPagesGuid) return Handle;
    }
    return nullptr;
  }

  std::vector<std::u16string> Descriptions() {
    std::vector<std::u16string> Names;
    UINTN Count = 0;
    LOAD_OPTION_RECORD* const Options = BmGetBootOptionList(&Count);
    for (UINTN Index = 0; Index < Count; ++Index) Names.emplace_back(Options[Index].Description);
    if (Options != nullptr) BmFreeLoadOptions(Options, Count);
    return Names;
  }

  FakeLegacyBios Bios;
};

TEST_F(LegacyBuildTest, TheOrderSavedOnThePagesIsTheOrderOfTheLegacyBoot) {
  for (const UINTN Index : {5, 6, 7}) Bios.Put(Index, BBS_TYPE_HARDDRIVE);
  FrontDesk::ApplyBuildChoices();
  const EFI_HII_HANDLE Pages = LegacyPages();
  ASSERT_NE(Pages, nullptr);

  Choose(u"Set Legacy HARDDISK Driver Order");
  Pick(u"HardDisk Drive #00", u"Harddisk 2");
  PressF10();
  Browse(Pages, &kLegacyPagesGuid);
  LegacyDevOrder Order;
  ASSERT_EQ(ReadLegacyDevOrder(Order), EFI_SUCCESS);
  const PoolVector<UINT16>& Disks = FindOrderGroup(Order, BBS_TYPE_HARDDRIVE)->Entries;
  EXPECT_THAT(std::vector<UINT16>(Disks.begin(), Disks.end()), ElementsAre(7, 5, 6));
  EXPECT_THAT(Descriptions(), ElementsAre(u"Harddisk 2", u"Harddisk 0", u"Harddisk 1"));

  // The chosen disk first, then the others of its type as the pages ordered them.
  UINTN Count = 0;
  LOAD_OPTION_RECORD* const Options = BmGetBootOptionList(&Count);
  ASSERT_EQ(Count, 3U);
  FrontDesk::BootLegacyOption(&Options[1]);
  BmFreeLoadOptions(Options, Count);
  const auto Priority = [&](UINTN Index) -> UINT16 { return Bios.Table[Index].BootPriority; };
  EXPECT_EQ(Priority(5), 0);
  EXPECT_EQ(Priority(7), 1);
  EXPECT_EQ(Priority(6), 2);
  EXPECT_EQ(Bios.Booted.size(), 1U);
}

}  // namespace
