// The build that resets the machine when a boot left a changed memory-type table behind, so that
// the next boot starts with the new sizes.
#include <Library/BootManagerLib.h>

#include "FrontDesk.h"

namespace FrontDesk {

void ApplyBuildChoices() { BmWarmResetAfterMemoryTypeChange = true; }

void WithdrawBuildChoices() {}

}  // namespace FrontDesk
