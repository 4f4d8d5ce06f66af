// The UEFI HII pop-up protocol: a message box that any driver can show.
#pragma once

#include <Base/Status.h>
#include <Uefi/Hii.h>

inline constexpr UINT64 EFI_HII_POPUP_PROTOCOL_REVISION = 1;

enum EFI_HII_POPUP_STYLE : UINT32 {
  EfiHiiPopupStyleInfo,
  EfiHiiPopupStyleWarning,
  EfiHiiPopupStyleError,
};

enum EFI_HII_POPUP_TYPE : UINT32 {
  EfiHiiPopupTypeOk,
  EfiHiiPopupTypeOkCancel,
  EfiHiiPopupTypeYesNo,
  EfiHiiPopupTypeYesNoCancel,
};

enum EFI_HII_POPUP_SELECTION : UINT32 {
  EfiHiiPopupSelectionOk,
  EfiHiiPopupSelectionCancel,
  EfiHiiPopupSelectionYes,
  EfiHiiPopupSelectionNo,
};

struct EFI_HII_POPUP_PROTOCOL {
  static constexpr EFI_GUID kGuid = "4311EDC0-6054-46D4-9E40-893EA952FCCC"_guid;

  UINT64 Revision;

  // Returns when the user has chosen a button. UserSelection is optional.
  // EFI_INVALID_PARAMETER  The style or the type is unknown, or the message does not exist.
  EFI_STATUS(EFIAPI* CreatePopup)(EFI_HII_POPUP_PROTOCOL* This, EFI_HII_POPUP_STYLE PopupStyle,
                                  EFI_HII_POPUP_TYPE PopupType, EFI_HII_HANDLE HiiHandle,
                                  EFI_STRING_ID Message, EFI_HII_POPUP_SELECTION* UserSelection);
};
static_assert(sizeof(EFI_HII_POPUP_PROTOCOL) == 16);
