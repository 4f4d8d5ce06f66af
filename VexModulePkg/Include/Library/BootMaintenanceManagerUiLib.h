// The boot maintenance pages: BootNext, the boot time-out, adding, deleting and reordering the boot
// and driver options, and booting a file once. Their form set has the front-page class.
#pragma once

#include <Base/Status.h>

// What booting a file from the pages borrows from the application that shows them: its reset
// reminder, which does not return. Without one a pending reset is not asked for.
struct BOOT_MAINTENANCE_HOST {
  void (*ShowResetReminder)();
};

// Publishes the pages and reads the boot and driver options. A failure is an assertion.
void BootMaintenanceLibInit(const BOOT_MAINTENANCE_HOST& Host = {});

// Nothing happens for pages that are not published.
void BootMaintenanceLibExit();
