// The deferred procedure calls of the network drivers: notifications at TPL_NOTIFY queue their
// work here, and it runs at TPL_CALLBACK when somebody dispatches.
#pragma once

#include <Protocol/Dpc.h>

// Locates the deferred procedure call protocol for the image's lifetime; its absence is an
// assertion. Only an image that queues calls runs it.
void NetDeferredLibInit();

// Queues Procedure(Context) at TPL_CALLBACK.
EFI_STATUS NetQueueDeferred(EFI_DPC_PROCEDURE Procedure, void* Context);

// Runs the queued calls. EFI_NOT_FOUND: there were none.
EFI_STATUS NetDispatchDeferred();
