// The setup page on which the user creates and removes RAM disks.
#pragma once

#include <Library/DevicePathLib.h>
#include <Library/HiiConfigLib.h>
#include <Protocol/SimpleFileSystem.h>

#include "MemDisk.h"

inline constexpr EFI_GUID kRamDiskFormSetGuid = "2A46715F-3581-4A55-8E73-2B769AAA30C5"_guid;

// The page's numbers.
inline constexpr EFI_FORM_ID kMainForm = 0x1000;
inline constexpr EFI_FORM_ID kCreateRawForm = 0x2000;
inline constexpr EFI_QUESTION_ID kCreateRaw = 0x0001;
inline constexpr EFI_QUESTION_ID kCreateFromFile = 0x1001;
inline constexpr EFI_QUESTION_ID kRemoveSelected = 0x1002;
inline constexpr EFI_QUESTION_ID kNewSize = 0x2001;
inline constexpr EFI_QUESTION_ID kCreateAndExit = 0x2002;
inline constexpr EFI_QUESTION_ID kDiscardAndExit = 0x2003;
inline constexpr EFI_QUESTION_ID kMemoryType = 0x2004;
inline constexpr EFI_QUESTION_ID kFirstListEntry = 0x1100;
inline constexpr EFI_QUESTION_ID kLastListEntry = 0x1FFF;
inline constexpr UINT16 kListStartLabel = 0x1003;
inline constexpr UINT16 kListEndLabel = 0x1004;

inline constexpr UINT64 kDefaultDiskSize = 0x1000;

enum : UINT8 { kBootServicesDisk = 0, kReservedDisk = 1 };

namespace Str {
enum : EFI_STRING_ID {
  FormSetTitle = 2,
  FormSetHelp,
  MainFormTitle,
  MemoryType,
  MemoryTypeHelp,
  BootServicesData,
  Reserved,
  CreateRaw,
  CreateRawHelp,
  CreateFromFile,
  CreateFromFileHelp,
  ListTitle,
  RemoveSelected,
  RemoveSelectedHelp,
  CreateRawFormTitle,
  Size,
  SizeHelp,
  CreateAndExit,
  CreateAndExitHelp,
  DiscardAndExit,
  DiscardAndExitHelp,
  SelectForRemove,
};
}

extern const HiiPackages kRamDiskStrings;
extern const HiiPackages kRamDiskForms;

struct RAM_DISK_FORM_PRIVATE {
  static constexpr UINT64 kSignature = MakeSignature("RCFG");

  UINT64 Signature = kSignature;
  UINT64 NewDiskSize = kDefaultDiskSize;  // For "Create raw".
  UINT8 NewDiskMemoryType = kBootServicesDisk;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess{};
  HiiPage Page;
};

// Makes a disk of Size bytes, or of File's contents, in memory of MemoryType that the disk owns. A
// failure is shown to the user and nothing is kept.
// EFI_OUT_OF_RESOURCES  No memory for the file's information or the disk; an unknown type.
// EFI_DEVICE_ERROR      The file could not be read whole.
// The failures of RamDiskRegister
EFI_STATUS RamDiskCreateFromForm(UINT64 Size, EFI_FILE_PROTOCOL* File, UINT8 MemoryType);

// Lists the disks between the page's labels.
void RamDiskUpdateList(RAM_DISK_FORM_PRIVATE& Private);

// Asks the user for a file; File stays empty if none was chosen.
EFI_STATUS RamDiskChooseFile(PoolDevicePath& File);
