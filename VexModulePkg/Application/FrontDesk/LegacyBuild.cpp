// The build with legacy boot options: the boot-option library calls them through its hooks.
#include <Library/BootManagerLib.h>

#include "FrontDesk.h"
#include "LegacyBootOptions.h"

namespace FrontDesk {

void ApplyBuildChoices() { BmLegacyHooks = {RefreshLegacyBootOptions, BootLegacyOption}; }

}  // namespace FrontDesk
