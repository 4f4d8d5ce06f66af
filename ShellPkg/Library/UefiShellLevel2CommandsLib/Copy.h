// The copy of one file or directory tree that cp and mv share.
#pragma once

#include <Library/ShellLib.h>
#include <ShellBase.h>

struct CopyPrompt {
  bool All = false;  // "All" was answered: every existing file is overwritten.
};

// Copies Source to Destination (full names); a directory with everything below it, whose names
// are taken literally. An existing destination is replaced after a question unless Silent; it is
// only removed once the source is open and the space is known to suffice.
//   SHELL_ABORTED       a break, or the question was cancelled.
//   SHELL_ACCESS_DENIED a file or directory could not be opened or created (reported).
//   SHELL_VOLUME_FULL   the destination lacks the room (reported).
//   Or the status of a failed read or write (reported), without its error bit.
SHELL_STATUS Level2CopyOne(const CHAR16* Source, const CHAR16* Destination, CopyPrompt& Prompt,
                           bool Silent, const CHAR16* Command);
