// ls: lists a directory, or the entries that match a name, as a listing or in the standard format.
#include <Guid/FileInfo.h>
#include <Library/AllocationLib.h>
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SimpleFileSystem.h>
#include <Support/List.h>
#include <Support/ScopeExit.h>

#include "Level2Commands.h"
#include "Level2Strings.h"
#include "LocalTime.h"

namespace {

constexpr SHELL_PARAM_SPEC kLsFlags[] = {{u"-r", SHELL_PARAM_KIND::Flag},
                                         {u"-a", SHELL_PARAM_KIND::Start},
                                         {u"-sfo", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kLs{u"ls", kLsFlags, &gLevel2Strings, Level2Str::UnknownFlag};

constexpr UINT64 kAllAttributes =
    EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN | EFI_FILE_SYSTEM | EFI_FILE_DIRECTORY | EFI_FILE_ARCHIVE;
constexpr UINTN kAttributeLetters = 5;

struct AttributeLetter {
  CHAR16 Letter;
  UINT64 Bit;
};
constexpr AttributeLetter kLetters[] = {{u'a', EFI_FILE_ARCHIVE},
                                        {u'h', EFI_FILE_HIDDEN},
                                        {u's', EFI_FILE_SYSTEM},
                                        {u'r', EFI_FILE_READ_ONLY},
                                        {u'd', EFI_FILE_DIRECTORY}};

using FileList = ListRange<&EFI_SHELL_FILE_INFO::Link>;

struct ListingRequest {
  bool Recursive = false;
  UINT64 Mask = 0;
  UINTN LetterCount = 0;
  bool Sfo = false;
  // A directory that could not be read has been named, with its status.
  mutable bool DirectoryFailed = false;
};

struct Totals {
  UINT64 Files = 0;
  UINT64 Directories = 0;
  UINT64 Bytes = 0;
};

bool HasBit(const EFI_FILE_INFO& Info, UINT64 Bit) { return (Info.Attribute & Bit) != 0; }

bool IsShown(const ListingRequest& Request, const EFI_FILE_INFO& Info) {
  if (Request.Mask == 0) return !HasBit(Info, EFI_FILE_HIDDEN) && !HasBit(Info, EFI_FILE_SYSTEM);
  // A bare -a (all bits, not five letters) lists everything.
  if (Request.Mask == kAllAttributes && Request.LetterCount != kAttributeLetters) return true;
  return (Info.Attribute & Request.Mask) == Request.Mask;
}

bool EndsWithProgram(const CHAR16* Name) {
  const std::u16string_view Text = Name;
  if (Text.size() < 4) return false;
  const PoolString Tail = PoolString::CopyOf(Text.substr(Text.size() - 4));
  return Tail && (ShellLibStriColl(Tail.CStr(), u".nsh") == 0 ||
                  ShellLibStriColl(Tail.CStr(), u".efi") == 0);
}

void PrintHeader(std::u16string_view Directory) {
  PoolString Path = PoolString::CopyOf(Directory);
  if (!Path) return;
  ShellLibNormalizePath(Path);
  while (!Path.IsEmpty() && Path[Path.Length() - 1] == u'*') Path.Erase(Path.Length() - 1);
  Level2Print(Level2Str::LsHeader, Path);
}

// The volume's line of the standard format, asked of the first listed entry that is open, else
// of the first listed entry opened for the question.
void PrintVolume(const EFI_SHELL_FILE_INFO& FirstListed, const EFI_SHELL_FILE_INFO* FirstOpen) {
  Level2Print(Level2Str::SfoHeader, u"ls");
  SHELL_FILE_HANDLE Opened = nullptr;
  const ScopeExit Close{[&Opened] {
    if (Opened != nullptr) ShellLibCloseFile(&Opened);
  }};
  SHELL_FILE_HANDLE Handle = FirstOpen != nullptr ? FirstOpen->Handle : nullptr;
  if (Handle == nullptr) {
    if (FirstListed.FullName == nullptr ||
        EFI_ERROR(ShellLibOpenFileByName(FirstListed.FullName, &Opened, EFI_FILE_MODE_READ, 0))) {
      return;
    }
    Handle = Opened;
  }
  auto* const File = static_cast<EFI_FILE_PROTOCOL*>(Handle);
  UINTN Size = 0;
  if (File->GetInfo(File, &EFI_FILE_SYSTEM_INFO::kGuid, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return;
  }
  const PoolPtr<EFI_FILE_SYSTEM_INFO> Info{static_cast<EFI_FILE_SYSTEM_INFO*>(AllocZeroPool(Size))};
  // Without the volume's information the line is left out.
  if (!Info || EFI_ERROR(File->GetInfo(File, &EFI_FILE_SYSTEM_INFO::kGuid, &Size, Info.Get()))) {
    return;
  }
  Level2Print(Level2Str::LsVolumeInfo, Info->VolumeLabel, Info->VolumeSize,
              Info->ReadOnly ? u"TRUE" : u"FALSE", Info->FreeSpace, Info->BlockSize);
}

void PrintStandard(const EFI_SHELL_FILE_INFO& Entry) {
  const EFI_FILE_INFO& Info = *Entry.Info;
  const auto Letter = [&Info](UINT64 Bit, const CHAR16* Text) {
    return HasBit(Info, Bit) ? Text : u"";
  };
  const EFI_TIME& C = Info.CreateTime;
  const EFI_TIME& A = Info.LastAccessTime;
  const EFI_TIME& M = Info.ModificationTime;
  Level2Print(Level2Str::LsFileInfo, Entry.FullName, Info.FileSize, Info.PhysicalSize,
              Letter(EFI_FILE_ARCHIVE, u"a"), Letter(EFI_FILE_DIRECTORY, u"d"),
              Letter(EFI_FILE_HIDDEN, u"h"), Letter(EFI_FILE_READ_ONLY, u"r"),
              Letter(EFI_FILE_SYSTEM, u"s"), C.Hour, C.Minute, C.Second, C.Day, C.Month, C.Year,
              A.Hour, A.Minute, A.Second, A.Day, A.Month, A.Year, M.Hour, M.Minute, M.Second, M.Day,
              M.Month, M.Year);
}

void PrintEntry(const EFI_SHELL_FILE_INFO& Entry, Totals& Counted) {
  const EFI_FILE_INFO& Info = *Entry.Info;
  const bool Directory = HasBit(Info, EFI_FILE_DIRECTORY);
  Level2Print(Level2Str::LsEntry, &Info.ModificationTime, Directory ? u"<DIR>" : u"",
              HasBit(Info, EFI_FILE_READ_ONLY) ? u'r' : u' ', Info.FileSize);
  if (Directory) {
    ++Counted.Directories;
    Level2Print(Level2Str::LsDirectory, Entry.FileName);
    return;
  }
  ++Counted.Files;
  Counted.Bytes += Info.FileSize;
  Level2Print(EndsWithProgram(Entry.FileName) ? Level2Str::LsProgram : Level2Str::LsFile,
              Entry.FileName);
}

// Shows times in the zone of the clock; FAT's times have none and stay as they are.
void ConvertTimes(EFI_FILE_INFO& Info) {
  EFI_TIME Now{};
  if (EFI_ERROR(gRT->GetTime(&Now, nullptr)) || Now.TimeZone == EFI_UNSPECIFIED_TIMEZONE) return;
  for (EFI_TIME* const Time : {&Info.CreateTime, &Info.LastAccessTime, &Info.ModificationTime}) {
    if (Time->TimeZone != EFI_UNSPECIFIED_TIMEZONE && Time->Month >= 1 && Time->Month <= 12) {
      LsConvertToLocalZone(*Time, Now.TimeZone);
    }
  }
}

// The entries of the directory Root, a name from the disk that is taken literally.
EFI_STATUS OpenLiteral(const CHAR16* Root, EFI_SHELL_FILE_INFO*& List) {
  SHELL_FILE_HANDLE Directory = nullptr;
  RETURN_IF_ERROR(ShellLibOpenFileByName(Root, &Directory, EFI_FILE_MODE_READ, 0));
  const ScopeExit Close{[&Directory] { ShellLibCloseFile(&Directory); }};
  RETURN_IF_ERROR(ShellLibShell()->FindFilesInDir(Directory, &List));
  return List != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// The entries that a typed pattern matches, unopened: a listing needs only what the directory
// says of them, and each file held open makes opening the next one dearer, so that opening every
// entry of a large directory would cost more than the entries' count.
EFI_STATUS FindMatches(const PoolString& Pattern, EFI_SHELL_FILE_INFO*& List) {
  EFI_SHELL_PROTOCOL* const Shell = ShellLibShell();
  if (Shell == nullptr) return EFI_UNSUPPORTED;
  return Shell->FindFiles(Pattern.CStr(), &List);
}

bool Fits(const EFI_SHELL_FILE_INFO& Entry, const CHAR16* Search) {
  EFI_UNICODE_COLLATION_PROTOCOL* const Collation = ShellLibCollation();
  return Entry.FileName != nullptr && Collation->MetaiMatch(Collation, Entry.FileName, Search);
}

// A directory that is there but cannot be read (a damaged volume, a disk error) is reported. One
// that is empty or gone, or a name that names nothing, is no failure of the disk: the listing
// goes on and says what it says of those.
SHELL_STATUS ReportUnreadable(const ListingRequest& Request, const CHAR16* Directory,
                              EFI_STATUS Status) {
  if (Status != EFI_VOLUME_CORRUPTED && Status != EFI_DEVICE_ERROR) return SHELL_SUCCESS;
  Level2Print(Level2Str::FileError, u"ls", Directory, Status);
  Request.DirectoryFailed = true;
  return static_cast<SHELL_STATUS>(Status & ~kStatusErrorBit);
}

SHELL_STATUS Walk(const ListingRequest& Request, const CHAR16* Root, const CHAR16* Search,
                  bool* FoundAbove, bool Unfiltered, bool Literal);

// The subdirectories' listings. One that cannot be read fails the whole, after the others.
SHELL_STATUS Recurse(const ListingRequest& Request, const CHAR16* Root, const CHAR16* Search,
                     bool& Found) {
  EFI_SHELL_FILE_INFO* List = nullptr;
  const ScopeExit Free{[&List] { ShellLibFreeFileList(&List); }};
  const EFI_STATUS Opened = OpenLiteral(Root, List);
  if (EFI_ERROR(Opened)) return ReportUnreadable(Request, Root, Opened);
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (const EFI_SHELL_FILE_INFO& Entry : FileList{List->Link}) {
    if (ShellLibBreakRequested()) return SHELL_ABORTED;
    if (Entry.Info == nullptr || !HasBit(*Entry.Info, EFI_FILE_DIRECTORY) ||
        Level2IsDotEntry(Entry.FileName)) {
      continue;
    }
    const SHELL_STATUS Status = Walk(Request, Entry.FullName, Search, &Found, false, true);
    if (Status == SHELL_ABORTED) return SHELL_ABORTED;
    if (Status != SHELL_SUCCESS && Request.DirectoryFailed && Result == SHELL_SUCCESS) {
      Result = Status;
    }
  }
  return Result;
}

// What the listing of one directory came to.
enum class Listing { Shown, NothingListed, Aborted };

// Prints the entries of List that the request shows, under the header of their directory, and
// their totals; Top: the first directory of the walk, which begins with the volume's line.
Listing PrintListing(const ListingRequest& Request, EFI_SHELL_FILE_INFO& List,
                     const PoolString& Pattern, const CHAR16* Search, bool Literal, bool Top,
                     bool& Found) {
  const auto Listed = [Literal, Search](const EFI_SHELL_FILE_INFO& Entry) {
    return !Literal || Fits(Entry, Search);
  };
  bool Any = false;
  const EFI_SHELL_FILE_INFO* FirstListed = nullptr;
  const EFI_SHELL_FILE_INFO* First = nullptr;
  for (const EFI_SHELL_FILE_INFO& Entry : FileList{List.Link}) {
    if (!Listed(Entry)) continue;
    Any = true;
    if (FirstListed == nullptr) FirstListed = &Entry;
    if (First == nullptr && Entry.Handle != nullptr) First = &Entry;
  }
  if (!Any) return Listing::NothingListed;
  if (Request.Sfo && Top) PrintVolume(*FirstListed, First);
  Totals Counted;
  bool ShownHere = false;
  for (EFI_SHELL_FILE_INFO& Entry : FileList{List.Link}) {
    if (ShellLibBreakRequested()) return Listing::Aborted;
    if (Entry.Info == nullptr || !Listed(Entry)) continue;
    ConvertTimes(*Entry.Info);
    if (!IsShown(Request, *Entry.Info)) continue;
    if (Request.Sfo) {
      PrintStandard(Entry);
    } else {
      if (!ShownHere) {
        PoolString Directory = PoolString::CopyOf(Pattern);
        if (Directory) ShellLibTrimLastPathNode(Directory.Get());
        Directory.Remeasure();
        PrintHeader(Directory);
      }
      PrintEntry(Entry, Counted);
    }
    ShownHere = true;
    Found = true;
  }
  if (!Request.Sfo && ShownHere) {
    Level2Print(Level2Str::LsTotals, Counted.Files, Counted.Bytes, Counted.Directories);
  }
  return Listing::Shown;
}

SHELL_STATUS Walk(const ListingRequest& Request, const CHAR16* Root, const CHAR16* Search,
                  bool* FoundAbove, bool Unfiltered, bool Literal) {
  const std::u16string_view RootText = Root;
  const bool Separated = !RootText.empty() && (RootText.back() == u'\\' || RootText.back() == u'/');
  PoolString Pattern = Formatted(Separated ? u"%s%s" : u"%s\\%s", Root, Search);
  if (!Pattern) return SHELL_OUT_OF_RESOURCES;
  ShellLibNormalizePath(Pattern);
  EFI_SHELL_FILE_INFO* List = nullptr;
  const ScopeExit Free{[&List] { ShellLibFreeFileList(&List); }};
  // Only typed arguments are patterns: a directory found on the disk is opened by its name.
  const EFI_STATUS Opened = Literal ? OpenLiteral(Root, List) : FindMatches(Pattern, List);
  if (const SHELL_STATUS Unreadable = ReportUnreadable(Request, Root, Opened)) return Unreadable;
  bool Found = FoundAbove != nullptr && *FoundAbove;
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (!EFI_ERROR(Opened) && List != nullptr) {
    const Listing Shown =
        PrintListing(Request, *List, Pattern, Search, Literal, FoundAbove == nullptr, Found);
    if (Shown == Listing::NothingListed) return SHELL_SUCCESS;
    if (Shown == Listing::Aborted) return SHELL_ABORTED;
  }
  if (Request.Recursive) Status = Recurse(Request, Root, Search, Found);
  if (FoundAbove != nullptr) {
    *FoundAbove = Found;
    return Status;
  }
  if (Found || Status == SHELL_ABORTED) return Status;
  if (!Unfiltered) return SHELL_NOT_FOUND;
  if (!Request.Sfo) {
    PrintHeader(Root);
    Level2Print(Level2Str::LsTotals, UINT64{0}, UINT64{0}, UINT64{0});
  }
  return Status;
}

SHELL_STATUS ReadAttributes(const CHAR16* Letters, ListingRequest& Request) {
  for (const CHAR16* Each = Letters; *Each != u'\0'; ++Each) {
    const CHAR16 Lower = *Each >= u'A' && *Each <= u'Z' ? *Each - u'A' + u'a' : *Each;
    const AttributeLetter* Found = nullptr;
    for (const AttributeLetter& Letter : kLetters) {
      if (Letter.Letter == Lower) Found = &Letter;
    }
    if (Found == nullptr) {
      Level2Print(Level2Str::BadAttributeLetters, u"ls", Letters);
      return SHELL_INVALID_PARAMETER;
    }
    Request.Mask |= Found->Bit;
    ++Request.LetterCount;
  }
  if (Request.Mask == 0) Request.Mask = kAllAttributes;
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdLs(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kLs, [](const ShellParamPackage& Params) {
    if (Params.PositionalCount() > 2) {
      Level2Print(Level2Str::TooMany, u"ls");
      return SHELL_INVALID_PARAMETER;
    }
    ListingRequest Request{Params.HasFlag(u"-r"), 0, 0, Params.HasFlag(u"-sfo")};
    if (Params.HasFlag(u"-a")) {
      const CHAR16* const Letters = Params.Value(u"-a");
      const SHELL_STATUS Status = ReadAttributes(Letters != nullptr ? Letters : u"", Request);
      if (Status != SHELL_SUCCESS) return Status;
    }
    const CHAR16* const Argument = Params.Positional(1);
    const CHAR16* const Current = ShellLibGetCurDir(nullptr);
    const bool HasMap = Argument != nullptr &&
                        std::u16string_view{Argument}.find(u':') != std::u16string_view::npos;
    if (Current == nullptr && !HasMap) {
      Level2Print(Level2Str::NoCurrentDirectory, u"ls");
      return SHELL_NOT_FOUND;
    }
    PoolString Root;
    if (Argument == nullptr) {
      Root = Formatted(u"%s\\", Current);
    } else if (HasMap) {
      Root = PoolString::CopyOf(Argument);
    } else if (Argument[0] == u'\\' || Argument[0] == u'/') {
      // From the root of the current map, not below the current directory.
      Root = PoolString::CopyOf(Level2MapPart(Current));
      if (Root) Root.Append(Argument);
    } else {
      Root = Formatted(u"%s\\%s", Current, Argument);
    }
    if (!Root) return SHELL_OUT_OF_RESOURCES;
    PoolString Search = PoolString::CopyOf(u"*");
    bool Unfiltered = true;
    if (Argument != nullptr && EFI_ERROR(ShellLibIsDirectory(Root.CStr()))) {
      const std::u16string_view Text = Root;
      const UINTN Cut = Text.find_last_of(u"\\:");
      Search = PoolString::CopyOf(Text.substr(Cut + 1));
      ShellLibTrimLastPathNode(Root.Get());
      Root.Remeasure();
      Unfiltered = false;
    }
    if (!Search) return SHELL_OUT_OF_RESOURCES;
    EFI_TIME Now{};
    const EFI_STATUS Clock = gRT->GetTime(&Now, nullptr);
    if (EFI_ERROR(Clock)) Level2Print(Level2Str::FunctionFailed, u"ls", u"gRT->GetTime", Clock);
    const SHELL_STATUS Status =
        Walk(Request, Root.CStr(), Search.CStr(), nullptr, Unfiltered, false);
    if (Status == SHELL_NOT_FOUND) {
      Level2Print(Level2Str::LsNotFound, u"ls", Root);
    } else if (Status != SHELL_SUCCESS && Status != SHELL_ABORTED && !Request.DirectoryFailed) {
      Level2Print(Level2Str::InvalidArgument, u"ls", Root);
    }
    return Status;
  });
}
