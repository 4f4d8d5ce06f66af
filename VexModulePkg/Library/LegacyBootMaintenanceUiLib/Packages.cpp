// The definition of the legacy boot maintenance form set and its strings.
#include <Library/HiiFormBuilder.h>
#include <Library/HiiStringBuilder.h>

#include "LegacyBootMaintenance.h"

namespace LegacyBootMaintenance {
namespace {

constexpr HiiText kTexts[] = {
    {Str::Title, u"Legacy Boot Options Menu"},
    {Str::Help, u"Manager legacy boot options in this driver."},
    {Str::FloppyLink, u"Set Legacy Floppy Driver Order"},
    {Str::FloppyLinkHelp, u"Set Legacy Floppy Driver Order."},
    {Str::HardDiskLink, u"Set Legacy HARDDISK Driver Order"},
    {Str::HardDiskLinkHelp, u"Set Legacy HARDDISK Driver Order."},
    {Str::CdromLink, u"Set Legacy CDROM Driver Order"},
    {Str::CdromLinkHelp, u"Set Legacy CDROM Driver Order."},
    {Str::NetLink, u"Set Legacy NET Driver Order"},
    {Str::NetLinkHelp, u"Set Legacy NET Driver Order."},
    {Str::BevLink, u"Set Legacy BEV Driver Order"},
    {Str::BevLinkHelp, u"Set Legacy BEV Driver Order."},
    {Str::OrderTitle, u"Change Driver Boot Order."},
    {Str::Disabled, u"Disabled"},
};

constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kTexts},
                                      {"fr-FR", u"Français", kTexts}};

}  // namespace

constinit const HiiPackages kStrings = StringPackages<kLanguages>();

constinit const HiiPackages kForms = Ifr::FormPackage([] {
  using namespace Ifr;
  // The order page is built when one of these is followed.
  const auto Link = [](EFI_QUESTION_ID Id, EFI_STRING_ID Prompt) {
    return Goto(kOrderForm, {Id, Prompt, static_cast<EFI_STRING_ID>(Prompt + 1), kCallback});
  };
  return FormSet({kFormSetGuid, Str::Title, Str::Help, kBootMaintenanceClassGuid}, DefaultStores(),
                 VarStore<LEGACY_BOOT_ORDER_BLOCK>(kVarStoreId, kFormSetGuid, kVarStoreName),
                 Form(kMainForm, Str::Title, Link(kFloppyLink, Str::FloppyLink),
                      Link(kHardDiskLink, Str::HardDiskLink), Link(kCdromLink, Str::CdromLink),
                      Link(kNetLink, Str::NetLink), Link(kBevLink, Str::BevLink)),
                 Form(kOrderForm, Str::OrderTitle, Label(kOrderStartLabel), Label(kOrderEndLabel)));
});

}  // namespace LegacyBootMaintenance
