// The map list, its default names and its rebuild.
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellMapLib.h>
#include <Library/SortLib.h>
#include <Library/UefiLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

constinit ShellMapList mMaps;
UINTN mFileSystemCount;
UINTN mBlockCount;

constexpr CHAR16 kPathVariable[] = u"path";
// Where a file system's programs are searched, in this order.
constexpr const CHAR16* kSearchDirectories[] = {u"\\efi\\tools\\", u"\\efi\\boot\\", u"\\"};

EFI_STATUS ExtendSearchPath(const CHAR16* Name) {
  PoolString Path;
  if (const CHAR16* const Old = ShellLibGetEnv(kPathVariable)) {
    RETURN_IF_ERROR(Path.AppendFormat(u"%s;", Old));
  }
  for (const CHAR16* const Directory : kSearchDirectories) {
    RETURN_IF_ERROR(Path.AppendFormat(u"%s%s", Name, Directory));
    if (Directory != kSearchDirectories[std::size(kSearchDirectories) - 1]) {
      RETURN_IF_ERROR(Path.Append(u';'));
    }
  }
  return ShellLibSetEnv(kPathVariable, Path.CStr(), true);
}

// The device paths of the handles with Protocol, in the order of their text.
EFI_STATUS SortedDevicePaths(const EFI_GUID& Protocol,
                             PoolVector<const EFI_DEVICE_PATH_PROTOCOL*>& Paths) {
  for (const EFI_HANDLE Handle : HandleParsingLocateHandles(&Protocol)) {
    RETURN_IF_ERROR(Paths.Append(GetHandleDevicePath(Handle)));
  }
  if (!Paths.empty()) {
    QuickSortBuffer(Paths.data(), Paths.size(), sizeof(Paths[0]), CompareDevicePathsAsText);
  }
  return EFI_SUCCESS;
}

// Adds each file system under its default and its consistent name.
EFI_STATUS MapFileSystems(std::span<const EFI_DEVICE_PATH_PROTOCOL* const> Paths) {
  ConsistMappingTable Table;
  // Without the table there are no consistent names; the default ones still serve.
  const bool HaveTable = !EFI_ERROR(ConsistMappingBuildTable(Table));
  for (const EFI_DEVICE_PATH_PROTOCOL* const Path : Paths) {
    if (Path == nullptr) continue;
    const PoolString Name = ShellCommandNextDefaultMapName(0);
    if (!Name) return EFI_OUT_OF_RESOURCES;
    EFI_STATUS Status = ShellCommandAddMapItem(Name.CStr(), Path, 0, true);
    if (EFI_ERROR(Status))
      WriteDebugMessage(DEBUG_ERROR, "Shell: map %s: %r\n", Name.CStr(), Status);
    if (!HaveTable) continue;
    const PoolString Consistent = ConsistMappingGetName(Path, Table);
    if (!Consistent) continue;
    Status = ShellCommandAddMapItem(Consistent.CStr(), Path, 0, false);
    if (EFI_ERROR(Status)) {
      WriteDebugMessage(DEBUG_ERROR, "Shell: map %s: %r\n", Consistent.CStr(), Status);
    }
  }
  return EFI_SUCCESS;
}

// After a rebuild the map that "cwd" names is current again.
EFI_STATUS RestoreCurrentMap() {
  const CHAR16* const Directory = ShellLibGetEnv(u"cwd");
  if (Directory == nullptr) return EFI_SUCCESS;
  const std::u16string_view Text{Directory};
  const UINTN Colon = Text.find(u':');
  if (Colon == std::u16string_view::npos) return EFI_UNSUPPORTED;
  const PoolString MapName = PoolString::CopyOf(Text.substr(0, Colon + 1));
  if (!MapName) return EFI_OUT_OF_RESOURCES;
  gShellCurrentMap = ShellCommandFindMapItem(MapName.CStr());
  // The new entry knows no directory yet; cwd still says which.
  if (gShellCurrentMap == nullptr) return EFI_SUCCESS;
  return gShellCurrentMap->CurrentDirectoryPath.Assign(Text.substr(Colon + 1));
}

}  // namespace

SHELL_MAP_ENTRY* gShellCurrentMap;

ShellMapList& ShellCommandMapList() { return mMaps; }

PoolString ShellCommandNextDefaultMapName(UINTN Type) {
  if (Type == 0) return Formatted(u"FS%d:", mFileSystemCount++);
  return Formatted(u"BLK%d:", mBlockCount++);
}

EFI_STATUS ShellCommandAddMapItem(const CHAR16* Name, const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                  UINT64 Flags, bool ExtendPath) {
  if (Name == nullptr || DevicePath == nullptr) return EFI_INVALID_PARAMETER;
  PoolPtr<SHELL_MAP_ENTRY> Entry = MakePool<SHELL_MAP_ENTRY>();
  if (!Entry) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(Entry->MapName.Assign(Name));
  Entry->DevicePath = UtilDuplicateDevicePath(DevicePath);
  if (!Entry->DevicePath) return EFI_OUT_OF_RESOURCES;
  Entry->Flags = Flags;
  mMaps.PushBack(*Entry.Release());
  return ExtendPath ? ExtendSearchPath(Name) : EFI_SUCCESS;
}

SHELL_MAP_ENTRY* ShellCommandFindMapItem(const CHAR16* Name) {
  if (Name == nullptr) return nullptr;
  return mMaps.FindIf([Name](const SHELL_MAP_ENTRY& Entry) {
    return ShellLibStriColl(Entry.MapName.CStr(), Name) == 0;
  });
}

void ShellCommandDeleteMapItem(SHELL_MAP_ENTRY& Entry) {
  if (gShellCurrentMap == &Entry) gShellCurrentMap = nullptr;
  mMaps.Remove(Entry);
  const PoolPtr<SHELL_MAP_ENTRY> Freed{&Entry};
}

void ShellCommandFreeMaps() {
  for (SHELL_MAP_ENTRY& Entry : mMaps) ShellCommandDeleteMapItem(Entry);
}

EFI_STATUS ShellCommandBuildDefaultMaps() {
  mFileSystemCount = 0;
  mBlockCount = 0;
  ShellLibSetEnv(kPathVariable, u"", true);
  ShellCommandFreeMaps();

  PoolVector<const EFI_DEVICE_PATH_PROTOCOL*> FileSystems;
  RETURN_IF_ERROR(SortedDevicePaths(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid, FileSystems));
  RETURN_IF_ERROR(MapFileSystems(FileSystems));
  // A nested shell inherits "cwd" but no current map: it takes the map that cwd names, as a
  // rebuild does, or cd would have nothing to change.
  RETURN_IF_ERROR(RestoreCurrentMap());

  PoolVector<const EFI_DEVICE_PATH_PROTOCOL*> Blocks;
  RETURN_IF_ERROR(SortedDevicePaths(EFI_BLOCK_IO_PROTOCOL::kGuid, Blocks));
  if (Blocks.empty()) return FileSystems.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
  for (const EFI_DEVICE_PATH_PROTOCOL* const Path : Blocks) {
    if (Path == nullptr) continue;
    const PoolString Name = ShellCommandNextDefaultMapName(1);
    if (!Name) return EFI_OUT_OF_RESOURCES;
    RETURN_IF_ERROR(ShellCommandAddMapItem(Name.CStr(), Path, 0, false));
  }
  return EFI_SUCCESS;
}
