// The shell's EFI_SHELL_PROTOCOL instance, its members and what they share.
//
// Files opened by name are noted on the command library's open-file list with their full shell path
// (ShellCommandTrackFileHandle), so that a directory's listing can name its map. Strings that
// GetEnv, GetEnvEx, GetAlias, GetCurDir, GetMapFromDevicePath and GetGuidName hand out are kept
// until the prompt loop next calls ShellProtoFreeDeferred.
#pragma once

#include <Protocol/Shell.h>
#include <Protocol/SimpleFileSystem.h>
#include <Support/PoolString.h>

// The protocol table. ExecutionBreak is filled by the shell main.
extern EFI_SHELL_PROTOCOL gShellProtocol;

// Installs the table on Image, or in place of every instance that is already installed (a nested
// shell), which ShellProtoUninstall puts back.
EFI_STATUS ShellProtoInstall(EFI_HANDLE Image);
void ShellProtoUninstall();

// The shell's own files, which OpenFileByName gives for its special names: ">o" standard output,
// ">e" standard error, "NUL" the null file, ">v<name>" a new file over variable <name>. ">i" is the
// standard input of the shell's parameters. The shell main sets them; a name whose object is
// missing is EFI_NOT_FOUND.
struct SHELL_SPECIAL_FILES {
  EFI_FILE_PROTOCOL* StdOut;
  EFI_FILE_PROTOCOL* StdErr;
  EFI_FILE_PROTOCOL* Nul;
  EFI_FILE_PROTOCOL* (*OpenVariable)(const CHAR16* Name);
};
extern SHELL_SPECIAL_FILES gShellSpecialFiles;

// Keeps Buffer until the next prompt and returns it; null (and Buffer freed) when it cannot be
// kept.
const CHAR16* ShellProtoDeferFree(PoolString Buffer);
void ShellProtoFreeDeferred();
// The script runner frees what each line kept, and only that: a mark before the line, and the
// buffers kept after it freed when the line is done.
UINTN ShellProtoDeferredMark();
void ShellProtoFreeDeferredSince(UINTN Mark);

// Opens a device path that leads to a file system: its file-path nodes in turn from the root, each
// earlier one without the create bit first (so that only a create makes missing directories). The
// path noted for the root is noted for the file.
//   EFI_NOT_FOUND    no file system on the path.
//   EFI_UNSUPPORTED  a node after the file system is no file-path node.
EFI_STATUS ShellProtoOpenByDevicePath(const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                      SHELL_FILE_HANDLE* Handle, UINT64 OpenMode,
                                      UINT64 Attributes);

// The state that the members read and the shell main sets.
struct SHELL_PROTOCOL_STATE {
  bool PageBreak = false;
  bool RootInstance = true;
  bool NoNest = false;  // Started with -nonest.
  EFI_HANDLE Image = nullptr;
};
extern SHELL_PROTOCOL_STATE gShellProtocolState;

