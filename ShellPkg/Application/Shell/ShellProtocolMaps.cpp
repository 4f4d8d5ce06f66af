// The shell protocol's members for maps, current directories and the conversion between shell
// paths and device paths.
#include <Library/DevicePathLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellMapLib.h>
#include <Library/SortLib.h>
#include <Library/UefiLib.h>
#include <Protocol/BlockIo.h>

#include "Environment.h"
#include "ShellProtocol.h"

namespace {

using Text = std::u16string_view;

// The map name of Path, "FS0:" of "FS0:\a", or nothing.
Text MapNameOf(Text Path) {
  const UINTN Colon = Path.find(u':');
  return Colon == Text::npos ? Text{} : Path.substr(0, Colon + 1);
}

EFI_STATUS SetCwd(const SHELL_MAP_ENTRY& Entry) {
  PoolString Directory =
      Formatted(u"%s%s", Entry.MapName.CStr(), Entry.CurrentDirectoryPath.CStr());
  if (!Directory) return EFI_OUT_OF_RESOURCES;
  return ShellEnvSetWorker(u"cwd", Directory, true);
}

void DropTrailingSeparator(PoolString& Directory) {
  if (!Directory.IsEmpty() && Directory[Directory.Length() - 1] == u'\\') {
    Directory.Erase(Directory.Length() - 1);
  }
}

// The device of a map's path that carries a file system.
EFI_STATUS FileSystemDevice(const EFI_DEVICE_PATH_PROTOCOL* Path, EFI_HANDLE& Device,
                            const EFI_DEVICE_PATH_PROTOCOL** Remaining = nullptr) {
  const EFI_DEVICE_PATH_PROTOCOL* Walker = Path;
  RETURN_IF_ERROR(gBS->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid, &Walker, &Device));
  if (Remaining != nullptr) *Remaining = Walker;
  return EFI_SUCCESS;
}

// The shell path Name on its map: the file system's device path with one file-path node.
EFI_DEVICE_PATH_PROTOCOL* DevicePathOnMap(Text Path) {
  const Text MapName = MapNameOf(Path);
  const PoolString Name = PoolString::CopyOf(MapName);
  if (!Name) return nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* const MapPath = ShellProto::GetDevicePathFromMap(Name.CStr());
  EFI_HANDLE Device = nullptr;
  if (MapPath == nullptr || EFI_ERROR(FileSystemDevice(MapPath, Device))) return nullptr;
  Text Rest = Path.substr(MapName.size());
  // "FS0:" and "FS0:\" are the root; "FS0:a" is the entry a of the map's root.
  if (Rest.empty() || Rest == u"/") Rest = u"\\";
  const PoolString FileName = PoolString::CopyOf(Rest);
  if (!FileName) return nullptr;
  return BuildFileDevicePath(Device, FileName.CStr()).Release();
}

// The current directory cut back to its map's root: "FS0:\a\b" gives "FS0:".
PoolString MapRootOf(const CHAR16* Directory) { return PoolString::CopyOf(MapNameOf(Directory)); }

}  // namespace

namespace ShellProto {

const EFI_DEVICE_PATH_PROTOCOL* EFIAPI GetDevicePathFromMap(const CHAR16* Mapping) {
  if (Mapping == nullptr) return nullptr;
  PoolString Name = PoolString::CopyOf(Mapping);
  if (!Name) return nullptr;
  if (!Name.View().ends_with(u':') && EFI_ERROR(Name.Append(u':'))) return nullptr;
  const SHELL_MAP_ENTRY* const Entry = ShellCommandFindMapItem(Name.CStr());
  return Entry != nullptr ? Entry->DevicePath.Get() : nullptr;
}

const CHAR16* EFIAPI GetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL** DevicePath) {
  if (DevicePath == nullptr || *DevicePath == nullptr) return nullptr;
  PoolString Names;
  for (const SHELL_MAP_ENTRY& Entry : ShellCommandMapList()) {
    const EFI_DEVICE_PATH_PROTOCOL* const Mapped = Entry.DevicePath.Get();
    if (CompareDevicePathsAsText(&Mapped, DevicePath) != 0) continue;
    if (!Names.IsEmpty() && EFI_ERROR(Names.Append(u';'))) return nullptr;
    if (EFI_ERROR(Names.Append(Entry.MapName))) return nullptr;
  }
  if (Names.IsEmpty()) return nullptr;
  while (!IsDevicePathEnd(*DevicePath)) *DevicePath = GetNextDevicePathNode(*DevicePath);
  return ShellProtoDeferFree(std::move(Names));
}

EFI_DEVICE_PATH_PROTOCOL* EFIAPI GetDevicePathFromFilePath(const CHAR16* Path) {
  if (Path == nullptr) return nullptr;
  const Text Given{Path};
  if (!MapNameOf(Given).empty()) return DevicePathOnMap(Given);
  const CHAR16* const Directory = GetCurDir(nullptr);
  if (Directory == nullptr) return nullptr;
  PoolString Full;
  if (!Given.empty() && Given.front() == u'\\') {
    Full = MapRootOf(Directory);
    if (!Full || EFI_ERROR(Full.Append(u'\\')) || EFI_ERROR(Full.Append(Given.substr(1)))) {
      return nullptr;
    }
  } else {
    Full = Formatted(u"%s\\%s", Directory, Path);
    if (!Full) return nullptr;
  }
  ShellLibNormalizePath(Full);
  return DevicePathOnMap(Full);
}

