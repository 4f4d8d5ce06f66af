// The warm-reset build: a boot that leaves a changed memory-type table behind resets the machine,
// unless the booted option is an application.
#include <Guid/HobList.h>
#include <Guid/MemoryTypeInformation.h>
#include <Host/FakeHardware.h>
#include <Host/HobBuffer.h>
#include <Host/HostTest.h>
#include <Library/BootManagerLib.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Pi/BootMode.h>
#include <Protocol/FormBrowser2.h>

#include "../FrontDesk.h"
#include "BootOptionFixture.h"

namespace {

using namespace FrontDeskTesting;
using testing::ElementsAre;

constexpr UINT32 kBootServicesData = 4;
constexpr UINT32 kEndOfTable = 15;

void ReturningLegacyBoot(LOAD_OPTION_RECORD* Record) { Record->Status = EFI_SUCCESS; }

class WarmResetBuildTest : public DxeTest {
 protected:
  WarmResetBuildTest() {
    InstallDevicePathProtocols();
    // Nobody repairs drivers here: the browser is asked for, and there is no driver health.
    Install(mBrowser);
    FrontDesk::ApplyBuildChoices();
    // The last boot planned 10 pages of boot-services data; this one used 100.
    auto* const HandOff = static_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(
        mHobs.Add(EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE)));
    HandOff->BootMode = BOOT_WITH_FULL_CONFIGURATION;
    const EFI_MEMORY_TYPE_INFORMATION Planned[] = {{kBootServicesData, 10}, {kEndOfTable, 0}};
    Bytes Data;
    Append(Data, Planned, sizeof Planned);
    mHobs.AddGuid(kMemoryTypeInformationGuid, Data);
    gBS->InstallConfigurationTable(&kHobListGuid, mHobs.List());
    gBS->InstallConfigurationTable(&kMemoryTypeInformationGuid, mUsed);
    // A legacy path: the boot stops at the hook, after the table was looked at.
    BmLegacyHooks.Boot = ReturningLegacyBoot;
  }

  void Boot(UINT32 Attributes) {
    const Bytes Path = BbsPath(BBS_TYPE_FLOPPY, "F");
    LOAD_OPTION_RECORD Option{};
    ASSERT_EQ(BmInitLoadOption(
                  &Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, Attributes, u"Floppy",
                  reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Path.data()), nullptr, 0),
              EFI_SUCCESS);
    BmBootLoadOption(&Option);
    BmFreeLoadOption(&Option);
  }

  EFI_FORM_BROWSER2_PROTOCOL mBrowser{};
  HobBuffer mHobs;
  EFI_MEMORY_TYPE_INFORMATION mUsed[2] = {{kBootServicesData, 100}, {kEndOfTable, 0}};
};

TEST_F(WarmResetBuildTest, ABootThatChangedTheTableResetsWarm) {
  EXPECT_TRUE(BmWarmResetAfterMemoryTypeChange);
  Boot(LOAD_OPTION_ACTIVE);
  EXPECT_THAT(Resets, ElementsAre(EfiResetWarm));
  EXPECT_NE(Machine().DebugLog.find("...Warm Reset!!!\r\n"), std::string::npos);
}

TEST_F(WarmResetBuildTest, AnApplicationOrAnUnchangedTableDoesNot) {
  Boot(LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP);
  EXPECT_TRUE(Resets.empty());
  // The table was saved by that boot; the next finds it unchanged.
  mUsed[0].NumberOfPages = 10;
  Boot(LOAD_OPTION_ACTIVE);
  EXPECT_TRUE(Resets.empty());
}

}  // namespace
