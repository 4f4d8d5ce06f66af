// The boot maintenance pages: BootNext, the boot time-out, and deleting and reordering the boot
// options. Their form set has the front-page class.
#pragma once

#include <Base/Status.h>

// Publishes the pages and reads the boot options. A failure is an assertion.
void BootMaintenanceLibInit();

// Nothing happens for pages that are not published.
void BootMaintenanceLibExit();
