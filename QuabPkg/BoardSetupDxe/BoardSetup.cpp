// The driver's entry and unload: the stored resolution goes into the settings, and the page is
// published.
#include "BoardSetup.h"

#include <Library/DebugLib.h>
#include <Library/HiiConfigLib.h>
#include <Library/ImageEntry.h>
#include <Library/PcdLib.h>
#include <Library/UefiLib.h>
#include <Protocol/LoadedImage.h>
#include <Settings.h>

// Null whenever the page is not published.
EFI_HII_HANDLE mBoardSetupHiiHandle = nullptr;

namespace {

constinit EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {
    BoardSetupExtractConfig, BoardSetupRouteConfig, BoardSetupCallback};
HiiPage mPage;

// Hands a stored preference to the graphics console of this boot.
void ExecutePlatformConfig() {
  PLATFORM_CONFIG Config;
  UINT64 Flags;
  const EFI_STATUS Status = BoardSetupLoadConfig(Config, Flags);
  if (EFI_ERROR(Status)) {
    // A missing variable is the normal state until a resolution is first saved, so it is not
    // logged as an error.
    WriteDebugMessage(Status == EFI_NOT_FOUND ? DEBUG_VERBOSE : DEBUG_ERROR,
                      "%a: failed to load platform config: %r\n", "ExecutePlatformConfig", Status);
    return;
  }
  // A variable that is too short sets no flag, and the console keeps its default resolution.
  if ((Flags & kPlatformConfigResolution) == 0) return;
  PcdSetOrAssert(PcdVideoHorizontalResolution, Config.HorizontalResolution);
  PcdSetOrAssert(PcdVideoVerticalResolution, Config.VerticalResolution);
}

}  // namespace

EFI_STATUS BoardSetupDxeImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* /*SystemTable*/) {
  EFI_LOADED_IMAGE_PROTOCOL* LoadedImage = nullptr;
  // A failure here is tolerated: the driver still works but cannot be unloaded.
  if (!EFI_ERROR(gBS->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL::kGuid,
                                     reinterpret_cast<void**>(&LoadedImage)))) {
    LoadedImage->Unload = BoardSetupUnload;
  }
  ExecutePlatformConfig();

  mPage.DriverHandle = ImageHandle;
  // On failure nothing has been published or watched yet, so there is nothing to undo.
  RETURN_IF_ERROR(mPage.Publish(kBoardSetupPackageListGuid, mConfigAccess,
                                kBoardSetupPackageListGuid,
                                {kBoardSetupStrings, kBoardSetupForms}));
  mBoardSetupHiiHandle = mPage.HiiHandle;
  const EFI_STATUS Status = BoardSetupWatchGraphics();
  // An image whose entry fails is unloaded, so the page must not stay behind with pointers to its
  // callbacks.
  if (EFI_ERROR(Status)) {
    mPage.Withdraw();
    mBoardSetupHiiHandle = nullptr;
  }
  return Status;
}

// Undoes the entry in reverse: graphics outputs are let go first, so that none can try to fill the
// page while it is being withdrawn.
EFI_STATUS EFIAPI BoardSetupUnload(EFI_HANDLE /*ImageHandle*/) {
  BoardSetupForgetGraphics();
  mBoardSetupHiiHandle = nullptr;
  return mPage.Withdraw();
}

UEFI_IMAGE_ENTRY(BoardSetupDxeImageEntry)
