// Files, paths, the environment and text lines, as commands and the programs that the shell starts
// reach them: through the shell protocol, so that redirection, the shell's own file objects and
// its maps count. Names are shell paths: "FS0:\dir\file.txt", "\file.txt" (from the root of the
// current map), "dir\file.txt" (from the current directory); "/" is read as "\".
//
// Without a shell protocol the file operations act on the handles themselves, and names, the
// environment and file lists go to an older shell when one was given (ShellLibSetOlderShell);
// with neither they answer EFI_UNSUPPORTED, or null.
#pragma once

#include <string_view>

#include <Guid/FileInfo.h>
#include <Protocol/Shell.h>
#include <Protocol/SimpleFileSystem.h>
#include <Support/PoolPtr.h>
#include <Support/PoolString.h>

// The shell protocol of this image's handle, else any; null when there is none. Looked up by
// ShellLibEnsureInitialized, which every command runs first (ShellCommandRun does).
EFI_SHELL_PROTOCOL* ShellLibShell();
//   EFI_NOT_FOUND  there is no shell protocol.
EFI_STATUS ShellLibEnsureInitialized();
// Forgets the protocols held, so that the next ShellLibEnsureInitialized looks afresh.
void ShellLibReleaseProtocols();

// What the library needs of a shell that predates the shell protocol. This firmware's shell always
// gives its programs the protocol, so nothing here fills the table; a program that must also run
// under such a shell gives one, built on that shell's own interfaces.
struct SHELL_LIB_OLDER_SHELL {
  const CHAR16* (*GetEnv)(const CHAR16* Name);        // The shell's text, or null.
  const CHAR16* (*GetCurDir)(const CHAR16* MapName);  // The shell's text, or null.
  // A pool device path: the file system's device, then one file-path node for each step. Null
  // when the name means nothing.
  EFI_DEVICE_PATH_PROTOCOL* (*NameToDevicePath)(const CHAR16* Name);
  // As ShellLibOpenFileList: entries in pool, each owning its strings, information and handle.
  EFI_STATUS (*OpenFileList)(const CHAR16* Argument, UINT64 OpenMode, EFI_SHELL_FILE_INFO** List);
  bool (*BreakRequested)();
};
// ShellLibEnsureInitialized succeeds with an older shell too. Null forgets it.
void ShellLibSetOlderShell(const SHELL_LIB_OLDER_SHELL* Shell);
const SHELL_LIB_OLDER_SHELL* ShellLibOlderShell();

// The value of a shell variable, or null. The text belongs to the shell until the next prompt.
const CHAR16* ShellLibGetEnv(const CHAR16* Name);
// An empty value deletes. EFI_INVALID_PARAMETER for the names that only the shell sets.
EFI_STATUS ShellLibSetEnv(const CHAR16* Name, const CHAR16* Value, bool Volatile);
// The current directory of MapName ("FS0:"), or of the current map for null; null when unknown.
// The text belongs to the shell until the next prompt.
const CHAR16* ShellLibGetCurDir(const CHAR16* MapName);

// Opens Name. With EFI_FILE_MODE_CREATE the direct parent directory is created first when it is
// missing, and the new file gets Attributes (a directory when Attributes has EFI_FILE_DIRECTORY).
//   EFI_NOT_FOUND  the map or path does not exist.
//   Or the status of the file system.
EFI_STATUS ShellLibOpenFileByName(const CHAR16* Name, SHELL_FILE_HANDLE* Handle, UINT64 OpenMode,
                                  UINT64 Attributes);
EFI_STATUS ShellLibCreateDirectory(const CHAR16* Name, SHELL_FILE_HANDLE* Handle);

// The forms of the shell protocol's file members; each returns the member's status.
PoolPtr<EFI_FILE_INFO> ShellLibGetFileInfo(SHELL_FILE_HANDLE Handle);
EFI_STATUS ShellLibSetFileInfo(SHELL_FILE_HANDLE Handle, const EFI_FILE_INFO& Info);
EFI_STATUS ShellLibReadFile(SHELL_FILE_HANDLE Handle, UINTN* Size, void* Buffer);
EFI_STATUS ShellLibWriteFile(SHELL_FILE_HANDLE Handle, UINTN* Size, const void* Buffer);
// These two clear *Handle.
EFI_STATUS ShellLibCloseFile(SHELL_FILE_HANDLE* Handle);
EFI_STATUS ShellLibDeleteFile(SHELL_FILE_HANDLE* Handle);
EFI_STATUS ShellLibGetFilePosition(SHELL_FILE_HANDLE Handle, UINT64* Position);
EFI_STATUS ShellLibSetFilePosition(SHELL_FILE_HANDLE Handle, UINT64 Position);
EFI_STATUS ShellLibRewindFile(SHELL_FILE_HANDLE Handle);
EFI_STATUS ShellLibFlushFile(SHELL_FILE_HANDLE Handle);
EFI_STATUS ShellLibGetFileSize(SHELL_FILE_HANDLE Handle, UINT64* Size);

