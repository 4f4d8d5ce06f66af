// The library's package, and the texts that it fetches once.
#include <Library/DebugLib.h>
#include <Library/DisplayFrameLib.h>
#include <Library/HiiLib.h>
#include <Library/HiiStringBuilder.h>
#include <Library/UefiLib.h>

namespace {

constexpr EFI_GUID kPackageListGuid = "99FDC8FD-849B-4EBA-AD13-FB9699C90A4D"_guid;
constexpr CHAR16 kMissing[] = u"!";

constexpr HiiText kEnglish[] = {
    {DisplayText::SelectEntry, u"<Enter>=Select Entry"},
    {DisplayText::CompleteEntry, u"<Enter>=Complete Entry"},
    {DisplayText::ExitEntry, u"Esc=Exit Entry"},
    {DisplayText::Exit, u"Esc=Exit"},
    {DisplayText::AdjustValue, u"+/- =Adjust Value"},
    {DisplayText::MoveSelectionUp, u"+ =Move Selection Up"},
    {DisplayText::MoveSelectionDown, u"- =Move Selection Down"},
    {DisplayText::MoveHighlight, u"=Move Highlight"},
    {DisplayText::DecimalInput, u"0123456789 are valid inputs"},
    {DisplayText::HexInput, u"0-9 a-f are valid inputs"},
    {DisplayText::ToggleCheckBox, u"<Spacebar>Toggle Checkbox"},
    {DisplayText::ConfigurationChanged, u"Configuration changed"},
    {DisplayText::InputError, u"!!"},
    {DisplayText::Empty, u""},
    {DisplayText::Yes, u"Y"},
    {DisplayText::No, u"N"},
    {DisplayText::SaveChangesQuestion, u"Changes have not saved. Save Changes and exit?"},
    {DisplayText::SaveChangesPrompt,
     u"Press 'Y' to save and exit, 'N' to discard and exit, 'ESC' to cancel."},
};
constexpr HiiText kFrench[] = {
    {DisplayText::SelectEntry, u"<Enter>=Choisir l'Entrée"},
    {DisplayText::CompleteEntry, u"<Enter>=Compléter l'Entrée"},
    {DisplayText::ExitEntry, u"Esc=Sortir l'Entrée"},
    {DisplayText::Exit, u"Esc=Sortir"},
    {DisplayText::AdjustValue, u"+/- =Ajuster la valeur"},
    {DisplayText::MoveSelectionUp, u"+ =Relever le choix"},
    {DisplayText::MoveSelectionDown, u"- =Abaisser le choix"},
    {DisplayText::MoveHighlight, u"=Essentiel de mouvement"},
    {DisplayText::DecimalInput, u"0123456789 sont des données valides"},
    {DisplayText::HexInput, u"0-9 a-f sont des données valides"},
    {DisplayText::ToggleCheckBox, u"<Spacebar>Bascule la Case de pointage"},
    {DisplayText::SaveChangesQuestion, u"Enregistrer les modifications et quitter?"},
    {DisplayText::SaveChangesPrompt,
     u"Pressez 'Y' pour sauvegarder et quitter, 'N' de se défaire et de sortie"},
};
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kEnglish},
                                      {"fr-FR", u"Français", kFrench, kEnglish}};
constinit const HiiPackages kStrings = StringPackages<kLanguages>();

EFI_HII_HANDLE mPackageHandle = nullptr;
PoolString mTexts[DisplayText::Last + 1];

}  // namespace

void ReleaseSpaces();
void AllocateSpaces();

PoolString GetLibraryString(EFI_STRING_ID Id, EFI_HII_HANDLE Handle) {
  PoolString Text = Id != 0 ? HiiFetchString(Handle, Id) : PoolString{};
  if (!Text) Text = PoolString::CopyOf(kMissing);
  ASSERT_NOT_NULL(Text);
  return Text;
}

const CHAR16* DisplayString(EFI_STRING_ID Id) {
  return Id <= DisplayText::Last && mTexts[Id] ? mTexts[Id].CStr() : kMissing;
}

void DisplayLibInit() {
  mPackageHandle = HiiPublishPackages(kPackageListGuid, gImageHandle, {kStrings});
  ASSERT_TEXT(mPackageHandle != nullptr, "mCDLStringPackHandle != ((void *) 0)");
  for (EFI_STRING_ID Id = DisplayText::SelectEntry; Id <= DisplayText::Last; ++Id) {
    mTexts[Id] = GetLibraryString(Id, mPackageHandle);
  }
  AllocateSpaces();
}

void DisplayLibRelease() {
  if (mPackageHandle != nullptr) HiiRemovePackageList(std::exchange(mPackageHandle, nullptr));
  for (PoolString& Text : mTexts) Text.Reset();
  ReleaseSpaces();
}
