// Pipes: "left | right" runs the left side with its output captured in a memory file, then the
// right side with that file as its input. "|a" captures ASCII instead of UCS-2. Stages nest.
#pragma once

#include <Protocol/SimpleFileSystem.h>
#include <Support/List.h>

// One running stage. While the left side runs, StdOut is the capture and StdIn the input that the
// pipe was given; while the right side runs, StdIn is the capture and StdOut the output that the
// pipe was given (null: the console). Redirection makes them the command's standard handles.
struct SHELL_PIPE_STAGE {
  LIST_NODE Link;
  EFI_FILE_PROTOCOL* StdOut;
  EFI_FILE_PROTOCOL* StdIn;
};

// The innermost running stage, or null between command lines.
const SHELL_PIPE_STAGE* ShellActivePipeStage();

// Runs CommandLine, which holds a "|" that is neither quoted nor escaped, and whose stages have
// been checked. StdIn and StdOut are those of the enclosing stage, or null: the first stage reads
// StdIn and the last one writes to StdOut, so a pipe inside a script that is itself a stage keeps
// to its place in the outer pipe.
//   EFI_INVALID_PARAMETER  a side is empty.
//   EFI_OUT_OF_RESOURCES
// Otherwise the status of the last side that ran; the right side does not run when the left side
// fails.
EFI_STATUS ShellRunPipeline(const CHAR16* CommandLine, EFI_FILE_PROTOCOL* StdIn,
                            EFI_FILE_PROTOCOL* StdOut);
