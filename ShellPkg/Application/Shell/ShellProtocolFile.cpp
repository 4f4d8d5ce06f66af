// The shell protocol's file members: opening by shell name, the special names, and the file
// operations that every shell file handle answers.
#include <Guid/FileInfo.h>
#include <Library/DevicePathLib.h>
#include <Library/FileHandleLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>
#include <Support/ScopeExit.h>

#include "CommandLine.h"
#include "Environment.h"
#include "ShellProtocol.h"

namespace {

constexpr CHAR16 kVariablePrefix[] = u">v";

EFI_FILE_PROTOCOL* AsFile(SHELL_FILE_HANDLE Handle) {
  return static_cast<EFI_FILE_PROTOCOL*>(Handle);
}

bool Reads(UINT64 OpenMode) { return (OpenMode & EFI_FILE_MODE_READ) != 0; }
bool Writes(UINT64 OpenMode) { return (OpenMode & EFI_FILE_MODE_WRITE) != 0; }

bool IsVariableName(const CHAR16* Name) {
  return std::u16string_view{Name}.starts_with(kVariablePrefix);
}

// A variable file may be written only over a volatile variable (an absent one counts as one) that
// the shell does not keep for itself.
EFI_STATUS CheckVariableFile(const CHAR16* Name, bool Writing) {
  bool Volatile = true;
  RETURN_IF_ERROR(ShellEnvIsVolatile(Name, Volatile));
  if (Writing && (!Volatile || ShellEnvIsReadOnly(Name))) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

EFI_STATUS OpenVariableFile(const CHAR16* Name, SHELL_FILE_HANDLE* Handle) {
  if (gShellSpecialFiles.OpenVariable == nullptr) return EFI_NOT_FOUND;
  EFI_FILE_PROTOCOL* const File = gShellSpecialFiles.OpenVariable(Name);
  if (File == nullptr) return EFI_OUT_OF_RESOURCES;
  *Handle = File;
  return EFI_SUCCESS;
}

// The special names, tested in this order. EFI_NOT_FOUND when Name is none of them.
EFI_STATUS OpenSpecial(const CHAR16* Name, SHELL_FILE_HANDLE* Handle, UINT64 OpenMode) {
  const std::u16string_view Text{Name};
  auto Give = [Handle](EFI_FILE_PROTOCOL* File) {
    if (File == nullptr) return EFI_NOT_FOUND;
    *Handle = File;
    return EFI_SUCCESS;
  };
  if (Text == u">i") {
    if (Writes(OpenMode)) return EFI_INVALID_PARAMETER;
    return Give(gShellParameters != nullptr ? AsFile(gShellParameters->StdIn) : nullptr);
  }
  if (Text == u">o")
    return Reads(OpenMode) ? EFI_INVALID_PARAMETER : Give(gShellSpecialFiles.StdOut);
  if (ShellLibStriColl(Name, u"NUL") == 0 || ShellLibStriColl(Name, u"NULL") == 0) {
    return Give(gShellSpecialFiles.Nul);
  }
  if (Text == u">e")
    return Reads(OpenMode) ? EFI_INVALID_PARAMETER : Give(gShellSpecialFiles.StdErr);
  if (IsVariableName(Name)) {
    RETURN_IF_ERROR(CheckVariableFile(Name + 2, Writes(OpenMode)));
    return OpenVariableFile(Name + 2, Handle);
  }
  return EFI_NOT_FOUND;
}

bool IsSpecialName(const CHAR16* Name) {
  const std::u16string_view Text{Name};
  return Text == u">i" || Text == u">o" || Text == u">e" || IsVariableName(Name) ||
         ShellLibStriColl(Name, u"NUL") == 0 || ShellLibStriColl(Name, u"NULL") == 0;
}

EFI_STATUS OpenByName(const CHAR16* Name, SHELL_FILE_HANDLE* Handle, UINT64 OpenMode,
                      UINT64 Attributes) {
  const PoolDevicePath Path{ShellProto::GetDevicePathFromFilePath(Name)};
  if (!Path) return EFI_NOT_FOUND;
  return ShellProtoOpenByDevicePath(Path.Get(), Handle, OpenMode, Attributes);
}

// The next file-path node's name, copied so that it is aligned and terminated.
EFI_STATUS NodeName(const EFI_DEVICE_PATH_PROTOCOL* Node, PoolString& Name) {
  if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP) return EFI_UNSUPPORTED;
  const UINTN Length = GetDevicePathNodeLength(Node);
  if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return EFI_UNSUPPORTED;
  const UINTN Characters = (Length - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(CHAR16);
  RETURN_IF_ERROR(Name.Reserve(Characters));
  __builtin_memcpy(Name.Get(), reinterpret_cast<const UINT8*>(Node) + sizeof *Node,
                   Characters * sizeof(CHAR16));
  Name.Get()[Characters] = u'\0';
  Name.Remeasure();
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ShellProtoOpenByDevicePath(const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                      SHELL_FILE_HANDLE* Handle, UINT64 OpenMode,
                                      UINT64 Attributes) {
  if (Handle == nullptr || DevicePath == nullptr) return EFI_INVALID_PARAMETER;
  *Handle = nullptr;
  SHELL_FILE_HANDLE Current = nullptr;
  RETURN_IF_ERROR(
      ShellProto::OpenRoot(const_cast<EFI_DEVICE_PATH_PROTOCOL*>(DevicePath), &Current));
  // The root's note may go with the root; the file takes a copy.
  const PoolString RootPath = PoolString::CopyOf(
      ShellCommandGetFilePathOfHandle(Current) ? ShellCommandGetFilePathOfHandle(Current) : u"");
  auto CloseCurrent = ScopeExit([&Current] {
    if (Current != nullptr) ShellProto::CloseFile(Current);
  });
  const EFI_DEVICE_PATH_PROTOCOL* Remaining = DevicePath;
  EFI_HANDLE Device = nullptr;
  RETURN_IF_ERROR(
      gBS->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid, &Remaining, &Device));
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = Remaining; !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    PoolString Name;
    RETURN_IF_ERROR(NodeName(Node, Name));
    const bool Last = IsDevicePathEnd(GetNextDevicePathNode(Node));
    EFI_FILE_PROTOCOL* const Directory = AsFile(Current);
    EFI_FILE_PROTOCOL* Next = nullptr;
    EFI_STATUS Status = EFI_SUCCESS;
    if (Last) {
      Status = Directory->Open(Directory, &Next, Name.CStr(), OpenMode, Attributes);
    } else {
      Status = Directory->Open(Directory, &Next, Name.CStr(), OpenMode & ~EFI_FILE_MODE_CREATE,
                               Attributes);
      if (EFI_ERROR(Status) && (OpenMode & EFI_FILE_MODE_CREATE) != 0) {
        Status = Directory->Open(Directory, &Next, Name.CStr(), OpenMode, Attributes);
      }
    }
    RETURN_IF_ERROR(Status);
    ShellProto::CloseFile(std::exchange(Current, Next));
  }
  // The root itself is noted already; a second note would outlive its closing.
  const bool IsRoot = IsDevicePathEnd(Remaining);
  if (!IsRoot && RootPath && !RootPath.IsEmpty()) {
    ShellCommandTrackFileHandle(Current, RootPath.CStr());
  }
  *Handle = std::exchange(Current, nullptr);
  return EFI_SUCCESS;
}

namespace ShellProto {

EFI_STATUS EFIAPI OpenFileByName(const CHAR16* FileName, SHELL_FILE_HANDLE* FileHandle,
                                 UINT64 OpenMode) {
  if (FileName == nullptr || FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  *FileHandle = nullptr;
  if (IsSpecialName(FileName)) return OpenSpecial(FileName, FileHandle, OpenMode);
  return OpenByName(FileName, FileHandle, OpenMode, 0);
}

EFI_STATUS EFIAPI CreateFile(const CHAR16* FileName, UINT64 FileAttribs,
                             SHELL_FILE_HANDLE* FileHandle) {
  if (FileName == nullptr || FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  *FileHandle = nullptr;
  if (IsVariableName(FileName)) {
    RETURN_IF_ERROR(CheckVariableFile(FileName + 2, true));
    return OpenVariableFile(FileName + 2, FileHandle);
  }
  constexpr UINT64 kCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
  return OpenByName(FileName, FileHandle, kCreate, FileAttribs);
}

EFI_STATUS EFIAPI DeleteFileByName(const CHAR16* FileName) {
  SHELL_FILE_HANDLE Handle = nullptr;
  RETURN_IF_ERROR(CreateFile(FileName, 0, &Handle));
  return DeleteFile(Handle);
}

EFI_STATUS EFIAPI CloseFile(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  ShellCommandUntrackFileHandle(FileHandle);
  return AsFile(FileHandle)->Close(AsFile(FileHandle));
}

EFI_STATUS EFIAPI ReadFile(SHELL_FILE_HANDLE FileHandle, UINTN* ReadSize, void* Buffer) {
  if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(FileHandle)->Read(AsFile(FileHandle), ReadSize, Buffer);
}

EFI_STATUS EFIAPI WriteFile(SHELL_FILE_HANDLE FileHandle, UINTN* BufferSize, void* Buffer) {
  if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(FileHandle)->Write(AsFile(FileHandle), BufferSize, Buffer);
}

EFI_STATUS EFIAPI DeleteFile(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  // The handle is closed whether or not the file goes.
  ShellCommandUntrackFileHandle(FileHandle);
  return AsFile(FileHandle)->Delete(AsFile(FileHandle));
}

EFI_STATUS EFIAPI GetFilePosition(SHELL_FILE_HANDLE FileHandle, UINT64* Position) {
  if (FileHandle == nullptr || Position == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(FileHandle)->GetPosition(AsFile(FileHandle), Position);
}

EFI_STATUS EFIAPI SetFilePosition(SHELL_FILE_HANDLE FileHandle, UINT64 Position) {
  if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(FileHandle)->SetPosition(AsFile(FileHandle), Position);
}

EFI_STATUS EFIAPI FlushFile(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(FileHandle)->Flush(AsFile(FileHandle));
}

EFI_FILE_INFO* EFIAPI GetFileInfo(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) return nullptr;
  return FileHandleQueryInfo(AsFile(FileHandle)).Release();
}

EFI_STATUS EFIAPI SetFileInfo(SHELL_FILE_HANDLE FileHandle, const EFI_FILE_INFO* FileInfo) {
  if (FileHandle == nullptr || FileInfo == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(FileHandle)
      ->SetInfo(AsFile(FileHandle), &EFI_FILE_INFO::kGuid, FileInfo->Size, FileInfo);
}

EFI_STATUS EFIAPI GetFileSize(SHELL_FILE_HANDLE FileHandle, UINT64* Size) {
  return FileHandleQuerySize(AsFile(FileHandle), Size);
}

EFI_STATUS EFIAPI OpenRoot(EFI_DEVICE_PATH_PROTOCOL* DevicePath, SHELL_FILE_HANDLE* FileHandle) {
  if (FileHandle == nullptr || DevicePath == nullptr) return EFI_INVALID_PARAMETER;
  *FileHandle = nullptr;
  EFI_HANDLE Device = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* Remaining = DevicePath;
  if (EFI_ERROR(
          gBS->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid, &Remaining, &Device))) {
    return EFI_NOT_FOUND;
  }
  return OpenRootByHandle(Device, FileHandle);
}

EFI_STATUS EFIAPI OpenRootByHandle(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE* FileHandle) {
  if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  *FileHandle = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Volume = nullptr;
  EFI_DEVICE_PATH_PROTOCOL* DevicePath = nullptr;
  if (EFI_ERROR(HandleProtocol(DeviceHandle, Volume)) ||
      EFI_ERROR(HandleProtocol(DeviceHandle, DevicePath))) {
    return EFI_NOT_FOUND;
  }
  EFI_FILE_PROTOCOL* Root = nullptr;
  RETURN_IF_ERROR(Volume->OpenVolume(Volume, &Root));
  EFI_DEVICE_PATH_PROTOCOL* Walker = DevicePath;
  if (const CHAR16* const MapNames = GetMapFromDevicePath(&Walker)) {
    ShellCommandTrackFileHandle(Root, MapNames);
  }
  *FileHandle = Root;
  return EFI_SUCCESS;
}

}  // namespace ShellProto
