// The build without legacy boot options and without the reset after a changed memory-type table.
#include "FrontDesk.h"

namespace FrontDesk {

void ApplyBuildChoices() {}

void WithdrawBuildChoices() {}

}  // namespace FrontDesk
