// Reading volumes and directories into menus, and the paths of their entries.
#include "Menu.h"

#include <Guid/FileInfo.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePathToText.h>

namespace Explorer {
namespace {

constexpr std::u16string_view kRootPath = u"\\";
constexpr UINTN kVolumeTextLength = 240;
constexpr UINTN kFileInfoSize = 1112;

PoolString VolumeLabelOf(EFI_FILE_PROTOCOL& Root) {
  const EFI_GUID& Kind = EFI_FILE_SYSTEM_VOLUME_LABEL::kGuid;
  UINTN Size = 0;
  if (Root.GetInfo(&Root, &Kind, &Size, nullptr) == EFI_BUFFER_TOO_SMALL) {
    const auto Label = PoolPtr<CHAR16>::Zeroed(Size + sizeof(CHAR16));
    ASSERT_NOT_NULL(Label);
    if (!EFI_ERROR(Root.GetInfo(&Root, &Kind, &Size, Label.Get()))) {
      return PoolString::CopyOf(Label[0] != 0 ? Label.Get() : u"NO VOLUME LABEL");
    }
  }
  return PoolString::CopyOf(u"NO FILE SYSTEM INFO");
}

EFI_STATUS AddVolume(EFI_HII_HANDLE HiiHandle, EFI_HANDLE Volume, MENU_OPTION& Menu) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* FileSystem = nullptr;
  EFI_FILE_PROTOCOL* Root = nullptr;
  if (EFI_ERROR(HandleProtocol(Volume, FileSystem)) ||
      EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Root))) {
    return EFI_SUCCESS;
  }
  MENU_ENTRY Entry{.DeviceHandle = Volume, .IsDir = true, .Root = OpenFile{Root}};
  RETURN_IF_ERROR(Entry.FileName.Assign(kRootPath));

  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL* ToText = nullptr;
  ASSERT_SUCCEEDS(LocateProtocol(ToText));
  CHAR16 Text[kVolumeTextLength];
  UnicodeFormat(Text, sizeof Text, u"%s, [%s]", VolumeLabelOf(*Root),
                DevicePathAsText(GetHandleDevicePath(Volume), /*DisplayOnly=*/false,
                                 /*AllowShortcuts=*/true));
  Entry.DisplayString = HiiStoreString(HiiHandle, 0, Text);
  return Menu.Entries.Append(std::move(Entry));
}

bool PassesFilter(std::u16string_view Name, const PoolString& FileType) {
  const UINTN Dot = Name.rfind(u'.');
  if (!FileType || Dot == Name.npos || Dot == 0) return true;
  PoolString Extension = PoolString::CopyOf({Name.begin() + Dot, Name.end()});
  StrToLowerInPlace(Extension);
  return StrStr(FileType.CStr(), Extension.CStr()) != nullptr;
}

// One pass over the directory, for its directories or for its files.
EFI_STATUS AddEntries(EFI_HII_HANDLE HiiHandle, bool Directories, const PoolString& FileType,
                      MENU_OPTION& Menu) {
  const auto Info = PoolPtr<EFI_FILE_INFO>::Zeroed(kFileInfoSize + sizeof(CHAR16));
  if (!Info) return EFI_OUT_OF_RESOURCES;
  EFI_FILE_PROTOCOL* const Directory = Menu.Directory.get();
  Directory->SetPosition(Directory, 0);
  for (;;) {
    UINTN Size = kFileInfoSize;
    if (EFI_ERROR(Directory->Read(Directory, &Size, Info.Get())) || Size == 0) return EFI_SUCCESS;
    const CHAR16* Name = Info->FileName;
    const bool IsDir = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
    if (IsDir != Directories || (!IsDir && !PassesFilter(Name, FileType))) continue;

    PoolString Path = AppendFileNameToPath(Menu.Path, Name);
    const PoolString Text = Formatted(IsDir ? u"<%s>" : u"%s", Name);
    if (!Path || !Text) return EFI_OUT_OF_RESOURCES;
    RETURN_IF_ERROR(Menu.Entries.Append({Menu.DeviceHandle, std::move(Path), IsDir,
                                         HiiStoreString(HiiHandle, 0, Text.CStr()), nullptr}));
  }
}

}  // namespace

