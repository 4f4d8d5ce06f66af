// Redirection of a command's standard input, output and error to files and shell variables.
//
//   >  1>  >>  1>>      output to a UCS-2 file (replace, append); ">a" and the like for ASCII
//   2>  2>>  2>a  2>>a   error, likewise
//   >v  1>v  >>v  1>>v   output to a volatile variable (2>v, 2>>v: error)
//   <  <a  <v            input from a UCS-2 file, an ASCII file, a variable
//
// A token needs a blank on each side and is not seen inside double quotes. The line is cut at
// the first token; what follows a target name is dropped.
#pragma once

#include <Protocol/ShellParameters.h>
#include <Support/PoolString.h>
#include <Uefi/SystemTable.h>

// The handles that a redirection replaced, which ShellRestoreRedirection puts back.
struct SHELL_SAVED_HANDLES {
  SHELL_FILE_HANDLE StdIn;
  SHELL_FILE_HANDLE StdOut;
  SHELL_FILE_HANDLE StdErr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErrOut;
  EFI_HANDLE StandardErrorHandle;
};

// Cuts the redirections off Line and puts their targets in place of Parameters' handles and the
// system table's consoles; the active pipe stage's capture comes first. The failures print their
// message:
//   EFI_NOT_FOUND          one token is given twice ("Redundant redirection specified.").
//   EFI_INVALID_PARAMETER  a name is missing, two targets collide, one stream goes to two places,
//                          a stream collides with the pipe, a variable is lasting or read-only,
//                          an append would mix UCS-2 and ASCII, or an input variable is empty.
//   EFI_OUT_OF_RESOURCES
// Or the status of opening a target. Whatever happened, ShellRestoreRedirection must follow.
EFI_STATUS ShellApplyRedirection(PoolString& Line, EFI_SHELL_PARAMETERS_PROTOCOL& Parameters,
                                 SHELL_SAVED_HANDLES& Saved);

// Closes what ShellApplyRedirection opened and puts the saved handles back. The status of the
// first write to a target that failed, when one did, after "Unable to redirect file." on the
// console put back; the target holds what was written before it, and a file that the redirection
// created is deleted again.
EFI_STATUS ShellRestoreRedirection(EFI_SHELL_PARAMETERS_PROTOCOL& Parameters,
                                   const SHELL_SAVED_HANDLES& Saved);

// Whether the file begins with the UCS-2 tag. EFI_BUFFER_TOO_SMALL when it does not, or does not
// open.
EFI_STATUS ShellFileIsUnicode(const CHAR16* FileName);

// Recomputes the CRC of a table header after a change of its fields.
void ShellUpdateTableCrc(EFI_TABLE_HEADER& Header);
