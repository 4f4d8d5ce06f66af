// The paths of the open shell files.
#include <Library/FileHandleLib.h>
#include <Library/ShellCommandLib.h>
#include <Support/PoolPtr.h>

#include "CommandLibInternal.h"

namespace {

struct OPEN_FILE_NOTE {
  LIST_NODE Link;
  SHELL_FILE_HANDLE File;
  PoolString FullPath;
};

constinit List<&OPEN_FILE_NOTE::Link> mOpenFiles;

OPEN_FILE_NOTE* FindNote(SHELL_FILE_HANDLE File) {
  return mOpenFiles.FindIf([File](const OPEN_FILE_NOTE& Note) { return Note.File == File; });
}

}  // namespace

SHELL_FILE_HANDLE ShellCommandTrackFileHandle(SHELL_FILE_HANDLE File, const CHAR16* Path) {
  if (Path == nullptr) return nullptr;
  PoolPtr<OPEN_FILE_NOTE> Note = MakePool<OPEN_FILE_NOTE>();
  if (!Note || EFI_ERROR(Note->FullPath.Assign(Path))) return nullptr;
  Note->File = File;
  mOpenFiles.PushFront(*Note.Release());
  return File;
}

const CHAR16* ShellCommandGetFilePathOfHandle(SHELL_FILE_HANDLE File) {
  const OPEN_FILE_NOTE* const Note = FindNote(File);
  return Note != nullptr ? Note->FullPath.CStr() : nullptr;
}

bool ShellCommandUntrackFileHandle(SHELL_FILE_HANDLE File) {
  OPEN_FILE_NOTE* const Note = FindNote(File);
  if (Note == nullptr) return false;
  mOpenFiles.Remove(*Note);
  const PoolPtr<OPEN_FILE_NOTE> Freed{Note};
  return true;
}

bool ShellCommandFileAtEnd(SHELL_FILE_HANDLE Handle) {
  auto* const File = static_cast<EFI_FILE_PROTOCOL*>(Handle);
  UINT64 Position = 0;
  if (File == nullptr || EFI_ERROR(File->GetPosition(File, &Position))) return false;
  const PoolPtr<EFI_FILE_INFO> Info = FileHandleQueryInfo(File);
  File->SetPosition(File, Position);
  return Info && Position == Info->FileSize;
}

void ShellCommandFreeOpenFileNotes() {
  for (OPEN_FILE_NOTE& Note : mOpenFiles) {
    mOpenFiles.Remove(Note);
    const PoolPtr<OPEN_FILE_NOTE> Freed{&Note};
  }
}
