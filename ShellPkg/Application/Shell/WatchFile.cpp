// The file that stands between a redirected command and its target and keeps the first failed
// write.
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Support/PoolPtr.h>

#include "FileObjects.h"

namespace {

struct SHELL_WATCH_FILE {
  EFI_FILE_PROTOCOL File;
  EFI_FILE_PROTOCOL* Target;
  EFI_STATUS Failure;
  bool Created;
  bool Abandoned;
};

SHELL_WATCH_FILE& Of(EFI_FILE_PROTOCOL* This) { return *reinterpret_cast<SHELL_WATCH_FILE*>(This); }
EFI_FILE_PROTOCOL& TargetOf(EFI_FILE_PROTOCOL* This) { return *Of(This).Target; }

EFI_STATUS EFIAPI WatchFileWrite(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, const void* Buffer) {
  SHELL_WATCH_FILE& File = Of(This);
  // A full volume may still take a shorter text later, which would leave a hole in the output.
  if (EFI_ERROR(File.Failure)) return File.Failure;
  const EFI_STATUS Status = File.Target->Write(File.Target, BufferSize, Buffer);
  if (EFI_ERROR(Status)) File.Failure = Status;
  return Status;
}

EFI_STATUS EFIAPI WatchFileRead(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer) {
  return TargetOf(This).Read(&TargetOf(This), BufferSize, Buffer);
}

// The shell forgets what it noted of the target's handle, which may be reused once it is gone.
EFI_STATUS Release(EFI_FILE_PROTOCOL* This, bool Delete) {
  const PoolPtr<SHELL_WATCH_FILE> File{&Of(This)};
  // A file that the redirection made for a command that did not run, or that did not take all of
  // the output, goes again: a partial or empty file would pass for the command's result.
  if (Delete || (File->Created && (File->Abandoned || EFI_ERROR(File->Failure)))) {
    ShellCommandUntrackFileHandle(File->Target);
    return File->Target->Delete(File->Target);
  }
  EFI_SHELL_PROTOCOL* const Shell = ShellLibShell();
  return Shell != nullptr ? Shell->CloseFile(File->Target) : File->Target->Close(File->Target);
}

EFI_STATUS EFIAPI WatchFileClose(EFI_FILE_PROTOCOL* This) { return Release(This, false); }
EFI_STATUS EFIAPI WatchFileDelete(EFI_FILE_PROTOCOL* This) { return Release(This, true); }

EFI_STATUS EFIAPI WatchFileOpen(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                                const CHAR16* FileName, UINT64 OpenMode, UINT64 Attributes) {
  return TargetOf(This).Open(&TargetOf(This), NewHandle, FileName, OpenMode, Attributes);
}

EFI_STATUS EFIAPI WatchFileGetPosition(EFI_FILE_PROTOCOL* This, UINT64* Position) {
  return TargetOf(This).GetPosition(&TargetOf(This), Position);
}

EFI_STATUS EFIAPI WatchFileSetPosition(EFI_FILE_PROTOCOL* This, UINT64 Position) {
  return TargetOf(This).SetPosition(&TargetOf(This), Position);
}

EFI_STATUS EFIAPI WatchFileGetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                                   UINTN* BufferSize, void* Buffer) {
  return TargetOf(This).GetInfo(&TargetOf(This), InformationType, BufferSize, Buffer);
}

EFI_STATUS EFIAPI WatchFileSetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                                   UINTN BufferSize, const void* Buffer) {
  return TargetOf(This).SetInfo(&TargetOf(This), InformationType, BufferSize, Buffer);
}

EFI_STATUS EFIAPI WatchFileFlush(EFI_FILE_PROTOCOL* This) {
  return TargetOf(This).Flush(&TargetOf(This));
}

}  // namespace

EFI_FILE_PROTOCOL* WatchFileCreate(EFI_FILE_PROTOCOL* Target, bool Created) {
  if (Target == nullptr) return nullptr;
  PoolPtr<SHELL_WATCH_FILE> File = MakePool<SHELL_WATCH_FILE>();
  if (!File) return nullptr;
  File->File = {.Revision = EFI_FILE_PROTOCOL_REVISION,
                .Open = WatchFileOpen,
                .Close = WatchFileClose,
                .Delete = WatchFileDelete,
                .Read = WatchFileRead,
                .Write = WatchFileWrite,
                .GetPosition = WatchFileGetPosition,
                .SetPosition = WatchFileSetPosition,
                .GetInfo = WatchFileGetInfo,
                .SetInfo = WatchFileSetInfo,
                .Flush = WatchFileFlush};
  File->Target = Target;
  File->Failure = EFI_SUCCESS;
  File->Created = Created;
  File->Abandoned = false;
  return &File.Release()->File;
}

EFI_STATUS WatchFileFailure(const EFI_FILE_PROTOCOL* File) {
  if (File == nullptr || File->Write != WatchFileWrite) return EFI_SUCCESS;
  return reinterpret_cast<const SHELL_WATCH_FILE*>(File)->Failure;
}

void WatchFileAbandon(EFI_FILE_PROTOCOL* File) {
  if (File != nullptr && File->Write == WatchFileWrite) {
    reinterpret_cast<SHELL_WATCH_FILE*>(File)->Abandoned = true;
  }
}
