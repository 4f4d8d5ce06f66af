// The deferred procedure call protocol: one FIFO queue of procedures, each run at the priority it
// was queued for.
#pragma once

#include <Protocol/Dpc.h>

// Installs the protocol on a new handle.
EFI_STATUS InstallDeferredCalls();
