// The machine side of the core in host tests: no interrupts, and time that passes when the test
// says so.
#include <Library/BootServicesLib.h>

#include "../Services.h"

namespace DxeCore {

void StartTimer() {}
void StopTimer() {}
void WaitForInterrupt() { TickTimers(kTickLength); }

}  // namespace DxeCore
