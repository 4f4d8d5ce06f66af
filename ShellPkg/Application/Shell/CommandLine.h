// Running one command line, and the scanning that splits text into arguments.
//
// Special characters: a blank separates arguments; a double quote groups text with blanks; "^"
// makes the character after it ordinary; "#" starts a comment; "%" delimits a variable; "|"
// separates the stages of a pipe.
#pragma once

#include <Protocol/ShellParameters.h>
#include <Support/PoolString.h>
#include <Support/PoolVector.h>

// What the first word of a line names.
enum SHELL_OPERATION_TYPE { OpBuiltin, OpScript, OpImage, OpChangeMap, OpUnknown };

// The first character of String that is in Characters, skipping each character after Escape; the
// terminator when there is none.
const CHAR16* ShellFindFirstCharacter(const CHAR16* String, std::u16string_view Characters,
                                      CHAR16 Escape);

// Removes leading and trailing blanks and tabs.
void ShellTrimBlanks(PoolString& Text);

// Copies the next argument at Walker into Argument and advances Walker past it. Carets are removed
// with the character after each kept; quotes too when StripQuotes.
//   EFI_INVALID_PARAMETER nothing is left; Walker becomes null.
//   EFI_NOT_FOUND         a quote is not closed; Walker becomes null.
EFI_STATUS ShellGetNextArgument(const CHAR16*& Walker, PoolString& Argument, bool StripQuotes);

// The arguments of a line. An empty line gives none.
EFI_STATUS ShellSplitArgs(const CHAR16* CommandLine, bool StripQuotes,
                          PoolVector<PoolString>& Arguments);

// Whether the line holds a "|" that is neither escaped nor quoted, and where the first is.
const CHAR16* ShellFindSplit(const CHAR16* CommandLine);
inline bool ShellContainsSplit(const CHAR16* CommandLine) {
  return *ShellFindSplit(CommandLine) != u'\0';
}

// The line's final form: its first word replaced when it is an alias, variable references
// replaced by their values and unresolved ones removed, "^%" made "%", and "-?" made a help
// request.
EFI_STATUS ShellExpandVariables(PoolString& Line);

// Runs one line, however it came: the prompt, a script, or a caller of the shell protocol.
// CommandStatus receives the command's own result: a built-in's with bit 63 set when it is not 0,
// an image's status whole, EFI_NOT_FOUND for an unknown command. The return is the status of the
// run: an error only when the line could not run or must stop a script.
EFI_STATUS ShellRunCommandLine(const CHAR16* CommandLine, EFI_STATUS* CommandStatus = nullptr);

// Sets "lasterror" to "0x%Lx" of Code.
void ShellSetLastError(UINT64 Code);

// The shell's own parameters instance, whose Argv each built-in sees.
extern EFI_SHELL_PARAMETERS_PROTOCOL* gShellParameters;
