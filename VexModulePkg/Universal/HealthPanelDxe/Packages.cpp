// The two pages, each in a forms package of its own, and their strings.
#include <Library/HiiFormBuilder.h>
#include <Library/HiiStringBuilder.h>

#include "HealthPanel.h"

namespace {

constexpr HiiText kTexts[] = {
    {Str::Title, u"Driver Health Manager"},
    {Str::Help, u"List all the Driver Health instances to manage"},
    {Str::Empty, u""},
    {Str::RepairRequired, u"Repair Required."},
    {Str::ConfigurationRequired, u"Configuration Required."},
    {Str::Failed, u"Failed."},
    {Str::ReconnectRequired, u"Reconnect Required."},
    {Str::RebootRequired, u"Reboot Required."},
    {Str::Healthy, u"Healthy."},
};
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kTexts},
                                      {"fr-FR", u"Français", kTexts}};

// The hidden action makes the browser call the driver as the form opens and closes.
constexpr auto HealthForm(EFI_QUESTION_ID Question) {
  using namespace Ifr;
  return Form(kHealthForm, Str::Title, Label(kStartLabel), Label(kEndLabel),
              SuppressIf(Always(), Action({Question, Str::Empty, Str::Empty, kCallback})));
}

}  // namespace

constinit const HiiPackages kHealthPanelStrings = StringPackages<kLanguages>();

constinit const HiiPackages kHealthPanelAllForms = Ifr::FormPackage([] {
  return Ifr::FormSet(
      {kHealthPanelFormSetGuid, Str::Title, Str::Help, kHiiPlatformSetupFormSetGuid},
      HealthForm(kAllQuestion));
});

constinit const HiiPackages kHealthPanelConfigureForms = Ifr::FormPackage([] {
  return Ifr::FormSet(
      {kHealthPanelConfigureFormSetGuid, Str::Title, Str::Help, kHealthPanelConfigureFormSetGuid},
      HealthForm(kConfigureQuestion));
});
