// The build with legacy boot options: the boot-option library calls them through its hooks, and
// the legacy boot maintenance pages order the legacy devices when there is a legacy BIOS.
#include <Library/BootManagerLib.h>
#include <Library/LegacyBootMaintenanceUiLib.h>

#include "FrontDesk.h"
#include "LegacyBootOptions.h"

namespace FrontDesk {

void ApplyBuildChoices() {
  BmLegacyHooks = {RefreshLegacyBootOptions, BootLegacyOption};
  SetUpLegacyBootMaintenance();
}

void WithdrawBuildChoices() { TakeDownLegacyBootMaintenance(); }

}  // namespace FrontDesk
