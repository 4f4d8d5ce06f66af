// The shell protocol's file search: patterns to file lists, directory listings, and opening every
// file that a command's argument names.
#include <algorithm>

#include <Guid/FileInfo.h>
#include <Library/DevicePathLib.h>
#include <Library/FileHandleLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>
#include <Support/PoolVector.h>
#include <Support/ScopeExit.h>

#include "ShellProtocol.h"

namespace {

using Text = std::u16string_view;

EFI_FILE_PROTOCOL* AsFile(SHELL_FILE_HANDLE Handle) {
  return static_cast<EFI_FILE_PROTOCOL*>(Handle);
}

void FreeEntry(EFI_SHELL_FILE_INFO* Entry) {
  if (Entry == nullptr) return;
  if (Entry->Handle != nullptr) ShellProto::CloseFile(Entry->Handle);
  for (const void* const Owned :
       {static_cast<const void*>(Entry->FullName), static_cast<const void*>(Entry->FileName),
        static_cast<const void*>(Entry->Info)}) {
    if (Owned != nullptr) ReleasePool(const_cast<void*>(Owned));
  }
  ReleasePool(Entry);
}

// An entry that frees itself unless it is handed on.
class OwnedEntry {
 public:
  OwnedEntry() = default;
  explicit OwnedEntry(EFI_SHELL_FILE_INFO* Entry) : mEntry(Entry) {}
  OwnedEntry(OwnedEntry&& Other) noexcept : mEntry(Other.Release()) {}
  OwnedEntry& operator=(OwnedEntry&& Other) noexcept {
    FreeEntry(std::exchange(mEntry, Other.Release()));
    return *this;
  }
  ~OwnedEntry() { FreeEntry(mEntry); }
  EFI_SHELL_FILE_INFO* operator->() const { return mEntry; }
  explicit operator bool() const { return mEntry != nullptr; }
  EFI_SHELL_FILE_INFO* Release() { return std::exchange(mEntry, nullptr); }