EFI_STATUS ListVolumes(EFI_HII_HANDLE HiiHandle, MENU_OPTION& Menu) {
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Volumes;
  const EFI_STATUS Status = gBS->LocateHandleBuffer(
      ByProtocol, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid, nullptr, &Count, Volumes.Put());
  if (EFI_ERROR(Status)) return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  for (const EFI_HANDLE Volume : std::span{Volumes.Get(), Count}) {
    RETURN_IF_ERROR(AddVolume(HiiHandle, Volume, Menu));
  }
  return EFI_SUCCESS;
}

EFI_STATUS ListDirectory(EFI_HII_HANDLE HiiHandle, const MENU_OPTION& From,
                         const MENU_ENTRY& Chosen, const PoolString& FileType, MENU_OPTION& Menu) {
  EFI_FILE_PROTOCOL* const Base = Chosen.IsRoot() ? Chosen.Root.get() : From.Directory.get();
  EFI_FILE_PROTOCOL* Directory = nullptr;
  RETURN_IF_ERROR(Base->Open(Base, &Directory, Chosen.FileName.CStr(), EFI_FILE_MODE_READ, 0));
  Menu.Directory.reset(Directory);
  Menu.DeviceHandle = Chosen.DeviceHandle;
  RETURN_IF_ERROR(Menu.Path.Assign(Chosen.FileName));
  RETURN_IF_ERROR(AddEntries(HiiHandle, /*Directories=*/true, FileType, Menu));
  return AddEntries(HiiHandle, /*Directories=*/false, FileType, Menu);
}

EFI_STATUS CreateNewFileOrFolder(const MENU_OPTION& Menu, std::u16string_view Name, bool IsFile,
                                 PoolDevicePath& Created) {
  EFI_FILE_PROTOCOL* const Directory = Menu.Directory.get();
  if (Directory == nullptr) return EFI_NOT_FOUND;
  const PoolString Path = AppendFileNameToPath(Menu.Path, Name);
  if (!Path) return EFI_OUT_OF_RESOURCES;
  EFI_FILE_PROTOCOL* File = nullptr;
  RETURN_IF_ERROR(Directory->Open(Directory, &File, Path.CStr(),
                                  EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                                  IsFile ? 0 : EFI_FILE_DIRECTORY));
  File->Close(File);
  Created = BuildFileDevicePath(Menu.DeviceHandle, Path.CStr());
  return Created ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

PoolString AppendFileNameToPath(std::u16string_view Path, std::u16string_view Name) {
  constexpr std::u16string_view kSame = u"\\.\\";
  constexpr std::u16string_view kParent = u"\\..\\";
  PoolString Joined;
  if (EFI_ERROR(Joined.Assign(Path)) || (Path != kRootPath && EFI_ERROR(Joined.Append(u'\\'))) ||
      EFI_ERROR(Joined.Append(Name))) {
    return {};
  }
  for (UINTN Index = 0; Index < Joined.Length();) {
    const std::u16string_view Before{Joined.CStr(), Index};
    const std::u16string_view Rest{Joined.CStr() + Index, Joined.Length() - Index};
    if (Rest.starts_with(kSame)) {
      Joined.Erase(Index, kSame.size() - 1);
    } else if (Rest.starts_with(kParent)) {
      const UINTN Separator = Before.rfind(u'\\');
      const UINTN Start = Separator != Before.npos ? Separator : 0;
      Joined.Erase(Start, Index - Start + kParent.size() - 1);
      Index = Start;
    } else {
      ++Index;
    }
  }
  return Joined;
}

void StrToLowerInPlace(PoolString& String) {
  for (CHAR16& Character : std::span{String.Get(), String.Length()}) {
    if (Character >= u'A' && Character <= u'Z') Character += u'a' - u'A';
  }
}

}  // namespace Explorer
