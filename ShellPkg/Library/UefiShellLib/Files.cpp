// File access through the shell protocol.
#include <Library/DevicePathLib.h>
#include <Library/FileHandleLib.h>
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>
#include <Support/List.h>

namespace {

EFI_SHELL_PROTOCOL* mShell;
const SHELL_LIB_OLDER_SHELL* mOlderShell;

EFI_FILE_PROTOCOL* AsFile(SHELL_FILE_HANDLE Handle) {
  return static_cast<EFI_FILE_PROTOCOL*>(Handle);
}

// The older shell names files by device paths: the file system's device, then one file-path node
// for each step from its root.
EFI_STATUS OpenThroughOlderShell(const CHAR16* Name, SHELL_FILE_HANDLE* Handle, UINT64 OpenMode,
                                 UINT64 Attributes) {
  if (mOlderShell == nullptr) return EFI_UNSUPPORTED;
  const PoolDevicePath Path{mOlderShell->NameToDevicePath(Name)};
  if (!Path) return EFI_DEVICE_ERROR;
  const EFI_DEVICE_PATH_PROTOCOL* Remaining = Path.Get();
  EFI_HANDLE Device = nullptr;
  RETURN_IF_ERROR(
      gBS->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid, &Remaining, &Device));
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Volume = nullptr;
  RETURN_IF_ERROR(HandleProtocol(Device, Volume));
  EFI_FILE_PROTOCOL* Current = nullptr;
  RETURN_IF_ERROR(Volume->OpenVolume(Volume, &Current));
  for (const EFI_DEVICE_PATH_PROTOCOL* const Node : DevicePathNodes{Remaining}) {
    const UINTN Length = GetDevicePathNodeLength(Node);
    if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP ||
        Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      Current->Close(Current);
      return EFI_INVALID_PARAMETER;
    }
    // The node's name need not be aligned.
    PoolString Step = PoolString::CopyOf(
        {reinterpret_cast<const CHAR16*>(reinterpret_cast<const UINT8*>(Node) + sizeof *Node),
         (Length - sizeof *Node) / sizeof(CHAR16)});
    if (!Step) {
      Current->Close(Current);
      return EFI_OUT_OF_RESOURCES;
    }
    Step.Remeasure();
    EFI_FILE_PROTOCOL* Next = nullptr;
    const EFI_STATUS Status = Current->Open(Current, &Next, Step.CStr(), OpenMode, Attributes);
    Current->Close(Current);
    RETURN_IF_ERROR(Status);
    Current = Next;
  }
  *Handle = Current;
  return EFI_SUCCESS;
}

// Frees a list that the older shell's expansion made, closing its files.
void FreeEntries(EFI_SHELL_FILE_INFO* Head) {
  for (EFI_SHELL_FILE_INFO& Entry : ListRange<&EFI_SHELL_FILE_INFO::Link>{Head->Link}) {
    UnlinkNode(&Entry.Link);
    if (Entry.Handle != nullptr) AsFile(Entry.Handle)->Close(AsFile(Entry.Handle));
    for (const void* const Owned :
         {static_cast<const void*>(Entry.FullName), static_cast<const void*>(Entry.FileName),
          static_cast<const void*>(Entry.Info)}) {
      if (Owned != nullptr) ReleasePool(const_cast<void*>(Owned));
    }
    ReleasePool(&Entry);
  }
  ReleasePool(Head);
}

constexpr UINT64 kReadOnly = EFI_FILE_MODE_READ;
constexpr UINT64 kCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

// Creates the direct parent of Name when it is missing; a failure shows in the open that follows.
void CreateParent(const CHAR16* Name) {
  PoolString Parent = PoolString::CopyOf(Name);
  if (!Parent) return;
  ShellLibNormalizePath(Parent);
  if (!ShellLibTrimLastPathNode(Parent.Get())) return;
  Parent.Remeasure();
  SHELL_FILE_HANDLE Directory = nullptr;
  if (!EFI_ERROR(ShellLibCreateDirectory(Parent.CStr(), &Directory))) {
    ShellLibCloseFile(&Directory);
  }
}

bool IsNullFileName(const CHAR16* Name) {
  return ShellLibStriColl(Name, u"NUL") == 0 || ShellLibStriColl(Name, u"NULL") == 0;
}

// "FS0:" and "FS0:\" are roots even when they do not open; "FS0:a" is no root.
bool IsKnownMapRoot(const CHAR16* Name) {
  const std::u16string_view Text{Name};
  const UINTN Colon = Text.find(u':');
  if (Colon == std::u16string_view::npos) return false;
  const std::u16string_view Rest = Text.substr(Colon + 1);
  if (!Rest.empty() && Rest != u"\\" && Rest != u"/") return false;
  const PoolString MapName = PoolString::CopyOf(Text.substr(0, Colon + 1));
  return MapName && mShell->GetDevicePathFromMap(MapName.CStr()) != nullptr;
}

