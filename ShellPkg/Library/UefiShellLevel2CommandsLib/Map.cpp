// map: shows the shell's maps, gives a device a new name, deletes names, and rebuilds or updates
// the whole list.
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellMapLib.h>
#include <Library/SortLib.h>
#include <Library/UefiLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextOutput.h>

#include "Level2Commands.h"
#include "Level2Strings.h"
#include "MapList.h"

namespace {

using Text = std::u16string_view;

constexpr SHELL_PARAM_SPEC kMapFlags[] = {
    {u"-d", SHELL_PARAM_KIND::Value}, {u"-r", SHELL_PARAM_KIND::Flag},
    {u"-v", SHELL_PARAM_KIND::Flag},  {u"-c", SHELL_PARAM_KIND::Flag},
    {u"-f", SHELL_PARAM_KIND::Flag},  {u"-u", SHELL_PARAM_KIND::Flag},
    {u"-t", SHELL_PARAM_KIND::Value}, {u"-sfo", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kMap{u"map", kMapFlags, &gLevel2Strings, Level2Str::UnknownFlag};

// The flags that a deletion cannot go with.
constexpr const CHAR16* kNotWithDelete[] = {u"-r", u"-v", u"-c", u"-f", u"-u", u"-t"};
// The flags after which the media are checked and the maps shown by those flags' rules.
constexpr const CHAR16* kListFlags[] = {u"-r", u"-c", u"-f", u"-u", u"-t"};

// What -t takes: the first two letters of a type, and the pattern of its consistent names.
struct MapType {
  Text Prefix;
  const CHAR16* Pattern;
};
constexpr MapType kTypes[] = {{u"cd", u"cd*"}, {u"hd", u"hd*"}, {u"fp", u"fp*"}};

constexpr UINT16 kFloppyProduct = 0x0604;

// How a listing shows each device.
struct MapShow {
  bool Verbose = false;
  bool Consistent = false;
  bool Normal = false;
  bool StandardFormat = false;
  const CHAR16* Name = nullptr;
};

bool HasAny(const ShellParamPackage& Params, std::span<const CHAR16* const> Flags) {
  for (const CHAR16* const Flag : Flags) {
    if (Params.HasFlag(Flag)) return true;
  }
  return false;
}

// The handles with Protocol; EFI_NOT_FOUND when there are none.
EFI_STATUS HandlesWith(const EFI_GUID& Protocol, PoolVector<EFI_HANDLE>& Handles) {
  UINTN Count = 0;
  EFI_HANDLE* Buffer = nullptr;
  RETURN_IF_ERROR(gBS->LocateHandleBuffer(ByProtocol, &Protocol, nullptr, &Count, &Buffer));
  const PoolPtr<EFI_HANDLE> Owned{Buffer};
  for (UINTN Index = 0; Index < Count; ++Index) RETURN_IF_ERROR(Handles.Append(Buffer[Index]));
  return EFI_SUCCESS;
}

bool Carries(EFI_HANDLE Handle, const EFI_GUID& Protocol) {
  void* Interface = nullptr;
  return !EFI_ERROR(gBS->HandleProtocol(Handle, &Protocol, &Interface));
}

// The map list of the device, which belongs to the shell; null when it has no name.
const CHAR16* MapListOf(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL* Walker = GetHandleDevicePath(Handle);
  if (Walker == nullptr) return nullptr;
  return ShellLibShell()->GetMapFromDevicePath(&Walker);
}

EFI_STRING_ID MediaTypeOf(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL* const Node : DevicePathNodes{Path}) {
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_HARDDRIVE_DP) {
      return Level2Str::MapHardDisk;
    }
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_CDROM_DP) {
      return Level2Str::MapCdRom;
    }
    if (Node->Type == ACPI_DEVICE_PATH && Node->SubType == ACPI_DP &&
        GetDevicePathNodeLength(Node) >= sizeof(ACPI_HID_DEVICE_PATH)) {
      ACPI_HID_DEVICE_PATH Acpi;
      __builtin_memcpy(&Acpi, Node, sizeof Acpi);
      if ((Acpi.HID >> 16) == kFloppyProduct) return Level2Str::MapFloppy;
    }
  }
  return Level2Str::MapUnknown;
}

