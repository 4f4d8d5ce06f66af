// File access through the shell protocol.
#include <Library/FileHandleLib.h>
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>

namespace {

EFI_SHELL_PROTOCOL* mShell;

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
  return mShell != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

void ShellLibReleaseProtocols() { mShell = nullptr; }

const CHAR16* ShellLibGetEnv(const CHAR16* Name) {
  return mShell != nullptr ? mShell->GetEnv(Name) : nullptr;
}

EFI_STATUS ShellLibSetEnv(const CHAR16* Name, const CHAR16* Value, bool Volatile) {
  return mShell != nullptr ? mShell->SetEnv(Name, Value, Volatile) : EFI_UNSUPPORTED;
}

const CHAR16* ShellLibGetCurDir(const CHAR16* MapName) {
  return mShell != nullptr ? mShell->GetCurDir(MapName) : nullptr;
}

EFI_STATUS ShellLibOpenFileByName(const CHAR16* Name, SHELL_FILE_HANDLE* Handle, UINT64 OpenMode,
                                  UINT64 Attributes) {
  if (Name == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  *Handle = nullptr;
  if (mShell == nullptr) return EFI_UNSUPPORTED;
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
  if (mShell == nullptr) return EFI_UNSUPPORTED;
  return mShell->CreateFile(Name, EFI_FILE_DIRECTORY, Handle);
}

PoolPtr<EFI_FILE_INFO> ShellLibGetFileInfo(SHELL_FILE_HANDLE Handle) {
  if (mShell == nullptr || Handle == nullptr) return nullptr;
  return PoolPtr<EFI_FILE_INFO>{mShell->GetFileInfo(Handle)};
}

EFI_STATUS ShellLibSetFileInfo(SHELL_FILE_HANDLE Handle, const EFI_FILE_INFO& Info) {
  return mShell != nullptr ? mShell->SetFileInfo(Handle, &Info) : EFI_UNSUPPORTED;
}

EFI_STATUS ShellLibReadFile(SHELL_FILE_HANDLE Handle, UINTN* Size, void* Buffer) {
  return mShell != nullptr ? mShell->ReadFile(Handle, Size, Buffer) : EFI_UNSUPPORTED;
}

EFI_STATUS ShellLibWriteFile(SHELL_FILE_HANDLE Handle, UINTN* Size, const void* Buffer) {
  if (mShell == nullptr) return EFI_UNSUPPORTED;
  return mShell->WriteFile(Handle, Size, const_cast<void*>(Buffer));
}

EFI_STATUS ShellLibCloseFile(SHELL_FILE_HANDLE* Handle) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  if (mShell == nullptr) return EFI_UNSUPPORTED;
  return mShell->CloseFile(std::exchange(*Handle, nullptr));
}

EFI_STATUS ShellLibDeleteFile(SHELL_FILE_HANDLE* Handle) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  if (mShell == nullptr) return EFI_UNSUPPORTED;
  return mShell->DeleteFile(std::exchange(*Handle, nullptr));
}

EFI_STATUS ShellLibGetFilePosition(SHELL_FILE_HANDLE Handle, UINT64* Position) {
  return mShell != nullptr ? mShell->GetFilePosition(Handle, Position) : EFI_UNSUPPORTED;
}

EFI_STATUS ShellLibSetFilePosition(SHELL_FILE_HANDLE Handle, UINT64 Position) {
  return mShell != nullptr ? mShell->SetFilePosition(Handle, Position) : EFI_UNSUPPORTED;
}

EFI_STATUS ShellLibRewindFile(SHELL_FILE_HANDLE Handle) {
  return ShellLibSetFilePosition(Handle, 0);
}

EFI_STATUS ShellLibFlushFile(SHELL_FILE_HANDLE Handle) {
  return mShell != nullptr ? mShell->FlushFile(Handle) : EFI_UNSUPPORTED;
}

EFI_STATUS ShellLibGetFileSize(SHELL_FILE_HANDLE Handle, UINT64* Size) {
  return mShell != nullptr ? mShell->GetFileSize(Handle, Size) : EFI_UNSUPPORTED;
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
  if (EFI_ERROR(Status)) return mShell != nullptr && IsKnownMapRoot(Name) ? EFI_SUCCESS : Status;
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
  if (mShell == nullptr) return EFI_UNSUPPORTED;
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
  if (mShell == nullptr) return EFI_UNSUPPORTED;
  return mShell->FreeFileList(List);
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
