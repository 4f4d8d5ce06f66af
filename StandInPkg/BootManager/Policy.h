// The boot manager's policy over the boot manager library: what it prepares, in which order it
// tries the options, and what it does when none starts.
#pragma once

#include <Library/BootManagerLib.h>

namespace BootManager {

// File GUIDs of the two applications that the firmware may carry.
inline constexpr EFI_GUID kShellFileGuid = "D434E4B2-92D6-5AEF-8380-38E026CD64D4"_guid;

// Says in the log when there are no variable services, and so nothing of this boot is kept.
void ReportVariableServices();

// Connects the consoles and devices, and writes what the console and language variables lack.
void PrepareConsoles();
void SeedPlatformVariables();

// The end of the platform's own code: nothing from a disk may run before it.
void EndPlatformPhase();

// Starts the drivers that DriverOrder lists.
void LoadDriverOptions();

// Registers the applications of the flash as boot options.
void RegisterApplications();

// Tries BootNext, then BootOrder, then, without stored options, the automatic ones in memory; the
// front page follows when none starts, when one comes back content, or when the set-up was asked
// for (a key, or OsIndications). Once the front page returns, the boot goes on with BootNext and
// the options after the one that came back, and the front page follows again when none starts.
// The consoles are connected already; every other device only before an application of the flash,
// the automatic options or the front page. Returns only by a reset or a halt without a front page.
[[noreturn]] void BootOptions();

}  // namespace BootManager
