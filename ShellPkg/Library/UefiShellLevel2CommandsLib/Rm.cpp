// rm: deletes files and directory trees.
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Support/List.h>
#include <Support/ScopeExit.h>

#include "Level2Commands.h"
#include "Level2Strings.h"
#include "SamePlace.h"

namespace {

constexpr SHELL_PARAM_SPEC kRmFlags[] = {{u"-q", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kRm{u"rm", kRmFlags, &gLevel2Strings, Level2Str::UnknownFlag};

using FileList = ListRange<&EFI_SHELL_FILE_INFO::Link>;

bool HasChildren(SHELL_FILE_HANDLE Directory) {
  EFI_SHELL_FILE_INFO* Children = nullptr;
  if (EFI_ERROR(ShellLibShell()->FindFilesInDir(Directory, &Children)) || Children == nullptr) {
    return false;
  }
  bool Found = false;
  for (const EFI_SHELL_FILE_INFO& Child : FileList{Children->Link}) {
    Found = Found || !Level2IsDotEntry(Child.FileName);
  }
  ShellLibFreeFileList(&Children);
  return Found;
}

// Deletes the contents of a directory; the first failure ends it.
SHELL_STATUS DeleteChildren(EFI_SHELL_FILE_INFO& Entry, bool Quiet) {
  EFI_SHELL_FILE_INFO* Children = nullptr;
  if (EFI_ERROR(ShellLibShell()->FindFilesInDir(Entry.Handle, &Children)) || Children == nullptr) {
    return SHELL_DEVICE_ERROR;
  }
  const ScopeExit Free{[&Children] { ShellLibFreeFileList(&Children); }};
  for (EFI_SHELL_FILE_INFO& Child : FileList{Children->Link}) {
    if (Level2IsDotEntry(Child.FileName)) continue;
    if (Child.Handle == nullptr) {
      // A name read from the directory is opened as it is, never matched as a pattern.
      Child.Status = ShellLibOpenFileByName(Child.FullName, &Child.Handle,
                                            EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
    }
    if (EFI_ERROR(Child.Status)) return static_cast<SHELL_STATUS>(Child.Status & ~kStatusErrorBit);
    if (Child.Info == nullptr) Child.Info = ShellLibGetFileInfo(Child.Handle).Release();
    const SHELL_STATUS Status = Level2CascadeDelete(Child, Quiet);
    if (Status != SHELL_SUCCESS) return Status;
  }
  return SHELL_SUCCESS;
}

bool IsDirectory(const EFI_SHELL_FILE_INFO& Entry) {
  return Entry.Info != nullptr && (Entry.Info->Attribute & EFI_FILE_DIRECTORY) != 0;
}

}  // namespace

SHELL_STATUS Level2CascadeDelete(EFI_SHELL_FILE_INFO& Entry, bool Quiet) {
  if (Entry.Info != nullptr && (Entry.Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    Level2Print(Level2Str::RmReadOnly, u"rm", Entry.FullName);
    return SHELL_ACCESS_DENIED;
  }
  if (IsDirectory(Entry) && HasChildren(Entry.Handle)) {
    if (!Quiet) {
      Level2Print(Level2Str::RmAskSubtree, Entry.FullName);
      ShellPromptAnswer Answer = ShellPromptAnswer::No;
      if (EFI_ERROR(ShellLibPromptResponse(ShellPromptKind::YesNo, nullptr, &Answer)) ||
          Answer != ShellPromptAnswer::Yes) {
        return SHELL_ABORTED;
      }
    }
    const SHELL_STATUS Status = DeleteChildren(Entry, Quiet);
    if (Status != SHELL_SUCCESS) return Status;
  }
  if (!Quiet) Level2Print(Level2Str::RmDeleting, Entry.FullName);
  const EFI_STATUS Status = ShellLibShell()->DeleteFile(Entry.Handle);
  Entry.Handle = nullptr;
  if (Status != EFI_SUCCESS) {
    Level2Print(Level2Str::RmDeleteError, Status);
    return SHELL_ACCESS_DENIED;
  }
  if (!Quiet) Level2Print(Level2Str::RmDeleted);
  return SHELL_SUCCESS;
}

namespace {

// A map's root, the current directory and the directories above it are never deleted.
bool IsValidTarget(const EFI_SHELL_FILE_INFO& Entry) {
  if (Entry.FullName == nullptr) return false;
  const std::u16string_view Name = Entry.FullName;
  const std::u16string_view Path = Name.substr(Level2MapPart(Name).size());
  if (Path.empty() || Path == u"\\") return false;
  const CHAR16* const Current = ShellLibGetCurDir(nullptr);
  return Current == nullptr || Level2ComparePlaces(Current, Entry.FullName) == SamePlace::Apart;
}

SHELL_STATUS DeleteAll(EFI_SHELL_FILE_INFO& List, bool Quiet) {
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (EFI_SHELL_FILE_INFO& Entry : FileList{List.Link}) {
    if (ShellLibBreakRequested()) return SHELL_ABORTED;
    if (Level2IsDotEntry(Entry.FileName)) continue;
    if (EFI_ERROR(Entry.Status)) {
      Level2Print(Level2Str::RmOpenError, Entry.Status);
      return SHELL_ACCESS_DENIED;
    }
    if (!IsValidTarget(Entry)) {
      Level2Print(Level2Str::RmInvalidTarget, Entry.FullName);
      return SHELL_INVALID_PARAMETER;
    }
    // The first failure is the result; the other entries are still deleted.
    const SHELL_STATUS Status = Level2CascadeDelete(Entry, Quiet);
    if (Result == SHELL_SUCCESS) Result = Status;
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdRm(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kRm, [](const ShellParamPackage& Params) {
    if (Params.PositionalCount() <= 1) {
      Level2Print(Level2Str::TooFew, u"rm");
      return SHELL_INVALID_PARAMETER;
    }
    EFI_SHELL_FILE_INFO* List = nullptr;
    const ScopeExit Free{[&List] { ShellLibFreeFileList(&List); }};
    for (UINTN Index = 1; Index < Params.PositionalCount(); ++Index) {
      const CHAR16* const Name = Params.Positional(Index);
      if (EFI_ERROR(ShellLibOpenFileList(Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List)) ||
          List == nullptr || List->Link.ForwardLink == &List->Link) {
        Level2Print(Level2Str::FileNotFound, u"rm", Name);
        return SHELL_NOT_FOUND;
      }
    }
    return DeleteAll(*List, Params.HasFlag(u"-q"));
  });
}
