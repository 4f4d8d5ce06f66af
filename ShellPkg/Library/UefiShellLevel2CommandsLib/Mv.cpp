// mv: renames within one file system, and moves between file systems by copy and delete.
#include <Guid/FileInfo.h>
#include <Library/AllocationLib.h>
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Support/List.h>
#include <Support/PoolPtr.h>
#include <Support/ScopeExit.h>

#include "Copy.h"
#include "Level2Commands.h"
#include "Level2Strings.h"
#include "SamePlace.h"

namespace {

constexpr SHELL_COMMAND_SHAPE kMv{u"mv", {}, &gLevel2Strings, Level2Str::UnknownFlag};

using FileList = ListRange<&EFI_SHELL_FILE_INFO::Link>;

bool HasAttribute(const EFI_SHELL_FILE_INFO& Entry, UINT64 Bit) {
  return Entry.Info != nullptr && (Entry.Info->Attribute & Bit) != 0;
}

// The destination made full; a directory's ends in "\". Null (reported) when it cannot be used.
PoolString ResolveDestination(const CHAR16* Given, UINTN Sources, SHELL_STATUS& Status) {
  PoolString Text;
  if (EFI_ERROR(ShellLibDupStripQuotes(Given, Text))) {
    Status = SHELL_OUT_OF_RESOURCES;
    return {};
  }
  const CHAR16* const Current = ShellLibGetCurDir(nullptr);
  PoolString Full;
  if (Text.View().find(u':') == std::u16string_view::npos) {
    if (Current == nullptr) {
      Level2Print(Level2Str::NoCurrentDirectory, u"mv");
      Status = SHELL_INVALID_PARAMETER;
      return {};
    }
    Full = Text.View().starts_with(u'\\') ? PoolString::CopyOf(Level2MapPart(Current))
                                          : Formatted(u"%s\\", Current);
    if (Full) Full.Append(Text);
  } else {
    Full = std::move(Text);
  }
  if (!Full) {
    Status = SHELL_OUT_OF_RESOURCES;
    return {};
  }
  ShellLibNormalizePath(Full);
  EFI_SHELL_FILE_INFO* Matches = nullptr;
  const ScopeExit Free{[&Matches] { ShellLibFreeFileList(&Matches); }};
  if (EFI_ERROR(ShellLibOpenFileList(Full.CStr(), EFI_FILE_MODE_READ, &Matches)) ||
      Matches == nullptr) {
    return Full;
  }
  UINTN Count = 0;
  const EFI_SHELL_FILE_INFO* Found = nullptr;
  for (const EFI_SHELL_FILE_INFO& Match : FileList{Matches->Link}) {
    if (Level2IsDotEntry(Match.FileName)) continue;
    ++Count;
    Found = &Match;
  }
  if (Count > 1) {
    Level2Print(Level2Str::Ambiguous, u"mv", Given);
    Status = SHELL_INVALID_PARAMETER;
    return {};
  }
  if (Found == nullptr) return Full;
  if (HasAttribute(*Found, EFI_FILE_READ_ONLY)) {
    Level2Print(Level2Str::MvReadOnly, Found->FullName);
    Status = SHELL_INVALID_PARAMETER;
    return {};
  }
  if (HasAttribute(*Found, EFI_FILE_DIRECTORY)) {
    const bool Separated = std::u16string_view{Found->FullName}.ends_with(u'\\');
    return Formatted(Separated ? u"%s" : u"%s\\", Found->FullName);
  }
  if (Sources > 1) {
    Level2Print(Level2Str::MvExistingFile, u"mv", Found->FullName);
    Status = SHELL_INVALID_PARAMETER;
    return {};
  }
  return PoolString::CopyOf(Found->FullName);
}

// The reason an entry may not move, reported; SHELL_SUCCESS when it may.
SHELL_STATUS CheckMove(const EFI_SHELL_FILE_INFO& Entry, const PoolString& Target) {
  const CHAR16* const Current = ShellLibGetCurDir(nullptr);
  if (HasAttribute(Entry, EFI_FILE_DIRECTORY) && Current != nullptr &&
      Level2ComparePlaces(Current, Entry.FullName) != SamePlace::Apart) {
    Level2Print(Level2Str::MvCurrentDirectory);
    return SHELL_INVALID_PARAMETER;
  }
  if (HasAttribute(Entry, EFI_FILE_READ_ONLY) || Entry.Status == EFI_WRITE_PROTECTED) {
    Level2Print(Level2Str::MvReadOnly, Entry.FullName);
    return SHELL_INVALID_PARAMETER;
  }
  // Device and path decide, not the map names.
  if (Level2ComparePlaces(Target.CStr(), Entry.FullName) != SamePlace::Apart) {
    Level2Print(Level2Str::MvIntoItself);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// Renames through the entry's handle to Target, which lies on the same device.
EFI_STATUS Rename(const EFI_SHELL_FILE_INFO& Entry, const PoolString& Target) {
  const std::u16string_view Path = Target.View().substr(Level2MapPart(Target).size());
  const UINTN Size = SIZE_OF_EFI_FILE_INFO + (Path.size() + 1) * sizeof(CHAR16);
  const PoolPtr<EFI_FILE_INFO> Info{static_cast<EFI_FILE_INFO*>(AllocZeroPool(Size))};
  const PoolPtr<EFI_FILE_INFO> Old = ShellLibGetFileInfo(Entry.Handle);
  if (!Info || !Old) {
    Level2Print(Level2Str::MvNoMemory, u"mv");
    return EFI_OUT_OF_RESOURCES;
  }
  __builtin_memcpy(Info.Get(), Old.Get(), SIZE_OF_EFI_FILE_INFO);
  Info->Size = Size;
  // The whole target, rooted: the entry goes there under its new name.
  __builtin_memcpy(Info->FileName, Path.data(), Path.size() * sizeof(CHAR16));
  return ShellLibSetFileInfo(Entry.Handle, *Info);
}

SHELL_STATUS ToShellStatus(EFI_STATUS Status) {
  switch (Status) {
    case EFI_SECURITY_VIOLATION:
      return SHELL_SECURITY_VIOLATION;
    case EFI_WRITE_PROTECTED:
      return SHELL_WRITE_PROTECTED;
    case EFI_OUT_OF_RESOURCES:
      return SHELL_OUT_OF_RESOURCES;
    case EFI_DEVICE_ERROR:
      return SHELL_DEVICE_ERROR;
    case EFI_ACCESS_DENIED:
      return SHELL_ACCESS_DENIED;
    case EFI_ABORTED:
      return SHELL_ABORTED;
    case EFI_VOLUME_FULL:
      return SHELL_VOLUME_FULL;
    default:
      return SHELL_INVALID_PARAMETER;
  }
}

// A failed copy between file systems keeps only the results that tell the user what to do.
SHELL_STATUS CopyFailure(SHELL_STATUS Copied) {
  switch (Copied) {
    case SHELL_ABORTED:
    case SHELL_ACCESS_DENIED:
    case SHELL_VOLUME_FULL:
      return Copied;
    default:
      return SHELL_INVALID_PARAMETER;
  }
}

// Moves one entry; the result and whether it may go on.
SHELL_STATUS MoveEntry(EFI_SHELL_FILE_INFO& Entry, const PoolString& Target, CopyPrompt& Prompt) {
  if (ShellLibIsFile(Target.CStr()) == EFI_SUCCESS) {
    bool Skip = false;
    if (!Prompt.All) {
      ShellPromptAnswer Answer = ShellPromptAnswer::Cancel;
      if (EFI_ERROR(ShellLibPromptResponseHii(ShellPromptKind::YesNoAllCancel, gLevel2Strings,
                                              Level2Str::CpOverwrite, &Answer))) {
        return SHELL_ABORTED;
      }
      if (Answer == ShellPromptAnswer::No) Skip = true;
      if (Answer == ShellPromptAnswer::All) Prompt.All = true;
      if (Answer == ShellPromptAnswer::Cancel) return SHELL_ABORTED;
    }
    if (Skip) return SHELL_SUCCESS;
    ShellLibDeleteIfExists(Target.CStr());
  }
  if (Level2SameDevice(Entry.FullName, Target.CStr())) {
    const EFI_STATUS Status = Rename(Entry, Target);
    if (EFI_ERROR(Status)) {
      Level2Print(Level2Str::MvStatus, u"mv", Status);
      return ToShellStatus(Status);
    }
  } else {
    // Always to the full target; the source goes only once its copy is whole.
    const SHELL_STATUS Copied = Level2CopyOne(Entry.FullName, Target.CStr(), Prompt, true, u"mv");
    if (Copied != SHELL_SUCCESS) return CopyFailure(Copied);
    const SHELL_STATUS Deleted = Level2CascadeDelete(Entry, true);
    if (Deleted != SHELL_SUCCESS) return SHELL_ACCESS_DENIED;
  }
  Level2Print(Level2Str::Ok);
  return SHELL_SUCCESS;
}

SHELL_STATUS MoveList(EFI_SHELL_FILE_INFO& List, const CHAR16* Given, UINTN Sources,
                      CopyPrompt& Prompt) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  const PoolString Destination = ResolveDestination(Given, Sources, Status);
  if (!Destination) return Status;
  const bool IntoDirectory = Destination.View().ends_with(u'\\');
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (EFI_SHELL_FILE_INFO& Entry : FileList{List.Link}) {
    if (ShellLibBreakRequested()) return SHELL_ABORTED;
    if (Level2IsDotEntry(Entry.FileName)) continue;
    const PoolString Target = IntoDirectory ? Formatted(u"%s%s", Destination, Entry.FileName)
                                            : PoolString::CopyOf(Destination);
    if (!Target) return SHELL_OUT_OF_RESOURCES;
    SHELL_STATUS Moved = CheckMove(Entry, Target);
    if (Moved == SHELL_SUCCESS) {
      Level2Print(Level2Str::MvMoving, Entry.FullName, Target);
      Moved = MoveEntry(Entry, Target, Prompt);
      if (Moved == SHELL_ABORTED) return Moved;
    }
    if (Result == SHELL_SUCCESS) Result = Moved;
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdMv(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kMv, [](const ShellParamPackage& Params) {
    const UINTN Arguments = Params.PositionalCount() - 1;
    if (Arguments == 0) {
      Level2Print(Level2Str::TooFew, u"mv");
      return SHELL_INVALID_PARAMETER;
    }
    const CHAR16* const Current = ShellLibGetCurDir(nullptr);
    if (Arguments == 1 && Current == nullptr) {
      Level2Print(Level2Str::NoCurrentDirectory, u"mv");
      return SHELL_INVALID_PARAMETER;
    }
    const PoolString Destination = Arguments == 1
                                       ? Formatted(u"%s\\", Current)
                                       : PoolString::CopyOf(Params.Positional(Arguments));
    if (!Destination) return SHELL_OUT_OF_RESOURCES;
    const UINTN Sources = Arguments == 1 ? 1 : Arguments - 1;
    CopyPrompt Prompt;
    SHELL_STATUS Result = SHELL_SUCCESS;
    for (UINTN Index = 1; Index <= Sources; ++Index) {
      if (ShellLibBreakRequested()) break;
      const CHAR16* const Name = Params.Positional(Index);
      EFI_SHELL_FILE_INFO* List = nullptr;
      const ScopeExit Free{[&List] { ShellLibFreeFileList(&List); }};
      if (EFI_ERROR(ShellLibOpenFileList(Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List)) ||
          List == nullptr) {
        Level2Print(Level2Str::FileNotFound, u"mv", Name);
        Result = SHELL_NOT_FOUND;
        continue;
      }
      const SHELL_STATUS Moved = MoveList(*List, Destination.CStr(), Sources, Prompt);
      if (Result == SHELL_SUCCESS) Result = Moved;
    }
    return ShellLibBreakRequested() ? SHELL_ABORTED : Result;
  });
}
