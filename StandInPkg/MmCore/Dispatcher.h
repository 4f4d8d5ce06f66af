// Starts the MM drivers of the firmware volumes, each once, in the order in which they lie there.
// Drivers start outside MM until one of them registers the MM entry, which only the processor
// driver (or MmDirectCall, in the build without SMRAM) does; the others start inside an MMI, so
// that what they do to the hardware is done in MM.
#pragma once

#include <Base/Status.h>

namespace MmCore {

// Runs the drivers that have not run. Outside an MMI it stops once the MM entry is registered.
// A driver that fails to load or start is logged and passed over.
void DispatchDrivers();

// Whether the processor driver has given the foundation its entry.
bool IsEntryRegistered();

}  // namespace MmCore
