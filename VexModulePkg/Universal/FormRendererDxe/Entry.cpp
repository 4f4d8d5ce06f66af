// FormRenderer's entry and unload: the display engine protocol, the HII pop-up protocol and the
// hot keys that it gives the browser.
#include <Library/DebugLib.h>
#include <Library/HiiServicesLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePathUtilities.h>
#include <Protocol/FormBrowserExtension.h>
#include <Protocol/LoadedImage.h>

#include "Renderer.h"

namespace {

constinit FORM_RENDERER_PROTOCOL mEngine = {FormDisplay, ExitDisplay, ConfirmDataChange};
constinit EFI_HII_POPUP_PROTOCOL mPopup = {EFI_HII_POPUP_PROTOCOL_REVISION, CreatePopup};
EFI_HANDLE mHandle = nullptr;

struct HotKeyRegistration {
  UINT16 ScanCode;
  UINT32 Action;
  EFI_STRING_ID Help;
};
// The browser lists them in this order.
constexpr HotKeyRegistration kHotKeys[] = {
    {SCAN_F10, BROWSER_ACTION_SUBMIT, EngineText::Save},
    {SCAN_F9, BROWSER_ACTION_DEFAULT, EngineText::ResetToDefaults},
};

void RegisterHotKeys() {
  auto* Extension = LocateProtocolOrNull<FORM_BROWSER_EXTENSION_PROTOCOL>();
  if (Extension == nullptr) return;
  for (const HotKeyRegistration& HotKey : kHotKeys) {
    const EFI_INPUT_KEY Key{HotKey.ScanCode, 0};
    // The browser keeps a copy of the help.
    const PoolString Help = GetEngineString(HotKey.Help);
    Extension->RegisterHotKey(&Key, HotKey.Action, EFI_HII_DEFAULT_CLASS_STANDARD, Help.CStr());
  }
}

void SetUnload(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL* LoadedImage = nullptr;
  if (!EFI_ERROR(HandleProtocol(ImageHandle, LoadedImage))) {
    LoadedImage->Unload = FormRendererUnload;
  }
}

}  // namespace

EFI_STATUS FormRendererImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  ASSERT_TEXT(LocateProtocolOrNull<EFI_DEVICE_PATH_UTILITIES_PROTOCOL>() != nullptr,
              "gEfiDevicePathUtilitiesProtocol != ((void *) 0)");
  ASSERT_TEXT(gHiiDatabase != nullptr && gHiiString != nullptr && gHiiConfigRouting != nullptr,
              "the HII protocols are there");
  DisplayLibInit();
  SetUnload(ImageHandle);
  PublishEngineStrings();
  ASSERT_SUCCEEDS(gBS->InstallMultipleProtocolInterfaces(&mHandle, &FORM_RENDERER_PROTOCOL::kGuid,
                                                         &mEngine, &EFI_HII_POPUP_PROTOCOL::kGuid,
                                                         &mPopup, nullptr));
  FetchEngineStrings();
  ForgetHighlight();
  ForgetPreviousForm();
  RegisterHotKeys();
  return EFI_SUCCESS;
}

// The protocols go first: a browser that still finds them would call into freed state.
EFI_STATUS EFIAPI FormRendererUnload(EFI_HANDLE /*ImageHandle*/) {
  if (mHandle != nullptr) {
    RETURN_IF_ERROR(
        gBS->UninstallMultipleProtocolInterfaces(mHandle, &FORM_RENDERER_PROTOCOL::kGuid, &mEngine,
                                                 &EFI_HII_POPUP_PROTOCOL::kGuid, &mPopup, nullptr));
    mHandle = nullptr;
  }
  ReleaseEngineStrings();
  ForgetHighlight();
  DisplayLibRelease();
  return EFI_SUCCESS;
}

UEFI_IMAGE_ENTRY(FormRendererImageEntry)
