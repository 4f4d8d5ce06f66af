// The shell protocol's table, its installation, and the strings it keeps until the next prompt.
#include "ShellProtocol.h"

#include <Library/ShellCommandLib.h>
#include <Library/UefiLib.h>
#include <Support/PoolPtr.h>

#include "Shell.h"

namespace {

struct DEFERRED_BUFFER {
  LIST_NODE Link;
  PoolString Buffer;
};
constinit List<&DEFERRED_BUFFER::Link> mDeferred;

// The instances that this shell took the place of, with their handles.
struct REPLACED_SHELL {
  EFI_HANDLE Handle;
  EFI_SHELL_PROTOCOL* Interface;
};
PoolVector<REPLACED_SHELL> mReplaced;
bool mInstalled;

void EFIAPI EnablePageBreak() { gShellProtocolState.PageBreak = true; }
void EFIAPI DisablePageBreak() { gShellProtocolState.PageBreak = false; }
BOOLEAN EFIAPI GetPageBreak() { return gShellProtocolState.PageBreak; }
BOOLEAN EFIAPI BatchIsActive() { return ShellCommandGetActiveScript() != nullptr; }
BOOLEAN EFIAPI IsRootShell() { return gShellProtocolState.RootInstance; }

}  // namespace

SHELL_PROTOCOL_STATE gShellProtocolState;
SHELL_SPECIAL_FILES gShellSpecialFiles;

EFI_SHELL_PROTOCOL gShellProtocol = {
    .Execute = ShellProto::Execute,
    .GetEnv = ShellProto::GetEnv,
    .SetEnv = ShellProto::SetEnv,
    .GetAlias = ShellProto::GetAlias,
    .SetAlias = ShellProto::SetAlias,
    .GetHelpText = ShellProto::GetHelpText,
    .GetDevicePathFromMap = ShellProto::GetDevicePathFromMap,
    .GetMapFromDevicePath = ShellProto::GetMapFromDevicePath,
    .GetDevicePathFromFilePath = ShellProto::GetDevicePathFromFilePath,
    .GetFilePathFromDevicePath = ShellProto::GetFilePathFromDevicePath,
    .SetMap = ShellProto::SetMap,
    .GetCurDir = ShellProto::GetCurDir,
    .SetCurDir = ShellProto::SetCurDir,
    .OpenFileList = ShellProto::OpenFileList,
    .FreeFileList = ShellProto::FreeFileList,
    .RemoveDupInFileList = ShellProto::RemoveDupInFileList,
    .BatchIsActive = BatchIsActive,
    .IsRootShell = IsRootShell,
    .EnablePageBreak = EnablePageBreak,
    .DisablePageBreak = DisablePageBreak,
    .GetPageBreak = GetPageBreak,
    .GetDeviceName = ShellProto::GetDeviceName,
    .GetFileInfo = ShellProto::GetFileInfo,
    .SetFileInfo = ShellProto::SetFileInfo,
    .OpenFileByName = ShellProto::OpenFileByName,
    .CloseFile = ShellProto::CloseFile,
    .CreateFile = ShellProto::CreateFile,
    .ReadFile = ShellProto::ReadFile,
    .WriteFile = ShellProto::WriteFile,
    .DeleteFile = ShellProto::DeleteFile,
    .DeleteFileByName = ShellProto::DeleteFileByName,
    .GetFilePosition = ShellProto::GetFilePosition,
    .SetFilePosition = ShellProto::SetFilePosition,
    .FlushFile = ShellProto::FlushFile,
    .FindFiles = ShellProto::FindFiles,
    .FindFilesInDir = ShellProto::FindFilesInDir,
    .GetFileSize = ShellProto::GetFileSize,
    .OpenRoot = ShellProto::OpenRoot,
    .OpenRootByHandle = ShellProto::OpenRootByHandle,
    .ExecutionBreak = nullptr,
    .MajorVersion = kShellMajorVersion,
    .MinorVersion = kShellMinorVersion,
    .RegisterGuidName = ShellProto::RegisterGuidName,
    .GetGuidName = ShellProto::GetGuidName,
    .GetGuidFromName = ShellProto::GetGuidFromName,
    .GetEnvEx = ShellProto::GetEnvEx,
};

const CHAR16* ShellProtoDeferFree(PoolString Buffer) {
  if (!Buffer) return nullptr;
  PoolPtr<DEFERRED_BUFFER> Node = MakePool<DEFERRED_BUFFER>();
  if (!Node) return nullptr;
  Node->Buffer = std::move(Buffer);
  const CHAR16* const Text = Node->Buffer.CStr();
  mDeferred.PushBack(*Node.Release());
  return Text;
}

void ShellProtoFreeDeferred() {
  for (DEFERRED_BUFFER& Node : mDeferred) {
    mDeferred.Remove(Node);
    const PoolPtr<DEFERRED_BUFFER> Freed{&Node};
  }
}

UINTN ShellProtoDeferredMark() { return mDeferred.Count(); }

void ShellProtoFreeDeferredSince(UINTN Mark) {
  for (UINTN Kept = mDeferred.Count(); Kept > Mark; --Kept) {
    DEFERRED_BUFFER& Newest = *mDeferred.Last();
    mDeferred.Remove(Newest);
    const PoolPtr<DEFERRED_BUFFER> Freed{&Newest};
  }
}

EFI_STATUS ShellProtoInstall(EFI_HANDLE Image) {
  gShellProtocolState.Image = Image;
  const PoolVector<EFI_HANDLE> Handles = [] {
    EFI_HANDLE* Buffer = nullptr;
    UINTN Count = 0;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EFI_SHELL_PROTOCOL::kGuid, nullptr, &Count,
                                          &Buffer))) {
      return PoolVector<EFI_HANDLE>{};
    }
    return PoolVector<EFI_HANDLE>::Adopt(Buffer, Count);
  }();
  if (Handles.empty()) {
    EFI_HANDLE Handle = Image;
    RETURN_IF_ERROR(InstallProtocol(Handle, gShellProtocol));
    mInstalled = true;
    return EFI_SUCCESS;
  }
  // A nested shell serves every caller of the shell protocol until it ends.
  for (const EFI_HANDLE Handle : Handles) {
    EFI_SHELL_PROTOCOL* Old = nullptr;
    if (EFI_ERROR(HandleProtocol(Handle, Old))) continue;
    if (EFI_ERROR(mReplaced.Reserve(mReplaced.size() + 1))) {
      ShellProtoUninstall();
      return EFI_OUT_OF_RESOURCES;
    }
    if (!EFI_ERROR(gBS->ReinstallProtocolInterface(Handle, &EFI_SHELL_PROTOCOL::kGuid, Old,
                                                   &gShellProtocol))) {
      mReplaced.Append({Handle, Old});
    }
  }
  mInstalled = true;
  return EFI_SUCCESS;
}

void ShellProtoUninstall() {
  if (!mInstalled) return;
  mInstalled = false;
  if (mReplaced.empty()) {
    gBS->UninstallProtocolInterface(gShellProtocolState.Image, &EFI_SHELL_PROTOCOL::kGuid,
                                    &gShellProtocol);
    return;
  }
  for (const REPLACED_SHELL& Replaced : mReplaced) {
    gBS->ReinstallProtocolInterface(Replaced.Handle, &EFI_SHELL_PROTOCOL::kGuid, &gShellProtocol,
                                    Replaced.Interface);
  }
  mReplaced.Clear();
}
