// The tables that the core hands to every image, and the services that are not memory, images or
// the handle database.
#pragma once

#include <Pi/DxeServices.h>
#include <Uefi/SystemTable.h>

namespace DxeCore {

// Builds the system, boot services, runtime services and DXE services tables around the memory
// map, and installs the HOB list and the DXE services as configuration tables. The system table
// and the runtime services table lie in runtime memory; the runtime services answer
// EFI_UNSUPPORTED until the runtime driver fills them in. Sets gST, gBS, gRT and gDS.
EFI_STATUS BuildServiceTables(void* HobList);

// What the core does while WaitForEvent waits: halt until the next interrupt.
void WaitForInterrupt();

// The timer: one tick every kTickLength units of 100 ns, each of which runs TickTimers.
inline constexpr UINT64 kTickLength = 10 * kTimerUnitsPerMillisecond;
void StartTimer();
void StopTimer();

}  // namespace DxeCore