// The first messaging node decides: SCSI and USB devices come and go.
bool IsRemovable(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL* const Node : DevicePathNodes{Path}) {
    if (Node->Type == MESSAGING_DEVICE_PATH) {
      return Node->SubType == MSG_SCSI_DP || Node->SubType == MSG_USB_DP;
    }
  }
  return false;
}

void ShowDetails(EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL* Path, const PoolString& Name) {
  const PoolString MediaType = HiiFetchString(gLevel2Strings, MediaTypeOf(Path), nullptr);
  const CHAR16* const Directory = ShellLibGetCurDir(Name.CStr());
  Level2Print(Level2Str::MapDetails, HandleParsingGetHandleIndex(Handle), MediaType,
              IsRemovable(Path) ? u"Yes" : u"No", Directory != nullptr ? Directory : u"");
}

// Shows the device of Handle when it passes the filter; EFI_NOT_FOUND when it does not.
EFI_STATUS MapDisplayOne(const MapShow& Show, const CHAR16* TypePattern, EFI_HANDLE Handle) {
  const EFI_DEVICE_PATH_PROTOCOL* const Path = GetHandleDevicePath(Handle);
  const CHAR16* const List = MapListOf(Handle);
  if (List == nullptr) return EFI_NOT_FOUND;
  RETURN_IF_ERROR(MapIsListed(List, {Show.Name, Show.Consistent, Show.Normal, TypePattern}));
  MapShownNames Shown;
  RETURN_IF_ERROR(MapChooseNames(List, Show.Consistent && !Show.Normal, Shown));
  const PoolString PathText = DevicePathAsText(Path, true, true);
  if (Show.StandardFormat) {
    Level2Print(Level2Str::MapSfo, Shown.Name, PathText,
                Show.Consistent ? u"" : Shown.Aliases.CStr());
    return EFI_SUCCESS;
  }
  Level2Print(Level2Str::MapEntry, Shown.Name, Shown.Aliases, PathText);
  // Details follow every device listed, also one listed for its type.
  if (Show.Verbose) ShowDetails(Handle, Path, Shown.Name);
  return EFI_SUCCESS;
}

// Shows the devices of Handles that pass the filter; whether any did, in Shown.
SHELL_STATUS DisplayHandles(const MapShow& Show, const CHAR16* TypePattern,
                            std::span<const EFI_HANDLE> Handles, bool& Shown) {
  for (const EFI_HANDLE Handle : Handles) {
    if (ShellLibBreakRequested()) return SHELL_ABORTED;
    const EFI_STATUS Status = MapDisplayOne(Show, TypePattern, Handle);
    if (Status == EFI_OUT_OF_RESOURCES) return SHELL_OUT_OF_RESOURCES;
    Shown |= !EFI_ERROR(Status);
  }
  return SHELL_SUCCESS;
}

// Moves the cursor back up to the header line, when the header went to the console, so that the
// message that nothing matched takes the header's place.
void BackOverLine(INT32 RowBefore) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* const Out = gST->ConOut;
  if (Out == nullptr || Out->Mode->CursorRow == RowBefore || Out->Mode->CursorRow == 0) return;
  Out->SetCursorPosition(Out, static_cast<UINTN>(Out->Mode->CursorColumn),
                         static_cast<UINTN>(Out->Mode->CursorRow - 1));
}