 private:
  EFI_SHELL_FILE_INFO* mEntry = nullptr;
};

EFI_SHELL_FILE_INFO* NewHead() {
  auto* const Head = static_cast<EFI_SHELL_FILE_INFO*>(AllocZeroPool(sizeof(EFI_SHELL_FILE_INFO)));
  if (Head != nullptr) InitListHead(&Head->Link);
  return Head;
}

// The whole list goes, so its entries are not unlinked one by one: each unlinking checks the
// rest of the list, which would make freeing a long list cost the square of its length.
void FreeList(EFI_SHELL_FILE_INFO* Head) {
  if (Head == nullptr) return;
  for (EFI_SHELL_FILE_INFO& Entry : ListRange<&EFI_SHELL_FILE_INFO::Link>{Head->Link}) {
    FreeEntry(&Entry);
  }
  ReleasePool(Head);
}

// Links Node at the tail of the list Head. The library's insert walks the whole list to check it
// first, which would make a directory's listing cost the square of its size; these lists are
// built here, and checked whenever they are walked.
void LinkAtTail(LIST_NODE& Head, LIST_NODE& Node) {
  Node = {.ForwardLink = &Head, .BackLink = Head.BackLink};
  Head.BackLink->ForwardLink = &Node;
  Head.BackLink = &Node;
}

EFI_STATUS Append(EFI_SHELL_FILE_INFO** List, OwnedEntry Entry) {
  if (*List == nullptr) *List = NewHead();
  if (*List == nullptr) return EFI_OUT_OF_RESOURCES;
  LinkAtTail((*List)->Link, Entry.Release()->Link);
  return EFI_SUCCESS;
}

// A new entry: BasePath followed by FileName as its normalised full name, and a copy of Info.
OwnedEntry NewFileInfo(Text BasePath, const CHAR16* FileName, SHELL_FILE_HANDLE Handle,
                       const EFI_FILE_INFO* Info) {
  OwnedEntry Entry{static_cast<EFI_SHELL_FILE_INFO*>(AllocZeroPool(sizeof(EFI_SHELL_FILE_INFO)))};
  if (!Entry) return {};
  PoolString Full;
  PoolString Name = PoolString::CopyOf(FileName);
  if (!Name || EFI_ERROR(Full.Append(BasePath)) || EFI_ERROR(Full.Append(FileName))) return {};
  ShellLibNormalizePath(Full);
  Entry->FullName = Full.Release();
  Entry->FileName = Name.Release();
  if (Info != nullptr && Info->Size != 0) {
    Entry->Info = static_cast<EFI_FILE_INFO*>(AllocCopyPool(Info->Size, Info));
    if (Entry->Info == nullptr) return {};
  }
  Entry->Handle = Handle;
  return Entry;
}

// A copy of Entry; it takes over Entry's handle unless KeepHandle.
OwnedEntry CopyEntry(EFI_SHELL_FILE_INFO& Entry, bool KeepHandle) {
  OwnedEntry Copy = NewFileInfo(u"", Entry.FullName, nullptr, Entry.Info);
  if (!Copy) return {};
  ReleasePool(const_cast<CHAR16*>(Copy->FileName));
  Copy->FileName = PoolString::CopyOf(Entry.FileName).Release();
  if (Copy->FileName == nullptr) return {};
  Copy->Status = Entry.Status;
  Copy->Handle = Entry.Handle;
  if (!KeepHandle) Entry.Handle = nullptr;
  return Copy;
}

// The directory's path within its volume, "\a\b", found by climbing its ".." entries.
EFI_STATUS VolumePathOf(EFI_FILE_PROTOCOL* Directory, PoolString& Path) {
  EFI_FILE_PROTOCOL* Level = Directory;
  auto CloseLevel = ScopeExit([&Level, Directory] {
    if (Level != Directory) Level->Close(Level);
  });
  for (;;) {
    const PoolPtr<EFI_FILE_INFO> Info = FileHandleQueryInfo(Level);
    if (!Info || Info->FileName[0] == u'\0') break;
    RETURN_IF_ERROR(Path.Insert(0, Info->FileName));
    RETURN_IF_ERROR(Path.Insert(0, u"\\"));
    EFI_FILE_PROTOCOL* Parent = nullptr;
    if (EFI_ERROR(Level->Open(Level, &Parent, u"..", EFI_FILE_MODE_READ, 0))) break;
    if (Level != Directory) Level->Close(Level);
    Level = Parent;
  }
  return Path.Append(u'\\');
}

// Whether Name matches Pattern under the collation's wildcard rules.
bool Matches(const CHAR16* Name, const PoolString& Pattern) {
  EFI_UNICODE_COLLATION_PROTOCOL* const Collation = ShellLibCollation();
  return Collation->MetaiMatch(Collation, Name, Pattern.CStr()) != 0;
}

bool IsDotName(const CHAR16* Name) { return Text{Name} == u"." || Text{Name} == u".."; }

// A full name from a directory listing begins with the volume's path; the map's name goes first.
EFI_STATUS QualifyFullName(EFI_SHELL_FILE_INFO& Entry, Text MapName) {
  if (Text{Entry.FullName}.find(u':') != Text::npos) return EFI_SUCCESS;
  PoolString Full;
  if (EFI_ERROR(Full.Append(MapName)) || EFI_ERROR(Full.Append(Entry.FullName))) {
    return EFI_OUT_OF_RESOURCES;
  }
  ReleasePool(const_cast<CHAR16*>(Entry.FullName));
  Entry.FullName = Full.Release();
  return EFI_SUCCESS;
}

// Hands the entries of Listing that Element matches to *List, and frees the others, in one walk:
// each entry is relinked by hand, as unlinking or inserting through the library would check the
// whole list each time.
EFI_STATUS TakeMatches(EFI_SHELL_FILE_INFO& Listing, const PoolString& Element, Text MapName,
                       EFI_SHELL_FILE_INFO** List) {
  if (*List == nullptr) *List = NewHead();
  if (*List == nullptr) return EFI_OUT_OF_RESOURCES;
  LIST_NODE& Rest = Listing.Link;
  for (EFI_SHELL_FILE_INFO& Entry : ListRange<&EFI_SHELL_FILE_INFO::Link>{Rest}) {
    // What is still to be walked stays a sound list behind Listing's head.
    Rest.ForwardLink = Entry.Link.ForwardLink;
    Rest.ForwardLink->BackLink = &Rest;
    if (!Matches(Entry.FileName, Element)) {
      FreeEntry(&Entry);
      continue;
    }
    if (EFI_ERROR(QualifyFullName(Entry, MapName))) {
      FreeEntry(&Entry);
      return EFI_OUT_OF_RESOURCES;
    }
    LinkAtTail((*List)->Link, Entry.Link);
  }
  return EFI_SUCCESS;
}

// Adds to *List every file below Directory that the rest of the pattern matches.
EFI_STATUS FindFilesWorker(Text Pattern, SHELL_FILE_HANDLE Directory, EFI_SHELL_FILE_INFO** List,
                           EFI_SHELL_FILE_INFO* Parent, Text MapName) {
  if (Pattern.starts_with(u'\\')) Pattern.remove_prefix(1);
  const UINTN End = std::min(Pattern.find(u'\\'), Pattern.size());
  const PoolString Element = PoolString::CopyOf(Pattern.substr(0, End));
  const Text Remainder = Pattern.substr(End);
  if (!Element) return EFI_OUT_OF_RESOURCES;

  if (Element.IsEmpty() && Remainder.empty()) {
    // The pattern names the directory itself.
    OwnedEntry Self;
    if (Parent != nullptr) {
      Self = CopyEntry(*Parent, true);
    } else {
      const PoolPtr<EFI_FILE_INFO> Info = FileHandleQueryInfo(AsFile(Directory));
      Self = NewFileInfo(MapName, u"\\", nullptr, Info.Get());
    }
    if (!Self) return EFI_OUT_OF_RESOURCES;
    Self->Handle = nullptr;
    return Append(List, std::move(Self));
  }

  EFI_SHELL_FILE_INFO* Listing = nullptr;
  RETURN_IF_ERROR(ShellProto::FindFilesInDir(Directory, &Listing));
  auto FreeListing = ScopeExit([&Listing] { FreeList(Listing); });
  if (Listing == nullptr) return EFI_SUCCESS;
  if (Remainder.empty()) return TakeMatches(*Listing, Element, MapName, List);
  for (EFI_SHELL_FILE_INFO& Entry : ListRange<&EFI_SHELL_FILE_INFO::Link>{Listing->Link}) {
    if (!Matches(Entry.FileName, Element)) continue;
    RETURN_IF_ERROR(QualifyFullName(Entry, MapName));
    // Only directories are searched further; a file, or a directory that holds no match, is
    // passed over and the search goes on with the next entry.
    const bool IsDirectory = Entry.Info != nullptr && (Entry.Info->Attribute & EFI_FILE_DIRECTORY);
    if (IsDotName(Entry.FileName) || !IsDirectory) continue;
    Entry.Status = ShellProto::OpenFileByName(Entry.FullName, &Entry.Handle, EFI_FILE_MODE_READ);
    if (EFI_ERROR(Entry.Status)) continue;
    const EFI_STATUS Status = FindFilesWorker(Remainder, Entry.Handle, List, &Entry, MapName);
    ShellProto::CloseFile(std::exchange(Entry.Handle, nullptr));
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;
  }
  return EFI_SUCCESS;
}

// Without room for the sort: every entry against every later one.
EFI_STATUS RemoveLaterCopiesPairwise(LIST_NODE* Head) {
  // The next entry is read only after the later copies are gone, which may include it.
  for (LIST_NODE* Current = Head->ForwardLink; Current != Head; Current = Current->ForwardLink) {
    const EFI_SHELL_FILE_INFO& Entry = RecordOf<&EFI_SHELL_FILE_INFO::Link>(Current);
    for (LIST_NODE* Node = Current->ForwardLink; Node != Head;) {
      EFI_SHELL_FILE_INFO& Later = RecordOf<&EFI_SHELL_FILE_INFO::Link>(Node);
      Node = Node->ForwardLink;
      if (ShellLibStriColl(Entry.FullName, Later.FullName) != 0) continue;
      UnlinkNode(&Later.Link);
      FreeEntry(&Later);
    }
  }
  return EFI_SUCCESS;
}

bool IsEmpty(const EFI_SHELL_FILE_INFO* List) {
  return List == nullptr || IsListEmpty(&List->Link);
}

}  // namespace

