// The definition of the front page's form, strings and font.
#include <Library/HiiFontBuilder.h>
#include <Library/HiiFormBuilder.h>
#include <Library/HiiStringBuilder.h>

#include "FrontPage.h"

namespace FrontDesk {
namespace {

constexpr HiiText kEnglish[] = {
    {Str::Title, u"Front Page"},
    {Str::Product, u""},
    {Str::Processor, u""},
    {Str::ProcessorSpeed, u""},
    {Str::Memory, u""},
    {Str::Firmware, u""},
    {Str::Continue, u"Continue"},
    {Str::SelectLanguage, u"Select Language"},
    {Str::LanguageHelp,
     u"This is the option one adjusts to change the language for the current system"},
    {Str::MissingString, u"Missing String"},
    {Str::Help, u""},
    {Str::Reset, u"Reset"},
    {Str::Line4Left, u""},
    {Str::Line4Right, u""},
    {Str::Line5Left, u""},
    {Str::Line5Right, u""},
    {Str::TestKeyWarning, u"WARNING: Test key detected."},
    {Str::EmptyLine, u" "},
};

constexpr HiiText kFrench[] = {
    {Str::Continue, u"Continuer"},
    {Str::SelectLanguage, u"Choisir la Langue"},
    {Str::LanguageHelp,
     u"Ceci est l'option qu'on ajuste pour changer la langue pour le système actuel"},
};

// The full packages come first: a language that matches "en" or "fr" by prefix then finds every
// text, not only the name of the language.
constexpr HiiLanguage kLanguages[] = {
    {"en-US", u"English", kEnglish},
    {"fr-FR", u"Français", kFrench, kEnglish},
    {"en", u"Standard English"},
    {"fr", u"Standard Français"},
};

constexpr auto kLeft = BannerAlignment::Left;
constexpr auto kRight = BannerAlignment::Right;

// Seven Hebrew letters, for consoles whose own font lacks them, and an empty glyph.
constexpr EFI_NARROW_GLYPH kGlyphs[] = {
    {u'\u05D0', 0, {0, 0, 0, 0, 0, 0x66, 0x36, 0x3C, 0x18, 0x3C, 0x6C, 0x66, 0}},
    {u'\u05D1', 0, {0, 0, 0, 0, 0, 0x7C, 0x06, 0x06, 0x06, 0x06, 0x06, 0x7F, 0}},
    {u'\u05D2', 0, {0, 0, 0, 0, 0, 0x38, 0x0C, 0x0C, 0x0C, 0x1C, 0x36, 0x66, 0}},
    {u'\u05D3', 0, {0, 0, 0, 0, 0, 0x7F, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0}},
    {u'\u05D4', 0, {0, 0, 0, 0, 0, 0x7E, 0x06, 0x06, 0x66, 0x66, 0x66, 0x66, 0}},
    {u'\u05D5', 0, {0, 0, 0, 0, 0, 0x1C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0}},
    {u'\u05D6', 0, {0, 0, 0, 0, 0, 0x7E, 0x18, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0}},
    {0, 0, {}},
};

}  // namespace

constinit const HiiPackages kStrings = StringPackages<kLanguages>();
constinit const HiiPackages kFont = SimpleFontPackage<kGlyphs>();

constinit const HiiPackages kForms = Ifr::FormPackage([] {
  using namespace Ifr;
  // Its own class, so that it does not list itself.
  return FormSet({kFormSetGuid, Str::Title, Str::Help, kFormSetGuid}, DefaultStores(),
                 Form(kFrontPageForm, Str::Title, Banner(Str::Product, 1, kLeft),
                      Banner(Str::Processor, 2, kLeft), Banner(Str::ProcessorSpeed, 2, kRight),
                      Banner(Str::Firmware, 3, kLeft), Banner(Str::Memory, 3, kRight),
                      Banner(Str::Line4Left, 4, kLeft), Banner(Str::Line4Right, 4, kRight),
                      Banner(Str::Line5Left, 5, kLeft), Banner(Str::Line5Right, 5, kRight),
                      Label(kDynamicLabel), Label(kIfrEndLabel)));
});

}  // namespace FrontDesk
