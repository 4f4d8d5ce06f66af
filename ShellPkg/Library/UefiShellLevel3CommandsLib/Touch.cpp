// touch: sets the access and modification times of files to the current time.
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SimpleFileSystem.h>
#include <Support/List.h>
#include <Support/ScopeExit.h>

#include "Level3Commands.h"
#include "Level3Strings.h"

namespace {

constexpr SHELL_PARAM_SPEC kTouchFlags[] = {{u"-r", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kTouch{u"touch", kTouchFlags, &gLevel3Strings,
                                     Level3Str::UnknownFlag};

using FileList = ListRange<&EFI_SHELL_FILE_INFO::Link>;

bool IsDotEntry(const CHAR16* Name) {
  const std::u16string_view Text = Name != nullptr ? Name : u"";
  return Text == u"." || Text == u"..";
}

EFI_STATUS TouchEntry(const CHAR16* FullName, SHELL_FILE_HANDLE Handle, bool Recursive);

EFI_STATUS TouchChildren(SHELL_FILE_HANDLE Directory) {
  EFI_SHELL_FILE_INFO* Children = nullptr;
  if (EFI_ERROR(ShellLibShell()->FindFilesInDir(Directory, &Children))) {
    return EFI_INVALID_PARAMETER;
  }
  if (Children == nullptr) return EFI_SUCCESS;
  const ScopeExit Free{[&Children] { ShellLibFreeFileList(&Children); }};
  for (const EFI_SHELL_FILE_INFO& Child : FileList{Children->Link}) {
    if (IsDotEntry(Child.FileName)) continue;
    SHELL_FILE_HANDLE Handle = nullptr;
    // A name read from the disk is opened as it is, never matched as a pattern.
    if (EFI_ERROR(ShellLibOpenFileByName(Child.FullName, &Handle,
                                         EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
      Level3Print(Level3Str::CannotOpen, u"touch", Child.FullName);
      return EFI_ACCESS_DENIED;
    }
    const EFI_STATUS Status = TouchEntry(Child.FullName, Handle, true);
    ShellLibCloseFile(&Handle);
    RETURN_IF_ERROR(Status);
  }
  return EFI_SUCCESS;
}

EFI_STATUS TouchEntry(const CHAR16* FullName, SHELL_FILE_HANDLE Handle, bool Recursive) {
  PoolPtr<EFI_FILE_INFO> Info = ShellLibGetFileInfo(Handle);
  if (!Info) return EFI_DEVICE_ERROR;
  if ((Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    Level3Print(Level3Str::CannotOpen, u"touch", FullName);
    return EFI_ACCESS_DENIED;
  }
  const EFI_STATUS Clock = gRT->GetTime(&Info->ModificationTime, nullptr);
  if (EFI_ERROR(Clock)) {
    // The times stay as they were; the files below still get theirs.
    Level3Print(Level3Str::ClockFailed, u"touch", u"gRT->GetTime", Clock);
  } else {
    Info->LastAccessTime = Info->ModificationTime;
    const EFI_STATUS Status = ShellLibSetFileInfo(Handle, *Info);
    if (EFI_ERROR(Status)) {
      Level3Print(Level3Str::CannotOpen, u"touch", FullName);
      return Status;
    }
  }
  if (Recursive && (Info->Attribute & EFI_FILE_DIRECTORY) != 0) return TouchChildren(Handle);
  return EFI_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdTouch(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kTouch, [](const ShellParamPackage& Params) {
    if (Params.PositionalCount() <= 1) {
      Level3Print(Level3Str::TooFew, u"touch");
      return SHELL_INVALID_PARAMETER;
    }
    const bool Recursive = Params.HasFlag(u"-r");
    SHELL_STATUS Result = SHELL_SUCCESS;
    for (UINTN Index = 1; Index < Params.PositionalCount(); ++Index) {
      const CHAR16* const Name = Params.Positional(Index);
      EFI_SHELL_FILE_INFO* List = nullptr;
      const ScopeExit Free{[&List] { ShellLibFreeFileList(&List); }};
      if (EFI_ERROR(ShellLibOpenFileList(Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List)) ||
          List == nullptr) {
        Level3Print(Level3Str::InvalidArgument, u"touch", Name);
        return SHELL_NOT_FOUND;
      }
      if (Result != SHELL_SUCCESS) continue;
      for (const EFI_SHELL_FILE_INFO& Entry : FileList{List->Link}) {
        if (ShellLibBreakRequested()) break;
        const EFI_STATUS Status = EFI_ERROR(Entry.Status)
                                      ? Entry.Status
                                      : TouchEntry(Entry.FullName, Entry.Handle, Recursive);
        if (Status == EFI_ACCESS_DENIED) {
          // Reported by TouchEntry; the file was not changed, which is a failure.
          Result = SHELL_ACCESS_DENIED;
        } else if (EFI_ERROR(Status)) {
          Level3Print(Level3Str::CannotOpen, u"touch", Entry.FileName);
          Result = SHELL_NOT_FOUND;
        }
      }
    }
    return ShellLibBreakRequested() ? SHELL_ABORTED : Result;
  });
}