// The members, by the names of the table.
namespace ShellProto {
EFI_STATUS EFIAPI OpenFileByName(const CHAR16* FileName, SHELL_FILE_HANDLE* FileHandle,
                                 UINT64 OpenMode);
EFI_STATUS EFIAPI CreateFile(const CHAR16* FileName, UINT64 FileAttribs,
                             SHELL_FILE_HANDLE* FileHandle);
EFI_STATUS EFIAPI DeleteFileByName(const CHAR16* FileName);
EFI_STATUS EFIAPI CloseFile(SHELL_FILE_HANDLE FileHandle);
EFI_STATUS EFIAPI ReadFile(SHELL_FILE_HANDLE FileHandle, UINTN* ReadSize, void* Buffer);
EFI_STATUS EFIAPI WriteFile(SHELL_FILE_HANDLE FileHandle, UINTN* BufferSize, void* Buffer);
EFI_STATUS EFIAPI DeleteFile(SHELL_FILE_HANDLE FileHandle);
EFI_STATUS EFIAPI GetFilePosition(SHELL_FILE_HANDLE FileHandle, UINT64* Position);
EFI_STATUS EFIAPI SetFilePosition(SHELL_FILE_HANDLE FileHandle, UINT64 Position);
EFI_STATUS EFIAPI FlushFile(SHELL_FILE_HANDLE FileHandle);
EFI_FILE_INFO* EFIAPI GetFileInfo(SHELL_FILE_HANDLE FileHandle);
EFI_STATUS EFIAPI SetFileInfo(SHELL_FILE_HANDLE FileHandle, const EFI_FILE_INFO* FileInfo);
EFI_STATUS EFIAPI GetFileSize(SHELL_FILE_HANDLE FileHandle, UINT64* Size);
EFI_STATUS EFIAPI OpenRoot(EFI_DEVICE_PATH_PROTOCOL* DevicePath, SHELL_FILE_HANDLE* FileHandle);
EFI_STATUS EFIAPI OpenRootByHandle(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE* FileHandle);

EFI_STATUS EFIAPI FindFiles(const CHAR16* FilePattern, EFI_SHELL_FILE_INFO** FileList);
EFI_STATUS EFIAPI FindFilesInDir(SHELL_FILE_HANDLE FileDirHandle, EFI_SHELL_FILE_INFO** FileList);
EFI_STATUS EFIAPI OpenFileList(CHAR16* Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO** FileList);
EFI_STATUS EFIAPI RemoveDupInFileList(EFI_SHELL_FILE_INFO** FileList);
EFI_STATUS EFIAPI FreeFileList(EFI_SHELL_FILE_INFO** FileList);

const EFI_DEVICE_PATH_PROTOCOL* EFIAPI GetDevicePathFromMap(const CHAR16* Mapping);
const CHAR16* EFIAPI GetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL** DevicePath);
EFI_DEVICE_PATH_PROTOCOL* EFIAPI GetDevicePathFromFilePath(const CHAR16* Path);
CHAR16* EFIAPI GetFilePathFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path);
EFI_STATUS EFIAPI SetMap(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, const CHAR16* Mapping);
const CHAR16* EFIAPI GetCurDir(const CHAR16* FileSystemMapping);
EFI_STATUS EFIAPI SetCurDir(const CHAR16* FileSystem, const CHAR16* Dir);
}  // namespace ShellProto

// The variable GUID of the aliases.
inline constexpr EFI_GUID kShellAliasGuid = "0053D9D6-2659-4599-A26B-EF4536E631A9"_guid;

// Sets the alias Alias (lower-cased) to Command, or deletes the alias named Command when Alias is
// null. Returns the variable service's status. The shell main installs the built-in aliases so.
EFI_STATUS ShellAliasSetWorker(const CHAR16* Command, const CHAR16* Alias, bool Volatile);

namespace ShellProto {
const CHAR16* EFIAPI GetEnv(const CHAR16* Name);
const CHAR16* EFIAPI GetEnvEx(const CHAR16* Name, UINT32* Attributes);
EFI_STATUS EFIAPI SetEnv(const CHAR16* Name, const CHAR16* Value, BOOLEAN Volatile);
const CHAR16* EFIAPI GetAlias(const CHAR16* Alias, BOOLEAN* Volatile);
EFI_STATUS EFIAPI SetAlias(const CHAR16* Command, const CHAR16* Alias, BOOLEAN Replace,
                           BOOLEAN Volatile);
EFI_STATUS EFIAPI GetHelpText(const CHAR16* Command, const CHAR16* Sections, CHAR16** HelpText);
}  // namespace ShellProto

namespace ShellProto {
EFI_STATUS EFIAPI Execute(EFI_HANDLE* ParentImageHandle, CHAR16* CommandLine, CHAR16** Environment,
                          EFI_STATUS* StatusCode);
EFI_STATUS EFIAPI GetDeviceName(EFI_HANDLE DeviceHandle, EFI_SHELL_DEVICE_NAME_FLAGS Flags,
                                CHAR8* Language, CHAR16** BestDeviceName);
EFI_STATUS EFIAPI RegisterGuidName(const EFI_GUID* Guid, const CHAR16* GuidName);
EFI_STATUS EFIAPI GetGuidName(const EFI_GUID* Guid, const CHAR16** GuidName);
EFI_STATUS EFIAPI GetGuidFromName(const CHAR16* GuidName, EFI_GUID* Guid);
}  // namespace ShellProto

// Starts the image at DevicePath with CommandLine as its load options and argument vector, the
// shell's current standard handles, and Environment ("name=value" texts) for its run. Argv[0] is
// the image's full shell path when the shell can name it.
//   EFI_INVALID_PARAMETER  the image is no application (a message says so); it was unloaded.
//   Or the status of loading it. The image's own status goes to *StartImageStatus.
EFI_STATUS ShellStartImage(EFI_HANDLE* ParentImageHandle,
                           const EFI_DEVICE_PATH_PROTOCOL* DevicePath, const CHAR16* CommandLine,
                           CHAR16** Environment, EFI_STATUS* StartImageStatus);