// EFI_SUCCESS for a file that opens for reading and is no directory; EFI_NOT_FOUND for a
// directory; else the error of the open.
EFI_STATUS ShellLibIsFile(const CHAR16* Name);
// EFI_SUCCESS for a directory, or for a map root that does not open ("FS0:", "FS0:\");
// EFI_NOT_FOUND for a file; else the error of the open. "FS0:a" is the entry a of FS0:'s current
// directory.
EFI_STATUS ShellLibIsDirectory(const CHAR16* Name);
// EFI_SUCCESS when the name or pattern matches at least one file.
EFI_STATUS ShellLibPathExists(const CHAR16* Name);
// Deletes Name when it exists. EFI_SUCCESS also when it did not.
EFI_STATUS ShellLibDeleteIfExists(const CHAR16* Name);

// The files that Argument names (quotes removed; "*", "?" and "[a-z]" match, ignoring case), each
// opened with OpenMode, in directory order and each once. *List may be null (a head is made) or a
// list to append to. The entries whose open failed stay, with their status.
//   EFI_NOT_FOUND  nothing matched, or nothing opened; *List is freed and null.
//   Or the status of the search; a list that this call made is freed then, and *List is null.
EFI_STATUS ShellLibOpenFileList(const CHAR16* Argument, UINT64 OpenMode,
                                EFI_SHELL_FILE_INFO** List);
// Closes every file of the list and frees it; *List becomes null.
EFI_STATUS ShellLibFreeFileList(EFI_SHELL_FILE_INFO** List);

// The first of Name, the current directory's Name and each directory of "path" with Name that is a
// file (never a directory). Null when none is.
PoolString ShellLibFindFileInPath(const CHAR16* Name);
// The same for Name, then Name with ".NSH", then with ".EFI".
PoolString ShellLibFindFileWithExtensions(const CHAR16* Name);

// Cuts the last element of Path after its "\" (or after a map name's ":"), keeping the separator.
// False when there was none to cut.
bool ShellLibTrimLastPathNode(CHAR16* Path);
// In place: "/" becomes "\", doubled "\" and "\.\" are folded, a final "\." goes, and each
// "\.." takes the element before it away. Leading ".." elements of a relative path stay, and a
// ".." never climbs over a map name. Returns Path (null for null).
CHAR16* ShellLibNormalizePath(CHAR16* Path);
void ShellLibNormalizePath(PoolString& Path);
// Path made full: "FS0:dir" against FS0:'s current directory, "\dir" against the current map's
// root, "dir" against "cwd"; normalised. A copy of Path, normalised, when there is no current
// directory. Null when the pool is exhausted.
PoolString ShellLibQualifyPath(const CHAR16* Path);

// Reads one line of a text file into Buffer (*Size bytes), without its CR and LF. At position 0 the
// file's tag decides *Ascii (bytes) or UCS-2; elsewhere *Ascii is taken as given. Buffer may be
// null with *Size 0 to learn the size.
//   EFI_BUFFER_TOO_SMALL  *Size receives the bytes needed; without Truncate the line is not
//                         consumed, with Truncate it is and Buffer holds its start.
//   EFI_END_OF_FILE       nothing was left to read.
//   Or the error of the read.
EFI_STATUS ShellFileHandleReadLine(SHELL_FILE_HANDLE Handle, CHAR16* Buffer, UINTN* Size,
                                   bool Truncate, bool* Ascii);
// The next line in a new string, null at the end of the file or on an error.
PoolString ShellLibReadLineAlloc(SHELL_FILE_HANDLE Handle, bool* Ascii);

// Writes Text as it is to the running command's standard output, which may be redirected.
EFI_STATUS ShellLibWriteToStdOut(std::u16string_view Text);