// A root that does not open is a directory all the same. Without the shell's maps, that is a name
// whose one backslash ends it.
bool IsUnopenedRoot(const CHAR16* Name) {
  if (mShell != nullptr) return IsKnownMapRoot(Name);
  const std::u16string_view Text{Name};
  const UINTN Backslash = Text.find(u'\\');
  return Backslash != std::u16string_view::npos && Backslash + 1 == Text.size();
}

}  // namespace

EFI_SHELL_PROTOCOL* ShellLibShell() { return mShell; }

EFI_STATUS ShellLibEnsureInitialized() {
  ShellLibReleaseProtocols();
  if (EFI_ERROR(HandleProtocol(gImageHandle, mShell))) mShell = nullptr;
  if (mShell == nullptr) mShell = LocateProtocolOrNull<EFI_SHELL_PROTOCOL>();
  if (ShellLibParameters() == nullptr) {
    EFI_SHELL_PARAMETERS_PROTOCOL* Parameters = nullptr;
    if (!EFI_ERROR(HandleProtocol(gImageHandle, Parameters))) ShellLibSetParameters(Parameters);
  }
  return mShell != nullptr || mOlderShell != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

void ShellLibReleaseProtocols() { mShell = nullptr; }

void ShellLibSetOlderShell(const SHELL_LIB_OLDER_SHELL* Shell) { mOlderShell = Shell; }

const SHELL_LIB_OLDER_SHELL* ShellLibOlderShell() { return mOlderShell; }

const CHAR16* ShellLibGetEnv(const CHAR16* Name) {
  if (mShell != nullptr) return mShell->GetEnv(Name);
  return mOlderShell != nullptr ? mOlderShell->GetEnv(Name) : nullptr;
}

EFI_STATUS ShellLibSetEnv(const CHAR16* Name, const CHAR16* Value, bool Volatile) {
  return mShell != nullptr ? mShell->SetEnv(Name, Value, Volatile) : EFI_UNSUPPORTED;
}

const CHAR16* ShellLibGetCurDir(const CHAR16* MapName) {
  if (mShell != nullptr) return mShell->GetCurDir(MapName);
  return mOlderShell != nullptr ? mOlderShell->GetCurDir(MapName) : nullptr;
}

EFI_STATUS ShellLibOpenFileByName(const CHAR16* Name, SHELL_FILE_HANDLE* Handle, UINT64 OpenMode,
                                  UINT64 Attributes) {
  if (Name == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  *Handle = nullptr;
  if (mShell == nullptr) return OpenThroughOlderShell(Name, Handle, OpenMode, Attributes);
  const bool Creating = (OpenMode & EFI_FILE_MODE_CREATE) != 0;
  if (Creating && (Attributes & EFI_FILE_DIRECTORY) != 0) {
    return ShellLibCreateDirectory(Name, Handle);
  }
  if (Creating) CreateParent(Name);
  RETURN_IF_ERROR(mShell->OpenFileByName(Name, Handle, OpenMode));
  if (!Creating || IsNullFileName(Name)) return EFI_SUCCESS;
  PoolPtr<EFI_FILE_INFO> Info = ShellLibGetFileInfo(*Handle);
  EFI_STATUS Status = EFI_DEVICE_ERROR;
  if (Info) {
    Info->Attribute = Attributes;
    Status = ShellLibSetFileInfo(*Handle, *Info);
  }
  if (EFI_ERROR(Status)) ShellLibCloseFile(Handle);
  return Status;
}

EFI_STATUS ShellLibCreateDirectory(const CHAR16* Name, SHELL_FILE_HANDLE* Handle) {
  if (Name == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  *Handle = nullptr;
  if (mShell == nullptr) {
    constexpr UINT64 kCreateMode = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
    return OpenThroughOlderShell(Name, Handle, kCreateMode, EFI_FILE_DIRECTORY);
  }
  return mShell->CreateFile(Name, EFI_FILE_DIRECTORY, Handle);
}

PoolPtr<EFI_FILE_INFO> ShellLibGetFileInfo(SHELL_FILE_HANDLE Handle) {
  if (Handle == nullptr) return nullptr;
  if (mShell == nullptr) return FileHandleQueryInfo(AsFile(Handle));
  return PoolPtr<EFI_FILE_INFO>{mShell->GetFileInfo(Handle)};
}

EFI_STATUS ShellLibSetFileInfo(SHELL_FILE_HANDLE Handle, const EFI_FILE_INFO& Info) {
  if (mShell != nullptr) return mShell->SetFileInfo(Handle, &Info);
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(Handle)->SetInfo(AsFile(Handle), &EFI_FILE_INFO::kGuid, Info.Size, &Info);
}

EFI_STATUS ShellLibReadFile(SHELL_FILE_HANDLE Handle, UINTN* Size, void* Buffer) {
  if (mShell != nullptr) return mShell->ReadFile(Handle, Size, Buffer);
  return Handle != nullptr ? AsFile(Handle)->Read(AsFile(Handle), Size, Buffer)
                           : EFI_INVALID_PARAMETER;
}

EFI_STATUS ShellLibWriteFile(SHELL_FILE_HANDLE Handle, UINTN* Size, const void* Buffer) {
  if (mShell != nullptr) return mShell->WriteFile(Handle, Size, const_cast<void*>(Buffer));
  return Handle != nullptr ? AsFile(Handle)->Write(AsFile(Handle), Size, Buffer)
                           : EFI_INVALID_PARAMETER;
}

EFI_STATUS ShellLibCloseFile(SHELL_FILE_HANDLE* Handle) {
  if (Handle == nullptr || *Handle == nullptr) return EFI_INVALID_PARAMETER;
  if (mShell != nullptr) return mShell->CloseFile(std::exchange(*Handle, nullptr));
  EFI_FILE_PROTOCOL* const File = AsFile(std::exchange(*Handle, nullptr));
  return File->Close(File);
}

EFI_STATUS ShellLibDeleteFile(SHELL_FILE_HANDLE* Handle) {
  if (Handle == nullptr || *Handle == nullptr) return EFI_INVALID_PARAMETER;
  if (mShell != nullptr) return mShell->DeleteFile(std::exchange(*Handle, nullptr));
  EFI_FILE_PROTOCOL* const File = AsFile(std::exchange(*Handle, nullptr));
  return File->Delete(File);
}

EFI_STATUS ShellLibGetFilePosition(SHELL_FILE_HANDLE Handle, UINT64* Position) {
  if (mShell != nullptr) return mShell->GetFilePosition(Handle, Position);
  if (Handle == nullptr || Position == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(Handle)->GetPosition(AsFile(Handle), Position);
}

EFI_STATUS ShellLibSetFilePosition(SHELL_FILE_HANDLE Handle, UINT64 Position) {
  if (mShell != nullptr) return mShell->SetFilePosition(Handle, Position);
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(Handle)->SetPosition(AsFile(Handle), Position);
}

EFI_STATUS ShellLibRewindFile(SHELL_FILE_HANDLE Handle) {
  return ShellLibSetFilePosition(Handle, 0);
}

EFI_STATUS ShellLibFlushFile(SHELL_FILE_HANDLE Handle) {
  if (mShell != nullptr) return mShell->FlushFile(Handle);
  return Handle != nullptr ? AsFile(Handle)->Flush(AsFile(Handle)) : EFI_INVALID_PARAMETER;
}

EFI_STATUS ShellLibGetFileSize(SHELL_FILE_HANDLE Handle, UINT64* Size) {
  if (mShell != nullptr) return mShell->GetFileSize(Handle, Size);
  return FileHandleQuerySize(AsFile(Handle), Size);
}

EFI_STATUS ShellLibIsFile(const CHAR16* Name) {
  SHELL_FILE_HANDLE Handle = nullptr;
  RETURN_IF_ERROR(ShellLibOpenFileByName(Name, &Handle, kReadOnly, 0));
  const EFI_STATUS Directory = FileHandleIsDirectory(static_cast<EFI_FILE_PROTOCOL*>(Handle));
  ShellLibCloseFile(&Handle);
  return Directory == EFI_SUCCESS ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS ShellLibIsDirectory(const CHAR16* Name) {
  if (Name == nullptr) return EFI_INVALID_PARAMETER;
  SHELL_FILE_HANDLE Handle = nullptr;
  const EFI_STATUS Status = ShellLibOpenFileByName(Name, &Handle, kReadOnly, 0);
  if (EFI_ERROR(Status)) return IsUnopenedRoot(Name) ? EFI_SUCCESS : Status;
  const EFI_STATUS Directory = FileHandleIsDirectory(static_cast<EFI_FILE_PROTOCOL*>(Handle));
  ShellLibCloseFile(&Handle);
  return Directory == EFI_SUCCESS ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS ShellLibPathExists(const CHAR16* Name) {
  EFI_SHELL_FILE_INFO* List = nullptr;
  RETURN_IF_ERROR(ShellLibOpenFileList(Name, kReadOnly, &List));
  ShellLibFreeFileList(&List);
  return EFI_SUCCESS;
}

EFI_STATUS ShellLibDeleteIfExists(const CHAR16* Name) {
  if (EFI_ERROR(ShellLibPathExists(Name))) return EFI_SUCCESS;
  SHELL_FILE_HANDLE Handle = nullptr;
  RETURN_IF_ERROR(ShellLibOpenFileByName(Name, &Handle, kCreate, 0));
  return ShellLibDeleteFile(&Handle);
}

EFI_STATUS ShellLibOpenFileList(const CHAR16* Argument, UINT64 OpenMode,
                                EFI_SHELL_FILE_INFO** List) {
  if (Argument == nullptr || List == nullptr) return EFI_INVALID_PARAMETER;
  if (mShell == nullptr) {
    if (mOlderShell == nullptr) return EFI_UNSUPPORTED;
    return mOlderShell->OpenFileList(Argument, OpenMode, List);
  }
  PoolString Path;
  for (const CHAR16* Walker = Argument; *Walker != u'\0'; ++Walker) {
    if (*Walker != u'"') RETURN_IF_ERROR(Path.Append(*Walker));
  }
  if (!Path) RETURN_IF_ERROR(Path.Assign(u""));
  const bool MadeHead = *List == nullptr;
  if (MadeHead) {
    PoolPtr<EFI_SHELL_FILE_INFO> Head = PoolPtr<EFI_SHELL_FILE_INFO>::Zeroed(sizeof **List);
    if (!Head) return EFI_OUT_OF_RESOURCES;
    InitListHead(&Head->Link);
    *List = Head.Release();
  }
  EFI_STATUS Status = mShell->OpenFileList(Path.Get(), OpenMode, List);
  const EFI_STATUS Dedupe = mShell->RemoveDupInFileList(List);
  if (!EFI_ERROR(Status)) Status = Dedupe;
  if (IsListEmpty(&(*List)->Link)) {
    ReleasePool(std::exchange(*List, nullptr));
    return EFI_NOT_FOUND;
  }
  // A search that failed half-way leaves nothing that the caller did not have.
  if (EFI_ERROR(Status) && MadeHead) mShell->FreeFileList(List);
  return Status;
}

EFI_STATUS ShellLibFreeFileList(EFI_SHELL_FILE_INFO** List) {
  if (List == nullptr) return EFI_INVALID_PARAMETER;
  if (*List == nullptr) return EFI_SUCCESS;
  if (mShell != nullptr) return mShell->FreeFileList(List);
  if (mOlderShell == nullptr) return EFI_UNSUPPORTED;
  FreeEntries(std::exchange(*List, nullptr));
  return EFI_SUCCESS;
}

PoolString ShellLibFindFileInPath(const CHAR16* Name) {
  if (Name == nullptr) return {};
  if (ShellLibIsFile(Name) == EFI_SUCCESS) return PoolString::CopyOf(Name);
  if (const CHAR16* const Directory = ShellLibGetEnv(u"cwd")) {
    PoolString Candidate = Formatted(u"%s\\%s", Directory, Name);
    if (Candidate && ShellLibIsFile(Candidate.CStr()) == EFI_SUCCESS) return Candidate;
  }
  const CHAR16* const Search = ShellLibGetEnv(u"path");
  if (Search == nullptr) return {};
  const std::u16string_view Bare = Name[0] == u'\\' ? Name + 1 : Name;
  std::u16string_view Rest{Search};
  while (!Rest.empty()) {
    const UINTN End = std::min(Rest.find(u';'), Rest.size());
    const std::u16string_view Directory = Rest.substr(0, End);
    Rest.remove_prefix(std::min(End + 1, Rest.size()));
    PoolString Candidate;
    if (EFI_ERROR(Candidate.Append(Directory))) return {};
    if ((Directory.empty() || Directory.back() != u'\\') && EFI_ERROR(Candidate.Append(u'\\'))) {
      return {};
    }
    if (EFI_ERROR(Candidate.Append(Bare))) return {};
    if (ShellLibIsFile(Candidate.CStr()) == EFI_SUCCESS) return Candidate;
  }
  return {};
}

PoolString ShellLibFindFileWithExtensions(const CHAR16* Name) {
  if (Name == nullptr) return {};
  for (const CHAR16* const Extension : {u"", u".NSH", u".EFI"}) {
    const PoolString Candidate = Formatted(u"%s%s", Name, Extension);
    if (!Candidate) return {};
    PoolString Found = ShellLibFindFileInPath(Candidate.CStr());
    if (Found) return Found;
  }
  return {};
}

EFI_STATUS ShellLibWriteToStdOut(std::u16string_view Text) {
  if (Text.empty()) return EFI_SUCCESS;
  const EFI_SHELL_PARAMETERS_PROTOCOL* const Parameters = ShellLibParameters();
  if (mShell == nullptr || Parameters == nullptr || Parameters->StdOut == nullptr) {
    return EFI_UNSUPPORTED;
  }
  UINTN Size = Text.size() * sizeof(CHAR16);
  return mShell->WriteFile(Parameters->StdOut, &Size, const_cast<CHAR16*>(Text.data()));
}
