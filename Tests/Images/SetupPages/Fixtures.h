// What the setup-page tests add to the firmware.
#pragma once

#include <Base/Status.h>

// A driver whose one controller reports that it needs a repair, until it is repaired.
EFI_STATUS InstallSickDriver();
