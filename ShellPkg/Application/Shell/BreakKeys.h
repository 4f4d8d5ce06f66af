// Ctrl-C and Ctrl-S at the console: the first signals the shell's break event, the second halts
// output until a key is pressed.
#pragma once

#include <Protocol/SimpleTextInputEx.h>

// Creates the break event and registers the keys on the console input. Without a text input Ex
// protocol the keys are missing, which is said, and the result is success.
//   CtrlC / CtrlS  which of the two to watch for.
EFI_STATUS ShellStartBreakKeys(bool CtrlC, bool CtrlS);
// Unregisters the keys and closes the event.
void ShellStopBreakKeys();

// Signals the break event as Ctrl-C does, for a quit at a page break.
void ShellSignalBreak();

// The notification of both keys.
EFI_STATUS EFIAPI ShellBreakKeyNotify(EFI_KEY_DATA* KeyData);

// While Hold is true Ctrl-S halts nothing, and a halt that is pending is dropped: a full-screen
// program that owns the console reads Ctrl-S as its own key.
void ShellHoldOutputPause(bool Hold);

// Set by Ctrl-S; whoever prints waits while it is set.
extern volatile bool gShellOutputHalted;
