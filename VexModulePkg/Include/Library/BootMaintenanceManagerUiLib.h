// The boot maintenance pages: BootNext, the boot time-out, adding, deleting and reordering the boot
// and driver options, and booting a file once. Their form set has the front-page class.
#pragma once

#include <Base/Status.h>

// What booting a file from the pages borrows from the application that shows them: its switch of
// the console between the boot and the set-up modes, on a record of its own for these pages, and
// its reset reminder, which does not return. Either may be null: then that step is left out.
struct BOOT_MAINTENANCE_HOST {
  EFI_STATUS (*SwitchConsoleMode)(bool SetupMode);
  void (*ShowResetReminder)();
};

// Publishes the pages and reads the boot and driver options. A failure is an assertion.
void BootMaintenanceLibInit(const BOOT_MAINTENANCE_HOST& Host = {});

// Nothing happens for pages that are not published.
void BootMaintenanceLibExit();
