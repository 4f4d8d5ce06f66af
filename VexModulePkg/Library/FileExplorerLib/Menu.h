// What the explorer lists: the volumes, or one directory.
#pragma once

#include <memory>

#include <Library/DevicePathLib.h>
#include <Protocol/SimpleFileSystem.h>
#include <Support/PoolVector.h>
#include <Uefi/Hii.h>

namespace Explorer {

struct FileCloser {
  void operator()(EFI_FILE_PROTOCOL* File) const { File->Close(File); }
};
using OpenFile = std::unique_ptr<EFI_FILE_PROTOCOL, FileCloser>;

struct MENU_ENTRY {
  bool IsRoot() const { return Root != nullptr; }

  EFI_HANDLE DeviceHandle;
  PoolString FileName;  // From the root of the volume.
  bool IsDir;
  EFI_STRING_ID DisplayString;
  OpenFile Root;  // Only of a volume.
};

struct MENU_OPTION {
  PoolVector<MENU_ENTRY> Entries;
  // The directory that is listed; none for the volumes.
  EFI_HANDLE DeviceHandle = nullptr;
  PoolString Path;
  OpenFile Directory;
};

// The entries' texts become new strings of HiiHandle. Both fail with EFI_OUT_OF_RESOURCES.

// Volumes that cannot be opened are left out.
EFI_STATUS ListVolumes(EFI_HII_HANDLE HiiHandle, MENU_OPTION& Menu);

// Lists Chosen, an entry of From: first its directories, then the files that pass FileType, which
// is in lower case or null. Also fails as Open does.
EFI_STATUS ListDirectory(EFI_HII_HANDLE HiiHandle, const MENU_OPTION& From,
                         const MENU_ENTRY& Chosen, const PoolString& FileType, MENU_OPTION& Menu);

// Makes Name in the directory that Menu lists, and gives its path. Fails as Open does.
EFI_STATUS CreateNewFileOrFolder(const MENU_OPTION& Menu, std::u16string_view Name, bool IsFile,
                                 PoolDevicePath& Created);

// Joins the two with a "\", and resolves every "." and ".." but a last one. Null when the pool is
// exhausted.
PoolString AppendFileNameToPath(std::u16string_view Path, std::u16string_view Name);

void StrToLowerInPlace(PoolString& String);

}  // namespace Explorer
