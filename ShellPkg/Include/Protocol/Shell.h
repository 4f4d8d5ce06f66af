// The UEFI Shell protocol (version 2.2 of the UEFI Shell specification): what a shell offers the
// images that it starts. Strings that GetEnv, GetEnvEx, GetAlias, GetCurDir, GetMapFromDevicePath
// and GetGuidName return belong to the shell; the other members' results belong to the caller.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <Guid/FileInfo.h>
#include <Library/ListLib.h>
#include <Protocol/DevicePath.h>
#include <ShellBase.h>

// An entry of a file list that OpenFileList, FindFiles and FindFilesInDir give.
struct EFI_SHELL_FILE_INFO {
  // The neighbours in the list. An entry is one link of a chain, so code that drops an entry must
  // unlink it before freeing it.
  LIST_NODE Link;
  // The outcome for this one file, apart from the status that the call for the whole list returns.
  EFI_STATUS Status;
  // The name with its map and directories, while FileName is the last part alone.
  const CHAR16* FullName;
  const CHAR16* FileName;
  SHELL_FILE_HANDLE Handle;
  EFI_FILE_INFO* Info;
};
// Two list pointers (16 bytes), the status (8) and four pointers (32) make 56. The entries cross
// image boundaries, so a changed size would break separately built callers.
static_assert(sizeof(EFI_SHELL_FILE_INFO) == 56);

using EFI_SHELL_DEVICE_NAME_FLAGS = UINT32;
// The two flags are separate bits, so a caller may ask for both with 0x3.
inline constexpr EFI_SHELL_DEVICE_NAME_FLAGS EFI_DEVICE_NAME_USE_COMPONENT_NAME = 0x1;
inline constexpr EFI_SHELL_DEVICE_NAME_FLAGS EFI_DEVICE_NAME_USE_DEVICE_PATH = 0x2;

// A binary interface: callers built elsewhere reach each member by its offset. Members must not be
// reordered, removed or inserted in the middle, and the assertions below catch a shift in the
// blocks that they cover.
struct EFI_SHELL_PROTOCOL {
  static constexpr EFI_GUID kGuid = "6302D008-7F9B-4F30-87AC-60C9FEF5DA4E"_guid;

