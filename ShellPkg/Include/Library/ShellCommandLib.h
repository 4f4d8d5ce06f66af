// The shell's command library: the registered commands and built-in aliases, the profile list and
// the exit request.
//
// Every command is registered before the prompt runs, and none after. The names of commands and
// aliases compare ignoring case.
#pragma once

#include <Protocol/ShellDynamicCommand.h>
#include <ShellBase.h>
#include <Support/List.h>
#include <Support/PoolString.h>
#include <Uefi/Hii.h>
#include <Uefi/SystemTable.h>

using SHELL_COMMAND_HANDLER = SHELL_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle,
                                                    EFI_SYSTEM_TABLE* SystemTable);
// The base name of the man file of a command set.
using SHELL_MAN_FILE_NAME = const CHAR16* (*)();

struct SHELL_COMMAND_ENTRY {
  LIST_NODE Link;
  PoolString Name;
  SHELL_COMMAND_HANDLER Handler;
  SHELL_MAN_FILE_NAME ManFileName;
  UINT32 Level;
  bool AffectsLastError;  // Its result becomes "lasterror".
  EFI_HII_HANDLE StringPackage;
  EFI_STRING_ID HelpStringId;  // Its ".TH" page in StringPackage.
};

struct SHELL_ALIAS_ENTRY {
  LIST_NODE Link;
  PoolString Alias;
  PoolString CommandString;
};

// Sets up the collation; EFI_NOT_FOUND when there is none.
EFI_STATUS ShellCommandLibInit();
// Frees the commands, aliases and profiles.
void ShellCommandLibTeardown();

// Adds a command to the list, which stays sorted by name, and, when Profile is not empty and new,
// to the profiles.
//   EFI_ALREADY_STARTED   a command (or a dynamic command) of that name exists.
//   EFI_INVALID_PARAMETER no name or handler.
//   EFI_OUT_OF_RESOURCES
EFI_STATUS ShellCommandRegisterHandler(const CHAR16* Name, SHELL_COMMAND_HANDLER Handler,
                                       SHELL_MAN_FILE_NAME ManFileName, UINT32 Level,
                                       const CHAR16* Profile, bool AffectsLastError,
                                       EFI_HII_HANDLE StringPackage, EFI_STRING_ID HelpStringId);

// The command named Name, or null.
const SHELL_COMMAND_ENTRY* ShellCommandFind(const CHAR16* Name);
// The dynamic command that another image publishes under Name, or null.
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* ShellCommandFindDynamic(const CHAR16* Name);
// Whether Name is a registered or a dynamic command.
bool ShellCommandIsRegistered(const CHAR16* Name);
ListRange<&SHELL_COMMAND_ENTRY::Link> ShellCommandList();

// Adds a built-in alias; the list stays sorted by alias. An alias given again is replaced.
EFI_STATUS ShellCommandAddAlias(const CHAR16* CommandString, const CHAR16* Alias);
ListRange<&SHELL_ALIAS_ENTRY::Link> ShellCommandBuiltinAliases();

// The profiles of the registered commands in registration order, each between two ";" (";A;B;");
// null for none.
const CHAR16* ShellCommandProfiles();

// An exit request of the exit command: a request given while one is pending withdraws it.
void ShellCommandRequestExit(bool ScriptOnly, UINT64 Code);
bool ShellCommandExitRequested();  // A plain exit: every script and the shell end.
bool ShellCommandGetScriptExit();  // "exit /b": the running script ends.
UINT64 ShellCommandExitCode();

// The paths of the open shell files, newest first. The shell protocol notes every file that it
// opens by name, so that a directory listing can name where it is.
//
// Notes File under a copy of Path and returns File; null when the pool is exhausted (nothing
// noted).
SHELL_FILE_HANDLE ShellCommandTrackFileHandle(SHELL_FILE_HANDLE File, const CHAR16* Path);
// The path noted for File, or null. The text belongs to the list.
const CHAR16* ShellCommandGetFilePathOfHandle(SHELL_FILE_HANDLE File);
// Forgets the newest note of File; false when there was none.
bool ShellCommandUntrackFileHandle(SHELL_FILE_HANDLE File);
// Whether the position of File is its size; the position is kept. False when either cannot be read.
bool ShellCommandFileAtEnd(SHELL_FILE_HANDLE File);

// Prints Data as lines of 16 bytes: Indent blanks, the offset in 8 hexadecimal digits, the bytes
// (a "-" after the eighth) and, between "*", the printable ones ("." for the others).
void ShellCommandDumpHex(UINTN Indent, UINTN Offset, UINTN DataSize, const void* Data);

// The running scripts, innermost first; the record belongs to the script runner. A script is
// active while one is on the stack.
struct SHELL_SCRIPT_RECORD;
// Pushes Script; false when the pool is exhausted (nothing pushed).
bool ShellCommandPushScript(SHELL_SCRIPT_RECORD* Script);
// Pops the innermost script and returns it; null for an empty stack.
SHELL_SCRIPT_RECORD* ShellCommandPopScript();
SHELL_SCRIPT_RECORD* ShellCommandGetActiveScript();

// The help text of Command: its page, or the Sections of it (comma-separated; null for all). The
// page comes from the command's string package, else from its dynamic command, else from the man
// file ManFileName (".man" is added when missing), searched as a file, in the current directory
// and along "path", then at the root of the shell's own device, else from the strings that the
// image of that name with ".efi" for ".man" carries in its resources (it is loaded, not started).
// Only a page's first title counts: a file whose first page is another command's has no page.
//   EFI_NOT_FOUND         no page, or no such section.
//   EFI_INVALID_PARAMETER a null name.
//   EFI_OUT_OF_RESOURCES
//   Or the status of loading that image, or of opening its package list.
EFI_STATUS ShellManGetHelpText(const CHAR16* ManFileName, const CHAR16* Command,
                               const CHAR16* Sections, PoolString& Help);

// Whether a script shows each line before it runs it; on at start. "echo -off" and "@" change it.
bool ShellCommandEchoIsOn();
void ShellCommandSetEchoOn(bool On);
