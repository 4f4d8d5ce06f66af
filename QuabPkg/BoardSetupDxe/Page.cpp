// The setup page. The resolution list is inserted after its label once the modes are known.
#include <Library/HiiFormBuilder.h>
#include <Library/HiiStringBuilder.h>

#include "BoardSetup.h"

namespace {

constexpr HiiText kEnglish[] = {
    {Str::FormSetTitle, u"QUAB Platform Configuration"},
    {Str::FormSetHelp, u"Change various QUAB platform settings."},
    {Str::MainFormTitle, u"QUAB Settings"},
    {Str::CurrentResolution, u"Preferred Resolution at Next Boot"},
    {Str::CurrentResolutionHelp,
     u"The preferred resolution of the Graphics Console at next boot. It might be unset, or even "
     u"invalid (hence ignored) wrt. the video RAM size."},
    {Str::NextResolution, u"Change Preferred Resolution for Next Boot"},
    {Str::NextResolutionHelp,
     u"You can specify a new preference for the Graphics Console here. The list is filtered "
     u"against the video RAM size."},
    {Str::Commit, u"Commit Changes and Exit"},
    {Str::Discard, u"Discard Changes and Exit"},
    {Str::Empty, u""},
};
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kEnglish}};

}  // namespace

constinit const HiiPackages kBoardSetupStrings = StringPackages<kLanguages>();

// The page names no class of its own, so it is listed with the platform's setup pages.
constinit const HiiPackages kBoardSetupForms = Ifr::FormPackage([] {
  using namespace Ifr;
  constexpr Field kCurrentText{kFormStateStore,
                               offsetof(RESOLUTION_FORM_STATE, CurrentResolutionText)};
  return FormSet(
      {kPlatformConfigGuid, Str::FormSetTitle, Str::FormSetHelp, kHiiPlatformSetupFormSetGuid},
      DefaultStores(),
      VarStore<RESOLUTION_FORM_STATE>(kFormStateStore, kPlatformConfigGuid, kFormStateName),
      Form(kMainForm, Str::MainFormTitle,
           String({kCurrentResolution, Str::CurrentResolution, Str::CurrentResolutionHelp,
                   kReadOnly, kCurrentText},
                  0, kResolutionTextLength),
           Label(kResolutionListLabel), Action({kCommit, Str::Commit, Str::Empty, kCallback}),
           Action({kDiscard, Str::Discard, Str::Empty, kCallback})));
});
