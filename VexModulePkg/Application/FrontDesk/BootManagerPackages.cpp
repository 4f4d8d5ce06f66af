// The definition of the boot manager's form and strings.
#include <Library/HiiFormBuilder.h>
#include <Library/HiiStringBuilder.h>

#include "BootManager.h"
#include "FrontPage.h"

namespace FrontDesk::BootManager {
namespace {

constexpr HiiText kEnglish[] = {
    {Str::Title, u"Boot Manager"},
    {Str::Help, u"This selection will take you to the Boot Manager"},
    {Str::KeysHelp,
     u"Use the <\u2191> and <\u2193> keys to choose a boot option, the <Enter> key to select a "
     u"boot option, and the <Esc> key to exit the Boot Manager Menu."},
    {Str::Menu, u"Boot Manager Menu"},
    {Str::PressAnyKey, u"Press any key to continue..."},
    {Str::Empty, u""},
};

constexpr HiiText kFrench[] = {
    {Str::Title, u"Boot Manager"},
    {Str::Help, u"This selection will take you to the Boot Manager"},
    {Str::KeysHelp,
     u"<\u2191> pour <\u2193> changer l'option, <ENTRER> choisir une option, <ESC> pour sortir"},
    {Str::Menu, u"le Menu d'Option de Botte"},
    {Str::PressAnyKey, u"Appuie n'importe quelle pour continuer..."},
    {Str::Empty, u""},
};

constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kEnglish},
                                      {"fr-FR", u"Français", kFrench}};

}  // namespace

constinit const HiiPackages kStrings = StringPackages<kLanguages>();

constinit const HiiPackages kForms = Ifr::FormPackage([] {
  using namespace Ifr;
  return FormSet({kFormSetGuid, Str::Title, Str::Help, kFrontPageClassGuid}, DefaultStores(),
                 Form(kBootManagerForm, Str::Title, Subtitle(Str::Empty), Subtitle(Str::Menu),
                      Subtitle(Str::Empty),
                      // Its callback at FORM_OPEN builds the list.
                      SuppressIf(Always(), Action({kFormOpenTrigger, 0, 0, kCallback})),
                      Label(kListStartLabel), Label(kListEndLabel), Subtitle(Str::Empty),
                      Subtitle(Str::KeysHelp)));
});

}  // namespace FrontDesk::BootManager
