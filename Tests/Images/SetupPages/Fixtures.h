// What the setup-page tests add to the firmware.
#pragma once

#include <Base/Status.h>

// A driver whose one controller reports that it needs a repair, until it is repaired.
EFI_STATUS InstallSickDriver();

// Two network ports at MAC addresses 52:54:00:12:34:56 and :57, each with a setup page.
EFI_STATUS InstallNetworkPages();
