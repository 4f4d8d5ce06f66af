// A running script as the script-control commands (for, goto, if, shift, ...) see it: its lines,
// the line being run, its arguments and the loop variables that expansion replaces.
//
// The script runner owns each record and the lines in it, and the command library's script stack
// (ShellCommandGetActiveScript) names the innermost one while it runs.
#pragma once

#include <Library/ShellCommandLib.h>
#include <Support/List.h>
#include <Support/PoolString.h>
#include <Support/PoolVector.h>

struct SHELL_SCRIPT_LINE {
  LIST_NODE Link;
  UINTN LineNumber;  // From 1; blank and comment lines count.
  PoolString Text;   // As read.
  // A command's state for this line (a loop's counter, say), freed with the line by FreeData, or
  // by ReleasePool when that is null.
  void* Data;
  void (*FreeData)(void* Data);
  // Set each time the run reaches the line from the one before it, not by a jump; the command
  // that reads it clears it.
  bool EnteredInSequence;
};

struct SHELL_SCRIPT_RECORD {
  PoolString ScriptName;
  // Slot 0 the script's name, slots 1 to 9 its arguments as given (quotes kept); a slot that
  // holds no argument (after shift) is null.
  PoolVector<PoolString> Argv;
  UINTN Argc;  // The arguments the script was called with, its name included; may exceed 10.
  List<&SHELL_SCRIPT_LINE::Link> LineList;
  SHELL_SCRIPT_LINE* CurrentLine;  // A command that moves it makes the run go on there.
  // Loop variables: Alias is the name as lines write it ("%a"), CommandString its value.
  List<&SHELL_ALIAS_ENTRY::Link> SubstitutionList;
};

// The script at the top of the stack, or null.
inline SHELL_SCRIPT_RECORD* ShellScriptActive() { return ShellCommandGetActiveScript(); }
