// load: loads driver images and connects them.
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>
#include <Protocol/LoadedImage.h>
#include <Support/List.h>
#include <Support/PoolPtr.h>
#include <Support/ScopeExit.h>

#include "Level2Commands.h"
#include "Level2Strings.h"

namespace {

constexpr SHELL_PARAM_SPEC kLoadFlags[] = {{u"-nc", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kLoad{u"load", kLoadFlags, &gLevel2Strings, Level2Str::UnknownFlag};

using FileList = ListRange<&EFI_SHELL_FILE_INFO::Link>;

bool IsDriver(const EFI_LOADED_IMAGE_PROTOCOL& Loaded) {
  return Loaded.ImageCodeType == EfiBootServicesCode ||
         Loaded.ImageCodeType == EfiRuntimeServicesCode;
}

void ConnectEverything() {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) return;
  const PoolPtr<EFI_HANDLE> Free{Handles};
  for (UINTN Index = 0; Index < Count; ++Index) {
    gBS->ConnectController(Handles[Index], nullptr, nullptr, true);
  }
}

EFI_STATUS LoadOne(const CHAR16* Name, bool Connect) {
  const PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path{ShellLibShell()->GetDevicePathFromFilePath(Name)};
  if (!Path) return EFI_INVALID_PARAMETER;
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = gBS->LoadImage(false, gImageHandle, Path.Get(), nullptr, 0, &Image);
  if (EFI_ERROR(Status)) {
    Level2Print(Level2Str::LoadNotImage, Name);
    if (Status == EFI_SECURITY_VIOLATION && Image != nullptr) gBS->UnloadImage(Image);
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  if (EFI_ERROR(HandleProtocol(Image, Loaded)) || !IsDriver(*Loaded)) {
    Level2Print(Level2Str::LoadNotDriver, Name);
    // Exit on an image that never started unloads it.
    gBS->Exit(Image, EFI_INVALID_PARAMETER, 0, nullptr);
    return EFI_INVALID_PARAMETER;
  }
  Status = gBS->StartImage(Image, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    Level2Print(Level2Str::LoadStartFailed, Name, Status);
    return Status;
  }
  Level2Print(Level2Str::LoadDone, Name, Loaded->ImageBase, Status);
  if (Connect) ConnectEverything();
  return EFI_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdLoad(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kLoad, [](const ShellParamPackage& Params) {
    if (Params.PositionalCount() <= 1) {
      Level2Print(Level2Str::TooFew, u"load");
      return SHELL_INVALID_PARAMETER;
    }
    SHELL_STATUS Result = SHELL_SUCCESS;
    EFI_STATUS LoadStatus = EFI_SUCCESS;
    for (UINTN Index = 1; Index < Params.PositionalCount(); ++Index) {
      const CHAR16* const Name = Params.Positional(Index);
      EFI_SHELL_FILE_INFO* List = nullptr;
      const ScopeExit Free{[&List] { ShellLibFreeFileList(&List); }};
      if (EFI_ERROR(ShellLibOpenFileList(Name, EFI_FILE_MODE_READ, &List)) || List == nullptr) {
        Level2Print(Level2Str::FileNotFound, u"load", Name);
        Result = SHELL_NOT_FOUND;
        continue;
      }
      for (const EFI_SHELL_FILE_INFO& Entry : FileList{List->Link}) {
        const EFI_STATUS Status = LoadOne(Entry.FullName, !Params.HasFlag(u"-nc"));
        if (!EFI_ERROR(LoadStatus)) LoadStatus = Status;
      }
    }
    if (Result == SHELL_SUCCESS && EFI_ERROR(LoadStatus)) Result = SHELL_DEVICE_ERROR;
    return Result;
  });
}