SHELL_STATUS MapDisplayAll(const MapShow& Show, const CHAR16* Type, bool Header) {
  if (!Show.Consistent && !Show.Normal && Show.Name == nullptr && Type == nullptr) {
    Level2Print(Level2Str::TooFew, u"map");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16* TypePattern = nullptr;
  if (Type != nullptr) {
    for (const MapType& Known : kTypes) {
      if (Text{Type}.substr(0, Known.Prefix.size()) == Known.Prefix) TypePattern = Known.Pattern;
    }
    if (TypePattern == nullptr) {
      Level2Print(Level2Str::InvalidArgument, u"map", Type);
      return SHELL_INVALID_PARAMETER;
    }
  }
  const INT32 RowBefore = gST->ConOut != nullptr ? gST->ConOut->Mode->CursorRow : 0;
  if (Header && Show.StandardFormat) Level2Print(Level2Str::SfoHeader, u"map");
  if (Header && !Show.StandardFormat) Level2Print(Level2Str::MapHeader);

  PoolVector<EFI_HANDLE> FileSystems;
  PoolVector<EFI_HANDLE> Blocks;
  const EFI_STATUS FileSystemStatus =
      HandlesWith(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid, FileSystems);
  const EFI_STATUS BlockStatus = HandlesWith(EFI_BLOCK_IO_PROTOCOL::kGuid, Blocks);
  if (FileSystemStatus == EFI_OUT_OF_RESOURCES || BlockStatus == EFI_OUT_OF_RESOURCES) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // A partition is listed once, as the file system that it carries.
  PoolVector<EFI_HANDLE> BareBlocks;
  for (const EFI_HANDLE Handle : Blocks) {
    if (!Carries(Handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid) &&
        EFI_ERROR(BareBlocks.Append(Handle))) {
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  bool Shown = false;
  SHELL_STATUS Status = DisplayHandles(Show, TypePattern, FileSystems, Shown);
  if (Status == SHELL_SUCCESS) Status = DisplayHandles(Show, TypePattern, BareBlocks, Shown);
  if (Status != SHELL_SUCCESS || Shown) return Status;
  if (Header) BackOverLine(RowBefore);
  if (Show.Name != nullptr) {
    Level2Print(Level2Str::MapNotFound, u"map", Show.Name);
  } else {
    Level2Print(Level2Str::NoMapping, u"map");
  }
  return SHELL_SUCCESS;
}

// Removes the name of the device that matches Name; EFI_NOT_FOUND when none does.
EFI_STATUS MapDeleteOne(const CHAR16* Name, EFI_HANDLE Handle) {
  const CHAR16* const List = MapListOf(Handle);
  if (List == nullptr) return EFI_NOT_FOUND;
  PoolString Match;
  if (!MapSearchList(List, Name, &Match, true, false)) return EFI_NOT_FOUND;
  return ShellLibShell()->SetMap(nullptr, Match.CStr());
}

// Deletes the matching name of each handle with Protocol (of those without a device path, when
// BareOnly). A protocol that no handle carries deletes nothing.
EFI_STATUS DeleteOnHandles(const EFI_GUID& Protocol, bool BareOnly, const CHAR16* Name,
                           bool& Deleted) {
  PoolVector<EFI_HANDLE> Handles;
  const EFI_STATUS Status = HandlesWith(Protocol, Handles);
  if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;
  RETURN_IF_ERROR(Status);
  for (const EFI_HANDLE Handle : Handles) {
    if (BareOnly && GetHandleDevicePath(Handle) != nullptr) continue;
    Deleted |= !EFI_ERROR(MapDeleteOne(Name, Handle));
  }
  return EFI_SUCCESS;
}

SHELL_STATUS DeleteMaps(const ShellParamPackage& Params) {
  if (HasAny(Params, kNotWithDelete)) {
    Level2Print(Level2Str::ParametersConflict, u"map");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16* const Given = Params.Value(u"-d");
  if (Given == nullptr) {
    Level2Print(Level2Str::TooFew, u"map");
    return SHELL_INVALID_PARAMETER;
  }
  PoolString Name = PoolString::CopyOf(Given);
  if (!Name || (!Name.View().ends_with(u':') && EFI_ERROR(Name.Append(u':')))) {
    Level2Print(Level2Str::MvStatus, u"map", EFI_OUT_OF_RESOURCES);
    return SHELL_UNSUPPORTED;
  }
  bool Deleted = false;
  EFI_STATUS Status = DeleteOnHandles(EFI_DEVICE_PATH_PROTOCOL::kGuid, false, Name.CStr(), Deleted);
  if (!EFI_ERROR(Status)) {
    Status = DeleteOnHandles(EFI_BLOCK_IO_PROTOCOL::kGuid, true, Name.CStr(), Deleted);
  }
  if (Status == EFI_ACCESS_DENIED) {
    Level2Print(Level2Str::AccessDenied, u"map");
    return SHELL_ACCESS_DENIED;
  }
  if (EFI_ERROR(Status)) {
    Level2Print(Level2Str::MvStatus, u"map", Status);
    return SHELL_UNSUPPORTED;
  }
  if (Deleted) return SHELL_SUCCESS;
  Level2Print(Level2Str::MapNotFound, u"map", Given);
  return SHELL_INVALID_PARAMETER;
}

// Lets each removable medium notice a change before the list is made: a read of nothing.
void CheckMedia() {
  PoolVector<EFI_HANDLE> Blocks;
  if (EFI_ERROR(HandlesWith(EFI_BLOCK_IO_PROTOCOL::kGuid, Blocks))) return;
  for (const EFI_HANDLE Handle : Blocks) {
    EFI_BLOCK_IO_PROTOCOL* BlockIo = nullptr;
    if (EFI_ERROR(HandleProtocol(Handle, BlockIo)) || BlockIo->Media->LogicalPartition) continue;
    BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, 0, nullptr);
  }
}

// Gives each file system that has no name yet the next default name and its consistent name.
EFI_STATUS UpdateMaps() {
  PoolVector<EFI_HANDLE> Handles;
  const EFI_STATUS Found = HandlesWith(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid, Handles);
  if (Found == EFI_NOT_FOUND) return EFI_SUCCESS;
  RETURN_IF_ERROR(Found);
  PoolVector<const EFI_DEVICE_PATH_PROTOCOL*> Paths;
  for (const EFI_HANDLE Handle : Handles) {
    if (const EFI_DEVICE_PATH_PROTOCOL* const Path = GetHandleDevicePath(Handle)) {
      RETURN_IF_ERROR(Paths.Append(Path));
    }
  }
  if (Paths.empty()) return EFI_SUCCESS;
  QuickSortBuffer(Paths.data(), Paths.size(), sizeof(Paths[0]), CompareDevicePathsAsText);
  ConsistMappingTable Table;
  RETURN_IF_ERROR(ConsistMappingBuildTable(Table));
  EFI_SHELL_PROTOCOL* const Shell = ShellLibShell();
  for (const EFI_DEVICE_PATH_PROTOCOL* const Path : Paths) {
    EFI_DEVICE_PATH_PROTOCOL* Walker = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path);
    if (Shell->GetMapFromDevicePath(&Walker) != nullptr) continue;
    const PoolString Name = ShellCommandNextDefaultMapName(0);
    if (!Name) return EFI_OUT_OF_RESOURCES;
    RETURN_IF_ERROR(Shell->SetMap(Path, Name.CStr()));
    if (const PoolString Consistent = ConsistMappingGetName(Path, Table)) {
      RETURN_IF_ERROR(Shell->SetMap(Path, Consistent.CStr()));
    }
  }
  return EFI_SUCCESS;
}

// -t's types one after the other under one header; the first failure is the result.
SHELL_STATUS DisplayTypes(const MapShow& Show, const CHAR16* Types) {
  if (Types == nullptr) {
    Level2Print(Level2Str::TooFew, u"map");
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  bool First = true;
  for (Text Rest = Types;;) {
    const UINTN Comma = std::min(Rest.find(u','), Rest.size());
    const PoolString Type = PoolString::CopyOf(Rest.substr(0, Comma));
    if (!Type) return SHELL_OUT_OF_RESOURCES;
    const SHELL_STATUS Status = MapDisplayAll(Show, Type.CStr(), First);
    if (Result == SHELL_SUCCESS) Result = Status;
    if (Status == SHELL_ABORTED) return Status;
    First = false;
    if (Comma == Rest.size()) return Result;
    Rest.remove_prefix(Comma + 1);
  }
}

SHELL_STATUS ListMaps(const ShellParamPackage& Params) {
  CheckMedia();
  if (Params.HasFlag(u"-r")) {
    const EFI_STATUS Status = ShellCommandBuildDefaultMaps();
    if (EFI_ERROR(Status)) {
      Level2Print(Level2Str::MvStatus, u"map", Status);
      return SHELL_UNSUPPORTED;
    }
  }
  if (Params.HasFlag(u"-u")) {
    const EFI_STATUS Status = UpdateMaps();
    if (EFI_ERROR(Status)) {
      Level2Print(Level2Str::MvStatus, u"map", Status);
      return SHELL_UNSUPPORTED;
    }
  }
  const bool Consistent = Params.HasFlag(u"-c");
  const bool Normal = Params.HasFlag(u"-f");
  MapShow Show{Params.HasFlag(u"-v"), true, true, Params.HasFlag(u"-sfo"), Params.Positional(1)};
  if (Params.HasFlag(u"-t")) {
    Show.Consistent = Consistent;
    Show.Normal = Normal;
    return DisplayTypes(Show, Params.Value(u"-t"));
  }
  if (Consistent || Normal) {
    Show.Consistent = Consistent;
    Show.Normal = Normal;
  }
  return MapDisplayAll(Show, nullptr, true);
}

// The device path that Target names: a handle number, else a map name with its colon. Null
// (reported) when it names neither.
const EFI_DEVICE_PATH_PROTOCOL* TargetPath(const CHAR16* Target, bool& NamedHandle) {
  NamedHandle = false;
  UINT64 Number = 0;
  if (ShellLibIsNumber(Target, true) &&
      !EFI_ERROR(ShellLibTextToUint64(Target, &Number, true, false))) {
    if (const EFI_HANDLE Handle = HandleParsingGetHandleByIndex(static_cast<UINTN>(Number))) {
      NamedHandle = true;
      return GetHandleDevicePath(Handle);
    }
  }
  if (!Text{Target}.ends_with(u':')) return nullptr;
  return ShellLibShell()->GetDevicePathFromMap(Target);
}

SHELL_STATUS AssignName(const ShellParamPackage& Params) {
  const CHAR16* const Given = Params.Positional(1);
  const CHAR16* const Target = Params.Positional(2);
  bool NamedHandle = false;
  const EFI_DEVICE_PATH_PROTOCOL* const Path = TargetPath(Target, NamedHandle);
  if (Path == nullptr && !NamedHandle) {
    Level2Print(Level2Str::InvalidArgument, u"map", Target);
    return SHELL_INVALID_PARAMETER;
  }
  Text Bare = Given;
  if (Bare.ends_with(u':')) Bare.remove_suffix(1);
  // A name of letters and digits: it must read back as a map at the prompt.
  if (Bare.empty() || !MapIsAlphanumeric(Bare, Bare.size())) {
    Level2Print(Level2Str::InvalidArgument, u"map", Given);
    return SHELL_INVALID_PARAMETER;
  }
  PoolString Name = PoolString::CopyOf(Bare);
  if (!Name || EFI_ERROR(Name.Append(u':'))) {
    Level2Print(Level2Str::MvStatus, u"map", EFI_OUT_OF_RESOURCES);
    return SHELL_OUT_OF_RESOURCES;
  }
  if (Path == nullptr || EFI_ERROR(ShellLibShell()->SetMap(Path, Name.CStr()))) {
    Level2Print(Level2Str::MapNoTarget, u"map", Target);
    return SHELL_DEVICE_ERROR;
  }
  return MapDisplayAll({Params.HasFlag(u"-v"), false, false, Params.HasFlag(u"-sfo"), Given},
                       nullptr, true);
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdMap(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kMap, [](const ShellParamPackage& Params) {
    if (Params.PositionalCount() > 3) {
      Level2Print(Level2Str::TooMany, u"map");
      return SHELL_INVALID_PARAMETER;
    }
    if (Params.HasFlag(u"-d")) return DeleteMaps(Params);
    if (HasAny(Params, kListFlags)) return ListMaps(Params);
    const bool Verbose = Params.HasFlag(u"-v");
    const bool StandardFormat = Params.HasFlag(u"-sfo");
    switch (Params.PositionalCount()) {
      case 1:
        return MapDisplayAll({Verbose, true, true, StandardFormat, nullptr}, nullptr, true);
      case 2:
        return MapDisplayAll({Verbose, false, false, StandardFormat, Params.Positional(1)}, nullptr,
                             true);
      default:
        return AssignName(Params);
    }
  });
}
