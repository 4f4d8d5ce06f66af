// Scripts: text files of command lines, run one after the other with the positional parameters
// %0 to %9 put in. Labels (":name") and comments ("#") run nothing; "@" runs a line without
// showing it. Scripts may run scripts.
#pragma once

#include <Base/Status.h>
#include <Protocol/ShellParameters.h>

// The longest line that a script may run, after its parameters are put in.
inline constexpr UINTN kScriptLineLength = 7999;

// Runs the script at ScriptPath. CommandLine is the line that called it, whose first word is the
// script; its words become %0 to %9. Parameters' Argv is that line's while the script runs.
//   EFI_INVALID_PARAMETER  ScriptPath is no file.
//   EFI_OUT_OF_RESOURCES   also when 32 scripts already run inside each other.
// Or the status of opening it. A line that fails has been reported and stops the script, which
// then still succeeds.
EFI_STATUS ShellRunScriptFile(const CHAR16* ScriptPath, const CHAR16* CommandLine,
                              EFI_SHELL_PARAMETERS_PROTOCOL& Parameters);

// The number of the line that the innermost script runs; 0 when no script runs.
UINTN ShellScriptCurrentLineNumber();