  // Gives two results: the return value says whether the command line could be run, and
  // *StatusCode what the command itself returned.
  EFI_STATUS(EFIAPI* Execute)(EFI_HANDLE* ParentImageHandle, CHAR16* CommandLine,
                              CHAR16** Environment, EFI_STATUS* StatusCode);
  const CHAR16*(EFIAPI* GetEnv)(const CHAR16* Name);
  EFI_STATUS(EFIAPI* SetEnv)(const CHAR16* Name, const CHAR16* Value, BOOLEAN Volatile);
  const CHAR16*(EFIAPI* GetAlias)(const CHAR16* Alias, BOOLEAN* Volatile);
  EFI_STATUS(EFIAPI* SetAlias)(const CHAR16* Command, const CHAR16* Alias, BOOLEAN Replace,
                               BOOLEAN Volatile);
  EFI_STATUS(EFIAPI* GetHelpText)(const CHAR16* Command, const CHAR16* Sections, CHAR16** HelpText);
  const EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* GetDevicePathFromMap)(const CHAR16* Mapping);
  // Takes the address of the path pointer because the call moves it on, past the part that the map
  // stands for.
  const CHAR16*(EFIAPI* GetMapFromDevicePath)(EFI_DEVICE_PATH_PROTOCOL** DevicePath);
  EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* GetDevicePathFromFilePath)(const CHAR16* Path);
  CHAR16*(EFIAPI* GetFilePathFromDevicePath)(const EFI_DEVICE_PATH_PROTOCOL* Path);
  EFI_STATUS(EFIAPI* SetMap)(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, const CHAR16* Mapping);
  const CHAR16*(EFIAPI* GetCurDir)(const CHAR16* FileSystemMapping);
  EFI_STATUS(EFIAPI* SetCurDir)(const CHAR16* FileSystem, const CHAR16* Dir);
  EFI_STATUS(EFIAPI* OpenFileList)(CHAR16* Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO** FileList);
  // Takes the address of the list pointer, so that the caller's pointer can be cleared along with
  // the list.
  EFI_STATUS(EFIAPI* FreeFileList)(EFI_SHELL_FILE_INFO** FileList);
  EFI_STATUS(EFIAPI* RemoveDupInFileList)(EFI_SHELL_FILE_INFO** FileList);
  BOOLEAN(EFIAPI* BatchIsActive)();
  BOOLEAN(EFIAPI* IsRootShell)();
  void(EFIAPI* EnablePageBreak)();
  void(EFIAPI* DisablePageBreak)();
  BOOLEAN(EFIAPI* GetPageBreak)();
  EFI_STATUS(EFIAPI* GetDeviceName)(EFI_HANDLE DeviceHandle, EFI_SHELL_DEVICE_NAME_FLAGS Flags,
                                    CHAR8* Language, CHAR16** BestDeviceName);
  EFI_FILE_INFO*(EFIAPI* GetFileInfo)(SHELL_FILE_HANDLE FileHandle);
  EFI_STATUS(EFIAPI* SetFileInfo)(SHELL_FILE_HANDLE FileHandle, const EFI_FILE_INFO* FileInfo);
  EFI_STATUS(EFIAPI* OpenFileByName)(const CHAR16* FileName, SHELL_FILE_HANDLE* FileHandle,
                                     UINT64 OpenMode);
  EFI_STATUS(EFIAPI* CloseFile)(SHELL_FILE_HANDLE FileHandle);
  EFI_STATUS(EFIAPI* CreateFile)(const CHAR16* FileName, UINT64 FileAttribs,
                                 SHELL_FILE_HANDLE* FileHandle);
  // *ReadSize goes in as the room in Buffer and comes back as the amount read.
  EFI_STATUS(EFIAPI* ReadFile)(SHELL_FILE_HANDLE FileHandle, UINTN* ReadSize, void* Buffer);
  EFI_STATUS(EFIAPI* WriteFile)(SHELL_FILE_HANDLE FileHandle, UINTN* BufferSize, void* Buffer);
  EFI_STATUS(EFIAPI* DeleteFile)(SHELL_FILE_HANDLE FileHandle);
  EFI_STATUS(EFIAPI* DeleteFileByName)(const CHAR16* FileName);
  EFI_STATUS(EFIAPI* GetFilePosition)(SHELL_FILE_HANDLE FileHandle, UINT64* Position);
  EFI_STATUS(EFIAPI* SetFilePosition)(SHELL_FILE_HANDLE FileHandle, UINT64 Position);
  EFI_STATUS(EFIAPI* FlushFile)(SHELL_FILE_HANDLE FileHandle);
  EFI_STATUS(EFIAPI* FindFiles)(const CHAR16* FilePattern, EFI_SHELL_FILE_INFO** FileList);
  EFI_STATUS(EFIAPI* FindFilesInDir)(SHELL_FILE_HANDLE FileDirHandle,
                                     EFI_SHELL_FILE_INFO** FileList);
  EFI_STATUS(EFIAPI* GetFileSize)(SHELL_FILE_HANDLE FileHandle, UINT64* Size);
  EFI_STATUS(EFIAPI* OpenRoot)(EFI_DEVICE_PATH_PROTOCOL* DevicePath, SHELL_FILE_HANDLE* FileHandle);
  EFI_STATUS(EFIAPI* OpenRootByHandle)(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE* FileHandle);
  // The one event among the members. It is signalled to ask for a break in execution, so a
  // long-running command can check it between steps.
  EFI_EVENT ExecutionBreak;
  // A caller must find at least 2.1 in these two fields before it touches the members after them:
  // an older shell's structure ends here, at byte 328.
  UINT32 MajorVersion;
  UINT32 MinorVersion;
  // Since version 2.1.
  EFI_STATUS(EFIAPI* RegisterGuidName)(const EFI_GUID* Guid, const CHAR16* GuidName);
  EFI_STATUS(EFIAPI* GetGuidName)(const EFI_GUID* Guid, const CHAR16** GuidName);
  EFI_STATUS(EFIAPI* GetGuidFromName)(const CHAR16* GuidName, EFI_GUID* Guid);
  const CHAR16*(EFIAPI* GetEnvEx)(const CHAR16* Name, UINT32* Attributes);
};
// 39 function pointers of 8 bytes come first, which puts the event at byte 312.
static_assert(offsetof(EFI_SHELL_PROTOCOL, ExecutionBreak) == 39 * 8);
// The event's 8 bytes end at 320. The two 4-byte version numbers then fill 320 to 327, so no
// padding comes before the next pointer.
static_assert(offsetof(EFI_SHELL_PROTOCOL, MajorVersion) == 320);
static_assert(offsetof(EFI_SHELL_PROTOCOL, RegisterGuidName) == 328);
// 328 plus the four pointers added since version 2.1, 32 bytes, gives 360.
static_assert(sizeof(EFI_SHELL_PROTOCOL) == 360);
