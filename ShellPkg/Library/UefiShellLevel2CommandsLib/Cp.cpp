// cp: copies files and, with -r, directory trees.
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Support/List.h>
#include <Support/ScopeExit.h>

#include "Copy.h"
#include "Level2Commands.h"
#include "Level2Strings.h"
#include "SamePlace.h"

namespace {

constexpr SHELL_PARAM_SPEC kCpFlags[] = {{u"-r", SHELL_PARAM_KIND::Flag},
                                         {u"-q", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kCp{u"cp", kCpFlags, &gLevel2Strings, Level2Str::UnknownFlag};

using FileList = ListRange<&EFI_SHELL_FILE_INFO::Link>;

struct CopyRequest {
  bool Silent;
  bool Recursive;
  CopyPrompt Prompt;
};

bool IsDirectoryEntry(const EFI_SHELL_FILE_INFO& Entry) {
  return Entry.Info != nullptr && (Entry.Info->Attribute & EFI_FILE_DIRECTORY) != 0;
}

// Destination made full: from the current map's root for "\x", from the current directory for a
// relative name.
PoolString FullDestination(const CHAR16* Destination) {
  const std::u16string_view Text = Destination;
  if (Text.find(u':') != std::u16string_view::npos) return PoolString::CopyOf(Text);
  const CHAR16* const Current = ShellLibGetCurDir(nullptr);
  if (Current == nullptr) return {};
  PoolString Full;
  if (!Text.empty() && Text.front() == u'\\') {
    Full = PoolString::CopyOf(Level2MapPart(Current));
  } else {
    Full = Formatted(u"%s\\", Current);
  }
  if (!Full || EFI_ERROR(Full.Append(Text))) return {};
  ShellLibNormalizePath(Full);
  return Full;
}

UINTN CountEntries(EFI_SHELL_FILE_INFO& List) {
  UINTN Count = 0;
  for (const EFI_SHELL_FILE_INFO& Entry : FileList{List.Link}) {
    Count += Level2IsDotEntry(Entry.FileName) ? 0 : 1;
  }
  return Count;
}

SHELL_STATUS Validate(EFI_SHELL_FILE_INFO& List, const CopyRequest& Request,
                      const PoolString& Destination, bool DestinationIsDirectory) {
  for (const EFI_SHELL_FILE_INFO& Entry : FileList{List.Link}) {
    if (Level2IsDotEntry(Entry.FileName) || !IsDirectoryEntry(Entry)) continue;
    if (!Request.Recursive) {
      Level2Print(Level2Str::CpNeedsRecursion, u"cp");
      return SHELL_INVALID_PARAMETER;
    }
    if (!DestinationIsDirectory) {
      Level2Print(Level2Str::NotADirectory, u"cp", Destination);
      return SHELL_INVALID_PARAMETER;
    }
  }
  return SHELL_SUCCESS;
}

// Whether every directory above the last element of Path exists; the first that does not open
// gives its status.
EFI_STATUS VerifyPathDirectories(std::u16string_view Path) {
  const UINTN Cut = Path.find_last_of(u'\\');
  if (Cut == std::u16string_view::npos || Cut == 0) return EFI_SUCCESS;
  const std::u16string_view Above = Path.substr(0, Cut);
  RETURN_IF_ERROR(VerifyPathDirectories(Above));
  if (Above.back() == u':') return EFI_SUCCESS;
  const PoolString Name = PoolString::CopyOf(Above);
  if (!Name) return EFI_OUT_OF_RESOURCES;
  SHELL_FILE_HANDLE Handle = nullptr;
  RETURN_IF_ERROR(ShellLibOpenFileByName(Name.CStr(), &Handle, EFI_FILE_MODE_READ, 0));
  ShellLibCloseFile(&Handle);
  return EFI_SUCCESS;
}

SHELL_STATUS CopyEntry(const EFI_SHELL_FILE_INFO& Entry, const PoolString& Target,
                       CopyRequest& Request) {
  if (EFI_ERROR(VerifyPathDirectories(Target))) {
    Level2Print(Level2Str::CpPathMissing, u"cp", Target);
    return SHELL_DEVICE_ERROR;
  }
  // Device and path decide, not the map names: FS0: and HD0b: may be one disk.
  const SamePlace Place = Level2ComparePlaces(Target.CStr(), Entry.FullName);
  if (Place != SamePlace::Apart) {
    Level2Print(Level2Str::CpSame, u"cp");
    return SHELL_INVALID_PARAMETER;
  }
  if (IsDirectoryEntry(Entry) &&
      Level2ComparePlaces(Entry.FullName, Target.CStr()) == SamePlace::Below &&
      ShellLibIsDirectory(Target.CStr()) == EFI_SUCCESS) {
    Level2Print(Level2Str::CpParent, u"cp");
    return SHELL_INVALID_PARAMETER;
  }
  if (!Request.Silent) Level2Print(Level2Str::CpCopying, Entry.FullName, Target);
  return Level2CopyOne(Entry.FullName, Target.CStr(), Request.Prompt, Request.Silent, u"cp");
}

SHELL_STATUS CopyList(EFI_SHELL_FILE_INFO& List, const CHAR16* Given, CopyRequest& Request) {
  PoolString Unquoted;
  if (EFI_ERROR(ShellLibDupStripQuotes(Given, Unquoted))) return SHELL_OUT_OF_RESOURCES;
  const PoolString Destination = FullDestination(Unquoted.CStr());
  if (!Destination) {
    Level2Print(Level2Str::DirectoryNotFound, u"cp", Unquoted);
    return SHELL_INVALID_PARAMETER;
  }
  const bool IsDirectory = ShellLibIsDirectory(Destination.CStr()) == EFI_SUCCESS;
  const UINTN Count = CountEntries(List);
  if (!IsDirectory && Count > 1) {
    Level2Print(Level2Str::NotADirectory, u"cp", Destination);
    return SHELL_INVALID_PARAMETER;
  }
  const SHELL_STATUS Valid = Validate(List, Request, Destination, IsDirectory);
  if (Valid != SHELL_SUCCESS) return Valid;
  for (const EFI_SHELL_FILE_INFO& Entry : FileList{List.Link}) {
    if (ShellLibBreakRequested()) return SHELL_ABORTED;
    if (Level2IsDotEntry(Entry.FileName)) continue;
    const std::u16string_view Text = Destination;
    const bool Separated = !Text.empty() && Text.back() == u'\\';
    const PoolString Target =
        IsDirectory ? Formatted(Separated ? u"%s%s" : u"%s\\%s", Destination, Entry.FileName)
                    : PoolString::CopyOf(Text);
    if (!Target) return SHELL_OUT_OF_RESOURCES;
    const SHELL_STATUS Status = CopyEntry(Entry, Target, Request);
    if (Status != SHELL_SUCCESS) return Status;
  }
  Level2Print(Level2Str::Ok);
  return SHELL_SUCCESS;
}

SHELL_STATUS ResolveDestination(EFI_SHELL_FILE_INFO& Sources, const CHAR16* Given,
                                CopyRequest& Request) {
  EFI_SHELL_FILE_INFO* Matches = nullptr;
  const ScopeExit Free{[&Matches] { ShellLibFreeFileList(&Matches); }};
  if (!EFI_ERROR(ShellLibOpenFileList(Given, EFI_FILE_MODE_READ, &Matches)) && Matches != nullptr) {
    const UINTN Count = CountEntries(*Matches);
    if (Count > 1) {
      Level2Print(Level2Str::Ambiguous, u"cp", Given);
      return SHELL_INVALID_PARAMETER;
    }
    for (const EFI_SHELL_FILE_INFO& Match : FileList{Matches->Link}) {
      if (Level2IsDotEntry(Match.FileName)) continue;
      if (Match.Info != nullptr && (Match.Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
        Level2Print(Level2Str::CpDestinationReadOnly, u"cp");
        return SHELL_ACCESS_DENIED;
      }
      return CopyList(Sources, Match.FullName, Request);
    }
  }
  return CopyList(Sources, Given, Request);
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdCp(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kCp, [](const ShellParamPackage& Params) {
    const UINTN Arguments = Params.PositionalCount() - 1;
    CopyRequest Request{
        ShellLibShell()->BatchIsActive() || Params.HasFlag(u"-q"), Params.HasFlag(u"-r"), {}};
    if (Arguments == 0) {
      Level2Print(Level2Str::TooFew, u"cp");
      return SHELL_INVALID_PARAMETER;
    }
    const CHAR16* const Current = ShellLibGetCurDir(nullptr);
    if (Arguments == 1 && Current == nullptr) {
      Level2Print(Level2Str::NoCurrentDirectory, u"cp");
      return SHELL_INVALID_PARAMETER;
    }
    const UINTN Sources = Arguments == 1 ? 1 : Arguments - 1;
    EFI_SHELL_FILE_INFO* List = nullptr;
    const ScopeExit Free{[&List] { ShellLibFreeFileList(&List); }};
    for (UINTN Index = 1; Index <= Sources; ++Index) {
      if (ShellLibBreakRequested()) return SHELL_ABORTED;
      const CHAR16* const Name = Params.Positional(Index);
      // The sources are only read.
      if (EFI_ERROR(ShellLibOpenFileList(Name, EFI_FILE_MODE_READ, &List)) || List == nullptr ||
          CountEntries(*List) == 0) {
        Level2Print(Level2Str::FileNotFound, u"cp", Name);
        return SHELL_NOT_FOUND;
      }
    }
    const PoolString Destination =
        PoolString::CopyOf(Arguments == 1 ? Current : Params.Positional(Arguments));
    if (!Destination) {
      Level2Print(Level2Str::NoMemory, u"cp");
      return SHELL_OUT_OF_RESOURCES;
    }
    const SHELL_STATUS Status = ResolveDestination(*List, Destination.CStr(), Request);
    return ShellLibBreakRequested() ? SHELL_ABORTED : Status;
  });
}
