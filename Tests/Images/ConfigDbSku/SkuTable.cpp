// The platform's settings, with SKU 2 in which one PEI and one DXE setting differ from the default.
#include <algorithm>

#include <SettingsTool/SettingsTable.h>

namespace {

constexpr UINT64 kTestSku = 2;

void Differ(std::vector<Setting>& Settings, const char* Name, UINT64 Value) {
  const auto Found = std::ranges::find(Settings, Name, &Setting::Name);
  Require(Found != Settings.end(), std::string{Name} + " is no setting");
  Found->SkuValues[kTestSku] = Value;
}

}  // namespace

SettingsTable PlatformSettingsWithoutSkus();

SettingsTable PlatformSettings() {
  SettingsTable Table = PlatformSettingsWithoutSkus();
  Table.Skus = {kTestSku};
  // Nothing sets these in the SMRAM build, so the SKU's values are what DXE reads.
  Differ(Table.Pei, "PcdReservedVariableStoreAddress", 0x5A5A000);
  Differ(Table.Dxe, "PcdSetupVideoHorizontalResolution", 1024);
  return Table;
}
