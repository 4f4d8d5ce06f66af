// The driver's entry: its pages, on a handle of their own.
#include <Library/DebugLib.h>
#include <Library/HiiConfigLib.h>
#include <Library/ImageEntry.h>

#include "HealthPanel.h"

namespace {

constinit EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {
    NoVarstoreExtractConfig, NoVarstoreRouteConfig, HealthPanelCallback};
HiiPage mPage;

}  // namespace

EFI_STATUS HealthPanelDxeImageEntry(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE* /*SystemTable*/) {
  ASSERT_SUCCEEDS(
      mPage.Publish(kHealthPanelPackageListGuid, mConfigAccess, kHealthPanelPackageListGuid,
                    {kHealthPanelAllForms, kHealthPanelConfigureForms, kHealthPanelStrings}));
  mDriverHealthManagerHiiHandle = mPage.HiiHandle;
  ASSERT_NOT_NULL(mDriverHealthManagerHiiHandle);
  return EFI_SUCCESS;
}

UEFI_IMAGE_ENTRY(HealthPanelDxeImageEntry)
