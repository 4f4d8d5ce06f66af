// The explorer's forms and strings.
#pragma once

#include <Library/HiiPackages.h>
#include <Uefi/Ifr.h>

namespace Explorer {

inline constexpr EFI_GUID kFormSetGuid = "FE561596-E6BF-41A6-8376-C72B719874D0"_guid;

enum : EFI_FORM_ID { kMenuForm = 0x1000, kNewFileForm = 0x2000, kNewFolderForm = 0x3000 };

inline constexpr UINT16 kMenuLabel = 0x1000;
inline constexpr UINT8 kMaxNameLength = 20;

enum : EFI_QUESTION_ID {
  kFileName = 0x2001,
  kCreateFile,
  kDiscardFile,
  kFolderName = 0x3001,
  kCreateFolder,
  kDiscardFolder,
  kFirstNewFileLink = 0x5000,
  kFirstNewFolderLink = 0x6000,
  kMenuEntryFlag = 0x8000,
};

namespace Str {
enum : EFI_STRING_ID {
  Blank = 2,
  Title,
  NewFile,
  NewFileHelp,
  NewFileTitle,
  FileName,
  FileNameHelp,
  CreateFile,
  Discard,
  NewFolderTitle,
  NewFolder,
  NewFolderHelp,
  FolderName,
  FolderNameHelp,
  CreateFolder,
};
}  // namespace Str

extern const HiiPackages kStrings;
extern const HiiPackages kForms;

}  // namespace Explorer
