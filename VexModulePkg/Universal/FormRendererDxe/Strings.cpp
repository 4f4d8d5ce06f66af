// The engine's texts: a package in English and French, fetched once at start-up.
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/HiiStringBuilder.h>
#include <Library/UefiLib.h>

#include "Renderer.h"

EFI_HII_HANDLE gHiiHandle = nullptr;

namespace {

using namespace EngineText;

constexpr EFI_GUID kPackageListGuid = "E38C1029-E38F-45B9-8F0D-E2E60BC9B262"_guid;

constexpr HiiText kEnglish[] = {
    {Missing, u"!"},
    {BrowserError, u"Browser met some error, return!"},
    {FormNotFound, u"Form not found, return!"},
    {NoSubmit, u"Not allowed to submit, return!"},
    {ResetToDefaults, u"F9=Reset to Defaults"},
    {Save, u"F10=Save"},
    {SaveFailed, u"Failed to Save"},
    {NoSubmitIfFailed, u"NO_SUBMIT_IF check fail."},
    {MoreDown, u"More (D/d)"},
    {MoreUp, u"More (U/u)"},
    {TypePassword, u"Please type in your password"},
    {TypeNewPassword, u"Please type in your new password"},
    {ConfirmNewPassword, u"Please confirm your new password"},
    {PasswordsDiffer, u"Passwords are not the same"},
    {IncorrectPassword, u"Incorrect password"},
    {PressEnter, u"Press ENTER to continue"},
    {TypeData, u"Please type in your data"},
    {Empty, u""},
    {NotEnoughCharacters, u"Please enter enough characters"},
    {ValueMismatch, u"Question value mismatch with Option value!"},
    {FormSuppressed, u"Form is suppressed. Nothing is displayed."},
    {BadDevicePath, u"Convert string to device path fail. Can't goto the destination."},
    {DiscardOrGo, u"Press D(d) to discard changes for this form, Press G(g) to go to this form"},
    {DiscardKey, u"D (d)"},
    {GoKey, u"G (g)"},
    {DiscardOrCheck, u"Press D(d) to discard changes for this form, Press C(c) to check the error"},
    {CheckKey, u"C (c)"},
    {DiscardChanges, u"Discard configuration changes"},
    {LoadDefaults, u"Load default configuration"},
    {AndLoadDefaults, u"load default configuration"},
    {SaveChanges, u"Save configuration changes"},
    {AndSaveChanges, u"save configuration changes"},
    {ResetMachine, u"Reset"},
    {AndResetMachine, u"reset"},
    {ExitFormSet, u"Exit"},
    {AndExitFormSet, u"exit"},
    {ConfirmHotKey, u"Press 'Y' to confirm, 'N'/'ESC' to ignore."},
    {YesKey, u"Y (y)"},
    {NoKey, u"N (n)"},
    {OkKey, u"O (o)"},
    {CancelKey, u"C (c)"},
    {And, u" and "},
    {QuestionMark, u"?"},
    {ReconnectFailed, u"Reconnect the controller failed!"},
    {ReconnectConfirm, u"Reconnect is required, confirm the changes then exit and reconnect"},
    {SaveOrDiscard, u"Press 'Y' to save, 'N' to discard"},
    {ReconnectRequired, u"Reconnect is required, exit and reconnect"},
    {DateTimeFailed, u" Get date/time fail, display ??."},
    {NoInteraction, u"Unsupported! Because no interactieve flag or no ConfigAccess protocol!"},
    {OkButton, u"[ Ok ]"},
    {CancelButton, u"[Cancel]"},
    {YesButton, u"[ Yes ]"},
    {NoButton, u"[ No ]"},
    {ErrorTitle, u"ERROR"},
    {WarningTitle, u"WARNING"},
    {InfoTitle, u"INFO"},
};
constexpr HiiText kFrench[] = {
    {ResetToDefaults, u"F9=Reset à Défauts"},
    {Save, u"F10=Économiser"},
    {SaveFailed, u"Échouer à économiser"},
    {TypePassword, u"S'il vous plaît tape votre mot de passe"},
    {TypeNewPassword, u"S'il vous plaît tape votre nouveau mot de passe"},
    {ConfirmNewPassword, u"S'il vous plaît confirmer votre nouveau mot de passe"},
    {PasswordsDiffer, u"Les mots de passe ne sont pas pareils"},
    {IncorrectPassword, u"Mauvais mot de passe"},
    {PressEnter, u"La presse ENTRE continuer"},
    {TypeData, u"S'il vous plaît tape vos données"},
    {NotEnoughCharacters, u"Veuillez écrire assez de caractères"},
    {ValueMismatch, u"Question valeur décalage avec l'option valeur!"},
    {DateTimeFailed, u" Get data/time fail, display ??."},
};
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kEnglish},
                                      {"fr-FR", u"Français", kFrench, kEnglish}};
constinit const HiiPackages kStrings = StringPackages<kLanguages>();

// These are fetched where they are used, so that a change of language reaches them.
constexpr bool IsFetchedOnUse(EFI_STRING_ID Id) {
  return Id == ResetToDefaults || Id == Save || Id == MoreDown || Id == MoreUp ||
         Id == DateTimeFailed;
}

PoolString mTexts[Last + 1];

}  // namespace

PoolString GetEngineString(EFI_STRING_ID Id) { return GetLibraryString(Id, gHiiHandle); }

const CHAR16* EngineString(EFI_STRING_ID Id) {
  return Id <= Last && mTexts[Id] ? mTexts[Id].CStr() : u"!";
}

void PublishEngineStrings() {
  gHiiHandle = HiiPublishPackages(kPackageListGuid, gImageHandle, {kStrings});
  ASSERT_TEXT(gHiiHandle != nullptr, "gHiiHandle != ((void *) 0)");
}

void FetchEngineStrings() {
  for (EFI_STRING_ID Id = Missing; Id <= Last; ++Id) {
    if (!IsFetchedOnUse(Id)) mTexts[Id] = GetEngineString(Id);
  }
}

void ReleaseEngineStrings() {
  for (PoolString& Text : mTexts) Text.Reset();
  if (gHiiHandle != nullptr) HiiRemovePackageList(std::exchange(gHiiHandle, nullptr));
}
