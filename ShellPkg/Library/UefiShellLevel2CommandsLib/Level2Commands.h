// The handlers of the file, directory, map and clock commands, and what they share.
#pragma once

#include <Protocol/Shell.h>
#include <ShellBase.h>
#include <Support/PoolString.h>
#include <Uefi/SystemTable.h>

SHELL_STATUS EFIAPI ShellCmdAttrib(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdCd(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdCp(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdDate(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdTime(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdTimezone(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdMkdir(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdMap(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdLoad(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdLs(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdMv(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdParse(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdSet(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdReset(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdRm(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdVol(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// The map part of Path, its colon included ("FS0:" of "FS0:\a"); empty without a colon.
std::u16string_view Level2MapPart(std::u16string_view Path);

// Deletes Entry, and first everything below it when it is a directory (asking once for each
// directory that is not empty, unless Quiet). The handle is gone afterwards.
//   SHELL_ACCESS_DENIED  a read-only entry or a failed delete (reported).
//   SHELL_ABORTED        the question was answered no.
SHELL_STATUS Level2CascadeDelete(EFI_SHELL_FILE_INFO& Entry, bool Quiet);

// Whether an entry is "." or "..".
bool Level2IsDotEntry(const CHAR16* FileName);
