// Before DXE, the chipset itself says which it is.
#include <Library/ImageEntry.h>
#include <Library/TimerLib.h>

#include "PmTimer.h"

UINT16 gPmTimerPort = 0;
LIBRARY_CONSTRUCTOR(Timer, AcpiTimerLibConstructor);
