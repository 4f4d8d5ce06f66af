// The platform's dynamic settings. A setting's position is its token number; code takes it from
// the generated <Settings.h>.
#include <Guid/GlobalVariable.h>
#include <SettingsTool/SettingsTable.h>
#include <Uefi/RuntimeServices.h>

namespace {

constexpr EFI_PCD_TYPE kBool = EFI_PCD_TYPE_BOOL;
constexpr EFI_PCD_TYPE kUint16 = EFI_PCD_TYPE_16;
constexpr EFI_PCD_TYPE kUint32 = EFI_PCD_TYPE_32;
constexpr EFI_PCD_TYPE kUint64 = EFI_PCD_TYPE_64;

Setting Plain(const char* Name, EFI_PCD_TYPE Type, UINT64 Default = 0) {
  return {.Name = Name, .Type = Type, .Default = Default};
}

Setting Unused() { return {}; }

Setting Core(const char* Name, EFI_PCD_TYPE Type, UINT32 Number) {
  return {.Name = Name, .Type = Type, .Token = {{gEfiVexModulePkgTokenSpaceGuid, Number}}};
}

std::vector<Setting> PeiSettings() {
  return {
      Plain("PcdS3Enabled", kBool),
      Plain("PcdReservedVariableStoreAddress", kUint64),
      Plain("PcdGhcbPagesBase", kUint64),
      Plain("PcdGhcbPagesSize", kUint64),
      Plain("PcdPciBusEnumerationDisabled", kBool),
      Plain("PcdEncryptionMask", kUint64),
      Plain("PcdSetNxForStack", kBool),
      Plain("PcdImageVerificationPolicy", kUint32),
      Plain("PcdBootCpuCount", kUint32),
      Plain("PcdMaxCpuCount", kUint32, 64),
      Plain("PcdSevEsActive", kBool),
      Plain("PcdHostBridgeDeviceId", kUint16),
      Plain("PcdPciIoWindowBase", kUint64),
      Plain("PcdPciIoWindowSize", kUint64),
      Plain("PcdPci32WindowBase", kUint64),
      Plain("PcdPci32WindowSize", kUint64),
      Plain("PcdPci64Base", kUint64),
      Plain("PcdPci64Size", kUint64, 32_GiB),
      Plain("PcdQ35SmramAtDefaultSmbase", kBool),
      Plain("PcdQ35TsegMbytes", kUint16, 8),  // 1, 2 or 8.
      Core("PcdNvStoreDefaultId", kUint16, PcdNvStoreDefaultId),
      Core("PcdNvStoreDefaultBuffer", EFI_PCD_TYPE_PTR, PcdNvStoreDefaultBuffer),
      Core("PcdVpdRegionBase", kUint64, PcdVpdRegionBase),
  };
}

std::vector<Setting> DxeSettings() {
  return {
      Unused(),
      Unused(),
      Unused(),
      Unused(),
      Unused(),
      Plain("PcdSetupVideoHorizontalResolution", kUint32, 800),
      Plain("PcdSetupVideoVerticalResolution", kUint32, 600),
      Unused(),
      Unused(),
      Plain("PcdTestKeyUsed", kBool),
      Plain("PcdVideoHorizontalResolution", kUint32, 800),
      Plain("PcdVideoVerticalResolution", kUint32, 600),
      Plain("PcdCpuHotPlugDataAddress", kUint64),
      Plain("PcdAcpiCpuDataAddress", kUint64),
      // Measured within one wrap of the 24-bit PM timer, so it must stay below 4,686,000.
      Plain("PcdApSyncTimeoutMicroseconds", kUint64, 1'000'000),
      // Cannot be read before the variable services exist.
      {.Name = "PcdBootTimeout",
       .Type = kUint16,
       .Variable = {{.Name = u"Timeout",
                     .Vendor = kGlobalVariableGuid,
                     .Attributes = kVariableNvBsRt}}},
      Unused(),
      Plain("PcdFlashFvbInstalled", kBool),
  };
}

}  // namespace

SettingsTable PlatformSettings() { return {.Pei = PeiSettings(), .Dxe = DxeSettings()}; }
