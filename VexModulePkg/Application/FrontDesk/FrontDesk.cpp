// FrontDesk: the application that the boot manager starts to show the set-up and boot menus. One
// pass: set up the pages, show the front page once, take everything down again.
#include "FrontDesk.h"

#include <Library/BootMaintenanceManagerUiLib.h>
#include <Library/BootManagerLib.h>
#include <Library/ConsoleModeLib.h>
#include <Library/DebugLib.h>
#include <Library/DeviceManagerUiLib.h>
#include <Library/HiiLib.h>
#include <Library/ImageEntry.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/UefiLib.h>
#include <Pi/StatusCode.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/SimpleTextInput.h>
#include <Protocol/SimpleTextOutput.h>

#include "BootManager.h"
#include "FrontPage.h"

namespace FrontDesk {
namespace {

constexpr EFI_STATUS_CODE_VALUE kUserSetup = EFI_SOFTWARE_DXE_BS_DRIVER | 0x07;
constexpr EFI_STATUS_CODE_VALUE kInputWait = EFI_SOFTWARE_DXE_BS_DRIVER | 0x06;
constexpr UINTN kPopUpAttribute = EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE;

SAVED_CONSOLE_MODES mFrontPageModes{};
EFI_HII_HANDLE mFontHandle = nullptr;

void ReportProgress(EFI_STATUS_CODE_VALUE Value) {
  ReportStatusCodeViaProtocol(EFI_PROGRESS_CODE, Value, nullptr, nullptr);
}

void PublishApplicationPackages() {
  mFontHandle = HiiPublishPackages(kFontPackageGuid, gImageHandle, {kFont});
  ASSERT_NOT_NULL(mFontHandle);
  gStringPackHandle = HiiPublishPackages(kStringPackageGuid, gImageHandle, {kStrings});
  ASSERT_NOT_NULL(gStringPackHandle);
}

void RemoveApplicationPackages() {
  HiiRemovePackageList(std::exchange(gStringPackHandle, nullptr));
  HiiRemovePackageList(std::exchange(mFontHandle, nullptr));
}

// Returns whether the browser asked for a reset.
bool ShowFrontPage() {
  ReportProgress(kInputWait);
  auto* const Browser = LocateProtocolOrNull<EFI_FORM_BROWSER2_PROTOCOL>();
  if (Browser == nullptr || gFrontPage.HiiHandle == nullptr) return false;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  Browser->SendForm(Browser, &gFrontPage.HiiHandle, 1, &kFormSetGuid, 0, nullptr, &Request);
  return Request == EFI_BROWSER_ACTION_REQUEST_RESET;
}

}  // namespace

EFI_STATUS FrontPageSetConsoleMode(bool SetupMode) {
  return SetConsoleMode(mFrontPageModes, SetupMode);
}

void ShowResetReminder() {
  EFI_INPUT_KEY Key{};
  do {
    ShowPopUpLines(kPopUpAttribute, &Key,
                   {u"Configuration changed. Reset to apply it Now.", u"Press ENTER to reset"});
  } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}

EFI_STATUS RunFrontDesk() {
  SetUpDeviceManager();
  BootManager::SetUpBootManager();
  BootMaintenanceLibInit({ShowResetReminder});
  ApplyBuildChoices();
  CaptureConsoleModes(mFrontPageModes);
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  if (gST->ConOut != nullptr) gST->ConOut->ClearScreen(gST->ConOut);
  PublishApplicationPackages();
  FrontPageSetConsoleMode(true);

  ReportProgress(kUserSetup);
  BmConnectEverything();
  BmRefreshAutoBootOptions();
  SetUpFrontPage();
  const bool ResetRequired = ShowFrontPage();
  TakeDownFrontPage();
  // The reminder does not return.
  if (ResetRequired) ShowResetReminder();

  FrontPageSetConsoleMode(false);
  RemoveApplicationPackages();
  WithdrawBuildChoices();
  BootMaintenanceLibExit();
  BootManager::TakeDownBootManager();
  TakeDownDeviceManager();
  return EFI_SUCCESS;
}

}  // namespace FrontDesk

namespace {

EFI_STATUS FrontDeskImageEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return FrontDesk::RunFrontDesk(); }

}  // namespace

UEFI_APPLICATION_ENTRY(FrontDeskImageEntry)