CHAR16* EFIAPI GetFilePathFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (Path == nullptr) return nullptr;
  EFI_HANDLE Device = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* Remaining = nullptr;
  if (EFI_ERROR(FileSystemDevice(Path, Device, &Remaining))) return nullptr;
  for (const SHELL_MAP_ENTRY& Entry : ShellCommandMapList()) {
    EFI_HANDLE MapDevice = nullptr;
    if (EFI_ERROR(FileSystemDevice(Entry.DevicePath.Get(), MapDevice)) || MapDevice != Device) {
      continue;
    }
    PoolString Result = PoolString::CopyOf(Entry.MapName);
    if (!Result) return nullptr;
    for (const EFI_DEVICE_PATH_PROTOCOL* const Node : DevicePathNodes{Remaining}) {
      if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP) return nullptr;
      const UINTN Characters =
          (GetDevicePathNodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(CHAR16);
      PoolString Name;
      if (EFI_ERROR(Name.Reserve(Characters))) return nullptr;
      __builtin_memcpy(Name.Get(), reinterpret_cast<const UINT8*>(Node) + sizeof *Node,
                       Characters * sizeof(CHAR16));
      Name.Get()[Characters] = u'\0';
      Name.Remeasure();
      const bool NeedsSeparator =
          !Result.View().ends_with(u'\\') && !Name.View().starts_with(u'\\');
      if (NeedsSeparator && EFI_ERROR(Result.Append(u'\\'))) return nullptr;
      if (EFI_ERROR(Result.Append(Name))) return nullptr;
    }
    return Result.Release();
  }
  return nullptr;
}

EFI_STATUS EFIAPI SetMap(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, const CHAR16* Mapping) {
  if (Mapping == nullptr || !Text{Mapping}.ends_with(u':')) return EFI_INVALID_PARAMETER;
  SHELL_MAP_ENTRY* const Old = ShellCommandFindMapItem(Mapping);
  if (DevicePath == nullptr) {
    if (Old == nullptr) return EFI_NOT_FOUND;
    ShellCommandDeleteMapItem(*Old);
    return EFI_SUCCESS;
  }
  EFI_HANDLE Device = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* Walker = DevicePath;
  if (EFI_ERROR(gBS->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid, &Walker, &Device))) {
    Walker = DevicePath;
    if (EFI_ERROR(gBS->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL::kGuid, &Walker, &Device))) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // DevicePath may be the old entry's own ("map fs0 fs0:"): copy it before that entry goes.
  const PoolDevicePath Copy = UtilDuplicateDevicePath(DevicePath);
  const PoolString Name = PoolString::CopyOf(Mapping);
  if (!Copy || !Name) return EFI_OUT_OF_RESOURCES;
  if (Old != nullptr) ShellCommandDeleteMapItem(*Old);
  return ShellCommandAddMapItem(Name.CStr(), Copy.Get(), 0, false);
}

const CHAR16* EFIAPI GetCurDir(const CHAR16* FileSystemMapping) {
  if (ShellCommandMapList().IsEmpty()) return nullptr;
  if (FileSystemMapping == nullptr) return GetEnv(u"cwd");
  const SHELL_MAP_ENTRY* const Entry = ShellCommandFindMapItem(FileSystemMapping);
  if (Entry == nullptr) return nullptr;
  return ShellProtoDeferFree(
      Formatted(u"%s%s", Entry->MapName.CStr(), Entry->CurrentDirectoryPath.CStr()));
}

EFI_STATUS EFIAPI SetCurDir(const CHAR16* FileSystem, const CHAR16* Dir) {
  if (Dir == nullptr) return EFI_INVALID_PARAMETER;
  if (ShellCommandMapList().IsEmpty()) return EFI_NOT_FOUND;
  PoolString Directory = PoolString::CopyOf(Dir);
  if (!Directory) return EFI_OUT_OF_RESOURCES;
  ShellLibNormalizePath(Directory);
  SHELL_MAP_ENTRY* Entry = nullptr;
  if (FileSystem == nullptr) {
    const Text MapName = MapNameOf(Directory);
    if (!MapName.empty()) {
      const PoolString Name = PoolString::CopyOf(MapName);
      if (!Name) return EFI_OUT_OF_RESOURCES;
      Entry = ShellCommandFindMapItem(Name.CStr());
      if (Entry != nullptr) gShellCurrentMap = Entry;
    } else {
      Entry = gShellCurrentMap;
    }
    if (Entry == nullptr) return EFI_NOT_FOUND;
    // A map name alone switches maps and keeps that map's directory.
    if (Directory.View() != MapName) {
      RETURN_IF_ERROR(Entry->CurrentDirectoryPath.Assign(Directory.View().substr(MapName.size())));
    }
  } else {
    if (Directory.View().find(u':') != Text::npos) return EFI_INVALID_PARAMETER;
    Entry = ShellCommandFindMapItem(FileSystem);
    if (Entry == nullptr) return EFI_INVALID_PARAMETER;
    const Text Below =
        Directory.View().starts_with(u'\\') ? Directory.View().substr(1) : Directory.View();
    PoolString Path;
    RETURN_IF_ERROR(Path.Append(u'\\'));
    RETURN_IF_ERROR(Path.Append(Below));
    Entry->CurrentDirectoryPath = std::move(Path);
  }
  DropTrailingSeparator(Entry->CurrentDirectoryPath);
  return Entry == gShellCurrentMap ? SetCwd(*Entry) : EFI_SUCCESS;
}

}  // namespace ShellProto