namespace ShellProto {

EFI_STATUS EFIAPI FindFilesInDir(SHELL_FILE_HANDLE FileDirHandle, EFI_SHELL_FILE_INFO** FileList) {
  if (FileDirHandle == nullptr || FileList == nullptr) return EFI_INVALID_PARAMETER;
  *FileList = nullptr;
  EFI_FILE_PROTOCOL* const Directory = AsFile(FileDirHandle);
  PoolString BasePath;
  RETURN_IF_ERROR(VolumePathOf(Directory, BasePath));
  if (const CHAR16* const Noted = ShellCommandGetFilePathOfHandle(FileDirHandle)) {
    const Text Maps{Noted};
    RETURN_IF_ERROR(BasePath.Insert(0, Maps.substr(0, std::min(Maps.find(u';'), Maps.size()))));
  }
  EFI_FILE_INFO* Entry = nullptr;
  EFI_STATUS Status = FileHandleReadFirstEntry(Directory, &Entry);
  if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;
  RETURN_IF_ERROR(Status);
  EFI_SHELL_FILE_INFO* List = nullptr;
  for (bool NoFile = false; !NoFile && !EFI_ERROR(Status);) {
    OwnedEntry Item = NewFileInfo(BasePath, Entry->FileName, nullptr, Entry);
    Status = Item ? Append(&List, std::move(Item)) : EFI_OUT_OF_RESOURCES;
    if (!EFI_ERROR(Status)) Status = FileHandleReadNextEntry(Directory, Entry, &NoFile);
    if (EFI_ERROR(Status) && !NoFile) ReleasePool(Entry);
  }
  if (EFI_ERROR(Status)) {
    FreeList(List);
    return Status;
  }
  *FileList = List;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FindFiles(const CHAR16* FilePattern, EFI_SHELL_FILE_INFO** FileList) {
  if (FilePattern == nullptr || FileList == nullptr) return EFI_INVALID_PARAMETER;
  PoolString Pattern = PoolString::CopyOf(FilePattern);
  if (!Pattern) return EFI_OUT_OF_RESOURCES;
  ShellLibNormalizePath(Pattern);
  const UINTN Colon = Pattern.View().find(u':');
  if (Colon == Text::npos) return EFI_INVALID_PARAMETER;
  const Text MapName = Pattern.View().substr(0, Colon + 1);
  const PoolDevicePath Path{GetDevicePathFromFilePath(Pattern.CStr())};
  if (!Path) return EFI_INVALID_PARAMETER;
  SHELL_FILE_HANDLE Root = nullptr;
  RETURN_IF_ERROR(OpenRoot(Path.Get(), &Root));
  EFI_SHELL_FILE_INFO* Found = *FileList;
  EFI_STATUS Status =
      FindFilesWorker(Pattern.View().substr(Colon + 1), Root, &Found, nullptr, MapName);
  CloseFile(Root);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    if (Found != *FileList) FreeList(Found);
    return Status;
  }
  if (IsEmpty(Found)) {
    if (Found != *FileList) FreeList(Found);
    return EFI_NOT_FOUND;
  }
  *FileList = Found;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenFileList(CHAR16* Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO** FileList) {
  if (Path == nullptr || FileList == nullptr || *FileList == nullptr) return EFI_INVALID_PARAMETER;
  ShellLibNormalizePath(Path);
  Text Given{Path};
  if (Given.starts_with(u".\\")) Given.remove_prefix(2);
  PoolString Full;
  if (Given.find(u':') == Text::npos) {
    const CHAR16* const Directory = GetCurDir(nullptr);
    if (Directory == nullptr) return EFI_NOT_FOUND;
    const Text Current{Directory};
    if (Given.starts_with(u'\\')) {
      RETURN_IF_ERROR(
          Full.Append(Current.substr(0, std::min(Current.find(u':') + 1, Current.size()))));
      Given.remove_prefix(1);
    } else {
      RETURN_IF_ERROR(Full.Append(Current));
    }
    RETURN_IF_ERROR(Full.Append(u'\\'));
  }
  RETURN_IF_ERROR(Full.Append(Given));
  ShellLibNormalizePath(Full);
  const EFI_SHELL_FILE_INFO* const Before =
      IsListEmpty(&(*FileList)->Link)
          ? nullptr
          : &RecordOf<&EFI_SHELL_FILE_INFO::Link>((*FileList)->Link.BackLink);
  RETURN_IF_ERROR(FindFiles(Full.CStr(), FileList));
  bool Opened = false;
  LIST_NODE* Node = Before != nullptr ? Before->Link.ForwardLink : (*FileList)->Link.ForwardLink;
  for (; Node != &(*FileList)->Link; Node = Node->ForwardLink) {
    EFI_SHELL_FILE_INFO& Entry = RecordOf<&EFI_SHELL_FILE_INFO::Link>(Node);
    if (Entry.Status != EFI_SUCCESS || Entry.Handle != nullptr) continue;
    Entry.Status = OpenFileByName(Entry.FullName, &Entry.Handle, OpenMode);
    Opened = Opened || !EFI_ERROR(Entry.Status);
  }
  return Opened ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI RemoveDupInFileList(EFI_SHELL_FILE_INFO** FileList) {
  if (FileList == nullptr || *FileList == nullptr) return EFI_INVALID_PARAMETER;
  LIST_NODE* const Head = &(*FileList)->Link;
  PoolVector<EFI_SHELL_FILE_INFO*> Entries;
  for (EFI_SHELL_FILE_INFO& Entry : ListRange<&EFI_SHELL_FILE_INFO::Link>{*Head}) {
    if (EFI_ERROR(Entries.Append(&Entry))) return RemoveLaterCopiesPairwise(Head);
  }
  // Sorted by name, and by place among equal names, each run of one name starts with the entry
  // that stays; comparing every entry with every other would cost a large directory dearly.
  PoolVector<UINTN> Order;
  if (EFI_ERROR(Order.Resize(Entries.size()))) return RemoveLaterCopiesPairwise(Head);
  for (UINTN Index = 0; Index < Order.size(); ++Index) Order[Index] = Index;
  const auto NameOf = [&Entries](UINTN Index) { return Entries[Index]->FullName; };
  std::ranges::sort(Order, [&NameOf](UINTN First, UINTN Second) {
    const INTN Compared = ShellLibStriColl(NameOf(First), NameOf(Second));
    return Compared != 0 ? Compared < 0 : First < Second;
  });
  for (UINTN Kept = 0, Index = 1; Index < Order.size(); ++Index) {
    if (ShellLibStriColl(NameOf(Order[Kept]), NameOf(Order[Index])) != 0) {
      Kept = Index;
      continue;
    }
    EFI_SHELL_FILE_INFO* const Copy = Entries[Order[Index]];
    UnlinkNode(&Copy->Link);
    FreeEntry(Copy);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreeFileList(EFI_SHELL_FILE_INFO** FileList) {
  if (FileList == nullptr || *FileList == nullptr) return EFI_INVALID_PARAMETER;
  FreeList(std::exchange(*FileList, nullptr));
  return EFI_SUCCESS;
}

}  // namespace ShellProto
