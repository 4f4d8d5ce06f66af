// Copying one file, or one directory tree, for cp and mv.
#include "Copy.h"

#include <Guid/FileInfo.h>
#include <Library/AllocationLib.h>
#include <Library/ShellFileLib.h>
#include <Protocol/SimpleFileSystem.h>
#include <Support/List.h>
#include <Support/PoolPtr.h>
#include <Support/ScopeExit.h>

#include "Level2Commands.h"
#include "Level2Strings.h"

namespace {

constexpr UINTN kChunkSize = 4096;

using FileList = ListRange<&EFI_SHELL_FILE_INFO::Link>;

EFI_FILE_PROTOCOL* FileOf(SHELL_FILE_HANDLE Handle) {
  return static_cast<EFI_FILE_PROTOCOL*>(Handle);
}

// Whether the copy may replace Destination; Skip is set for a "no".
SHELL_STATUS MayOverwrite(CopyPrompt& Prompt, bool Silent, bool& Skip) {
  Skip = false;
  if (Silent || Prompt.All) return SHELL_SUCCESS;
  ShellPromptAnswer Answer = ShellPromptAnswer::Cancel;
  if (EFI_ERROR(ShellLibPromptResponseHii(ShellPromptKind::YesNoAllCancel, gLevel2Strings,
                                          Level2Str::CpOverwrite, &Answer))) {
    return SHELL_ABORTED;
  }
  switch (Answer) {
    case ShellPromptAnswer::Yes:
      return SHELL_SUCCESS;
    case ShellPromptAnswer::No:
      Skip = true;
      return SHELL_SUCCESS;
    case ShellPromptAnswer::All:
      Prompt.All = true;
      return SHELL_SUCCESS;
    default:
      return SHELL_ABORTED;
  }
}

UINT64 FreeSpaceOf(SHELL_FILE_HANDLE Handle, bool& Known) {
  Known = false;
  EFI_FILE_PROTOCOL* const File = FileOf(Handle);
  UINTN Size = 0;
  if (File->GetInfo(File, &EFI_FILE_SYSTEM_INFO::kGuid, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return 0;
  }
  const PoolPtr<EFI_FILE_SYSTEM_INFO> Info{static_cast<EFI_FILE_SYSTEM_INFO*>(AllocZeroPool(Size))};
  if (!Info || EFI_ERROR(File->GetInfo(File, &EFI_FILE_SYSTEM_INFO::kGuid, &Size, Info.Get()))) {
    return 0;
  }
  Known = true;
  return Info->FreeSpace;
}

SHELL_STATUS CopyBytes(SHELL_FILE_HANDLE From, SHELL_FILE_HANDLE To, const CHAR16* Source,
                       const CHAR16* Destination, const CHAR16* Command) {
  const PoolPtr<UINT8> Buffer{static_cast<UINT8*>(AllocPool(kChunkSize))};
  if (!Buffer) {
    Level2Print(Level2Str::NoMemory, Command);
    return SHELL_OUT_OF_RESOURCES;
  }
  for (;;) {
    // A break leaves a partial copy, which is a failure and no success.
    if (ShellLibBreakRequested()) return SHELL_ABORTED;
    UINTN Size = kChunkSize;
    EFI_STATUS Status = ShellLibReadFile(From, &Size, Buffer.Get());
    if (EFI_ERROR(Status)) {
      Level2Print(Level2Str::CpReadError, Command, Source);
      return static_cast<SHELL_STATUS>(Status & ~kStatusErrorBit);
    }
    UINTN Written = Size;
    Status = ShellLibWriteFile(To, &Written, Buffer.Get());
    if (EFI_ERROR(Status) || Written != Size) {
      Level2Print(Level2Str::CpWriteError, Command, Destination);
      return EFI_ERROR(Status) ? static_cast<SHELL_STATUS>(Status & ~kStatusErrorBit)
                               : SHELL_VOLUME_FULL;
    }
    if (Size < kChunkSize) return SHELL_SUCCESS;
  }
}

SHELL_STATUS CopyFile(const CHAR16* Source, const CHAR16* Destination, bool Exists,
                      const CHAR16* Command) {
  SHELL_FILE_HANDLE From = nullptr;
  // Read-only, so that a write-protected medium is still a source.
  if (EFI_ERROR(ShellLibOpenFileByName(Source, &From, EFI_FILE_MODE_READ, 0))) {
    Level2Print(Level2Str::CpSourceOpen, Command, Source);
    return SHELL_ACCESS_DENIED;
  }
  const ScopeExit CloseFrom{[&From] { ShellLibCloseFile(&From); }};
  UINT64 Needed = 0;
  ShellLibGetFileSize(From, &Needed);
  SHELL_FILE_HANDLE To = nullptr;
  if (Exists && !EFI_ERROR(ShellLibOpenFileByName(Destination, &To,
                                                  EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
    // The old file's room is free once it goes: the check counts it before anything is lost.
    UINT64 Old = 0;
    ShellLibGetFileSize(To, &Old);
    Needed = Needed > Old ? Needed - Old : 0;
    bool Known = false;
    const UINT64 Free = FreeSpaceOf(To, Known);
    if (Known && Free < Needed) {
      ShellLibCloseFile(&To);
      Level2Print(Level2Str::CpNoRoom, Command);
      return SHELL_VOLUME_FULL;
    }
    ShellLibDeleteFile(&To);
  }
  if (EFI_ERROR(ShellLibOpenFileByName(
          Destination, &To, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0))) {
    Level2Print(Level2Str::CpDestinationOpen, Command, Destination);
    return SHELL_ACCESS_DENIED;
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (!Exists) {
    bool Known = false;
    const UINT64 Free = FreeSpaceOf(To, Known);
    if (Known && Free < Needed) {
      Level2Print(Level2Str::CpNoRoom, Command);
      Status = SHELL_VOLUME_FULL;
    }
  }
  if (Status == SHELL_SUCCESS) Status = CopyBytes(From, To, Source, Destination, Command);
  // A file that this copy made and could not fill goes again; an old one keeps what it was given.
  if (Status != SHELL_SUCCESS && !Exists) {
    ShellLibDeleteFile(&To);
  } else {
    ShellLibCloseFile(&To);
  }
  return Status;
}

SHELL_STATUS CopyDirectory(const CHAR16* Source, const CHAR16* Destination, CopyPrompt& Prompt,
                           bool Silent, const CHAR16* Command) {
  SHELL_FILE_HANDLE Made = nullptr;
  if (EFI_ERROR(ShellLibIsDirectory(Destination)) &&
      EFI_ERROR(ShellLibCreateDirectory(Destination, &Made))) {
    Level2Print(Level2Str::CpDirectoryCreate, Command, Destination);
    return SHELL_ACCESS_DENIED;
  }
  if (Made != nullptr) ShellLibCloseFile(&Made);
  SHELL_FILE_HANDLE Directory = nullptr;
  if (EFI_ERROR(ShellLibOpenFileByName(Source, &Directory, EFI_FILE_MODE_READ, 0))) {
    Level2Print(Level2Str::CpSourceOpen, Command, Source);
    return SHELL_ACCESS_DENIED;
  }
  const ScopeExit Close{[&Directory] { ShellLibCloseFile(&Directory); }};
  EFI_SHELL_FILE_INFO* Children = nullptr;
  // The names are the disk's and are taken as they are, never as patterns.
  const EFI_STATUS Listed = ShellLibShell()->FindFilesInDir(Directory, &Children);
  if (EFI_ERROR(Listed)) {
    // A directory that cannot be read is no empty one: its files would be lost without a word.
    Level2Print(Level2Str::FileError, Command, Source, Listed);
    return static_cast<SHELL_STATUS>(Listed & ~kStatusErrorBit);
  }
  if (Children == nullptr) return SHELL_SUCCESS;
  const ScopeExit Free{[&Children] { ShellLibFreeFileList(&Children); }};
  for (const EFI_SHELL_FILE_INFO& Child : FileList{Children->Link}) {
    if (Level2IsDotEntry(Child.FileName)) continue;
    const PoolString Target = Formatted(u"%s\\%s", Destination, Child.FileName);
    if (!Target) return SHELL_OUT_OF_RESOURCES;
    const SHELL_STATUS Status =
        Level2CopyOne(Child.FullName, Target.CStr(), Prompt, Silent, Command);
    if (Status != SHELL_SUCCESS) return Status;
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS Level2CopyOne(const CHAR16* Source, const CHAR16* Destination, CopyPrompt& Prompt,
                           bool Silent, const CHAR16* Command) {
  if (std::u16string_view{Source} == std::u16string_view{Destination}) return SHELL_SUCCESS;
  const bool Directory = ShellLibIsDirectory(Source) == EFI_SUCCESS;
  const bool Exists = ShellLibIsFile(Destination) == EFI_SUCCESS;
  if (Exists) {
    bool Skip = false;
    const SHELL_STATUS Asked = MayOverwrite(Prompt, Silent, Skip);
    if (Asked != SHELL_SUCCESS || Skip) return Asked;
  }
  return Directory ? CopyDirectory(Source, Destination, Prompt, Silent, Command)
                   : CopyFile(Source, Destination, Exists, Command);
}
