// The console modes of the boot and of the set-up, and the switch between them, shared by the
// front page and the pages that it links to.
#pragma once

#include <Base/Status.h>

struct SAVED_CONSOLE_MODES {
  UINT32 BootScreenWidth;
  UINT32 BootScreenHeight;
  UINT32 BootTextColumns;
  UINT32 BootTextRows;
  UINT32 SetupScreenWidth;
  UINT32 SetupScreenHeight;
  UINT32 SetupTextColumns;
  UINT32 SetupTextRows;
  bool Initialised;
};

// The set-up text mode of this run; the boot maintenance pages may change it.
inline UINT32 gSetupTextColumns = 80;
inline UINT32 gSetupTextRows = 25;

// Fills Modes from the console as it is now, once per run.
void CaptureConsoleModes(SAVED_CONSOLE_MODES& Modes);

// Switches the console to the set-up or the boot mode of Modes; a change of resolution reconnects
// every text output.
// EFI_UNSUPPORTED  The console has no graphics output, or no mode is the wanted one.
EFI_STATUS SetConsoleMode(const SAVED_CONSOLE_MODES& Modes, bool SetupMode);
