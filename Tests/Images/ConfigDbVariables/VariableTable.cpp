// The platform's settings, with one more that a variable backs and that the database locks at the
// end of DXE.
#include <SettingsTool/SettingsTable.h>
#include <Uefi/RuntimeServices.h>

#include "ReadOnlySetting.h"

SettingsTable PlatformSettingsWithoutTestSetting();

SettingsTable PlatformSettings() {
  SettingsTable Table = PlatformSettingsWithoutTestSetting();
  Require(kPcdTestReadOnly.Number > Table.Pei.size(), "the test setting belongs to DXE");
  const UINTN Index = kPcdTestReadOnly.Number - Table.Pei.size() - 1;
  Require(Index < Table.Dxe.size() && Table.Dxe[Index].Name.empty(),
          "the test setting's number is in use");
  Table.Dxe[Index] = {.Name = "PcdTestReadOnly",
                      .Type = EFI_PCD_TYPE_32,
                      .Variable = {{.Name = u"TestReadOnly",
                                    .Vendor = kTestReadOnlyVendorGuid,
                                    .Attributes = kVariableNvBs,
                                    .ReadOnly = true}}};
  return Table;
}
