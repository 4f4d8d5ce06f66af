// The platform setup driver: the preferred resolution of the graphics console, stored in the
// variable "PlatformConfig" and offered on a setup page.
#pragma once

#include <Library/HiiPackages.h>
#include <Protocol/HiiConfigAccess.h>
#include <Support/ByteReader.h>
#include <Support/PoolVector.h>
#include <Uefi/SystemTable.h>

inline constexpr EFI_GUID kPlatformConfigGuid = "7235C51C-0C80-4CAB-87AC-3B084A6304B1"_guid;
inline constexpr EFI_GUID kBoardSetupPackageListGuid = "D9DCC5DF-4007-435E-9098-8970935504B2"_guid;
inline constexpr CHAR16 kPlatformConfigName[] = u"PlatformConfig";
inline constexpr CHAR16 kFormStateName[] = u"MainFormState";

// "PlatformConfig" as this driver writes it. A longer variable comes from a newer driver.
struct PLATFORM_CONFIG {
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
};
static_assert(sizeof(PLATFORM_CONFIG) == 8);

// BoardSetupLoadConfig's flags.
inline constexpr UINT64 kPlatformConfigResolution = 1ULL << 0;
inline constexpr UINT64 kPlatformConfigUnknownFields = 1ULL << 63;

inline constexpr UINTN kResolutionTextLength = 16;

// The page's varstore.
struct RESOLUTION_FORM_STATE {
  CHAR16 CurrentResolutionText[kResolutionTextLength];  // The stored preference, or "Unset".
  UINT32 NextResolutionIndex;                           // Into the mode list.
};
static_assert(sizeof(RESOLUTION_FORM_STATE) == 36);
static_assert(offsetof(RESOLUTION_FORM_STATE, NextResolutionIndex) == 32);

struct RESOLUTION_ENTRY {
  UINT32 Width;
  UINT32 Height;
};

// The page: form, question and label numbers.
inline constexpr EFI_FORM_ID kMainForm = 0x0001;
inline constexpr EFI_VARSTORE_ID kFormStateStore = 1;
inline constexpr EFI_QUESTION_ID kCurrentResolution = 0x0001;
inline constexpr EFI_QUESTION_ID kNextResolution = 0x0002;
inline constexpr EFI_QUESTION_ID kCommit = 0x0003;
inline constexpr EFI_QUESTION_ID kDiscard = 0x0004;
inline constexpr UINT16 kResolutionListLabel = 0x0001;

namespace Str {
enum : EFI_STRING_ID {
  FormSetTitle = 2,
  FormSetHelp,
  MainFormTitle,
  CurrentResolution,
  CurrentResolutionHelp,
  NextResolution,
  NextResolutionHelp,
  Commit,
  Discard,
  Empty,
};
}

extern const HiiPackages kBoardSetupStrings;
extern const HiiPackages kBoardSetupForms;

// The modes of the first graphics output that answered for all of them; empty until then.
extern PoolVector<RESOLUTION_ENTRY> mGopModes;
extern EFI_HII_HANDLE mBoardSetupHiiHandle;

// Reads "PlatformConfig" into Config; Flags get kPlatformConfig*. The failures of GetVariable,
// EFI_NOT_FOUND among them.
EFI_STATUS BoardSetupLoadConfig(PLATFORM_CONFIG& Config, UINT64& Flags);

// The page's view of the stored preference. The failures of BoardSetupLoadConfig but
// EFI_NOT_FOUND.
EFI_STATUS BoardSetupConfigToFormState(RESOLUTION_FORM_STATE& State);

EFI_STATUS EFIAPI BoardSetupExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                          const CHAR16* Request, const CHAR16** Progress,
                                          EFI_STRING* Results);
EFI_STATUS EFIAPI BoardSetupRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                        const CHAR16* Configuration, const CHAR16** Progress);
EFI_STATUS EFIAPI BoardSetupCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                     EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                     UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                     EFI_BROWSER_ACTION_REQUEST* ActionRequest);

// Starts watching for graphics outputs; the first that lists its modes fills the page.
EFI_STATUS BoardSetupWatchGraphics();
// Stops watching, or forgets the modes found.
void BoardSetupForgetGraphics();

EFI_STATUS BoardSetupDxeImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI BoardSetupUnload(EFI_HANDLE ImageHandle);
