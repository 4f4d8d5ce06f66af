// The front page: its packages, its questions, and the routines behind them.
#pragma once

#include <Library/HiiConfigLib.h>
#include <Library/HiiPackages.h>
#include <Support/ByteReader.h>
#include <Uefi/Ifr.h>

namespace FrontDesk {

inline constexpr EFI_GUID kFormSetGuid = "9E0C30BC-3F06-4BA6-8288-09179B855DBE"_guid;
inline constexpr EFI_GUID kStringPackageGuid = "136A3048-752A-4BF6-A757-0936119538ED"_guid;
inline constexpr EFI_GUID kFontPackageGuid = "78941450-90AB-4FB1-B75F-589214E24A0C"_guid;
inline constexpr EFI_GUID kVendorGuid = "8E6D99EE-7531-48F8-8745-7F6144468FF2"_guid;
// Form sets of this class are listed on the front page.
inline constexpr EFI_GUID kFrontPageClassGuid = "E58809F8-FBC1-48E2-883A-A30FDC4B441E"_guid;

inline constexpr EFI_FORM_ID kFrontPageForm = 0x1000;
inline constexpr UINT16 kDynamicLabel = 0x1000;

enum : EFI_QUESTION_ID {
  kContinue = 0x1000,
  kReset = 0x1001,
  kLanguage = 0x1002,
  kFirstFormSetLink = 0x2000,
};

namespace Str {
enum : EFI_STRING_ID {
  Title = 2,
  Product,
  Processor,
  ProcessorSpeed,
  Memory,
  Firmware,
  Continue,
  SelectLanguage,
  LanguageHelp,
  MissingString,
  Help,
  Reset,
  Line4Left,
  Line4Right,
  Line5Left,
  Line5Right,
  TestKeyWarning,
  EmptyLine,
};
}  // namespace Str

// The string package, shared by the form set and by the application's own package list.
extern const HiiPackages kStrings;
extern const HiiPackages kForms;
extern const HiiPackages kFont;

// The handle of the application's string package, which supplies "Missing String".
extern EFI_HII_HANDLE gStringPackHandle;

// The published front page; HiiHandle is null when there is no form browser.
extern HiiPage gFrontPage;

// Publishes the front page with its banner and dynamic part. EFI_NOT_FOUND without a browser.
EFI_STATUS SetUpFrontPage();
void TakeDownFrontPage();

// Fills the language question and the list of front-page form sets, between the labels.
void BuildFrontPageForm();

// The banner strings from the SMBIOS tables.
void UpdateBannerStrings();

// String Index (from 1) of an SMBIOS structure with its strings; empty for 0, and "Missing String"
// for one that the structure lacks or leaves empty.
PoolString GetSmbiosString(ByteSpan Structure, UINT8 Index);

// Copies the next code of a ';'-separated list into Code and moves List past it.
void NextLanguageCode(const CHAR8*& List, PoolAsciiString& Code);

// Whether a form set of the list declares Class; the last such form set gives the outputs.
bool FindFormSetByClassGuid(EFI_HII_HANDLE HiiHandle, const EFI_GUID& Class, EFI_STRING_ID& Title,
                            EFI_STRING_ID& Help, EFI_GUID& FormSetGuid);

// The text of the device path on the list's driver handle; null when there is none.
PoolString GetHiiHandleDevicePathText(EFI_HII_HANDLE HiiHandle);

EFI_STATUS EFIAPI FrontPageCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                    EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                    UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                    EFI_BROWSER_ACTION_REQUEST* ActionRequest);

}  // namespace FrontDesk
