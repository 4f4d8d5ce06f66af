// The definition of the device manager's forms and strings.
#include <Library/HiiFormBuilder.h>
#include <Library/HiiStringBuilder.h>

#include "Page.h"

namespace DeviceManager {
namespace {

constexpr HiiText kTexts[] = {
    {Str::Title, u"Device Manager"},
    {Str::Help, u"This selection will take you to the Device Manager"},
    {Str::DevicesList, u"Devices List"},
    {Str::MissingString, u"Missing String"},
    {Str::Empty, u""},
    {Str::PressEsc, u"Press ESC to exit."},
    {Str::NetworkDevice, u"Network Device"},
    {Str::NetworkDeviceTitle, u"Network Device"},
    {Str::NetworkDeviceSubtitle, u"Network Device"},
    {Str::SelectByMac, u"Select the network device according the MAC address"},
    {Str::NetworkListTitle, u"Network Device List"},
    {Str::NetworkListSubtitle, u"Network Device List"},
    {Str::NetworkDeviceHelp, u"Network Device"},
};

// Both languages have every text, so that the network page has its title in either.
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kTexts},
                                      {"fr-FR", u"Français", kTexts}};

}  // namespace

constinit const HiiPackages kStrings = StringPackages<kLanguages>();

constinit const HiiPackages kForms = Ifr::FormPackage([] {
  using namespace Ifr;
  const auto DynamicPart = [](EFI_FORM_ID Form) {
    return Group(Label(Form + kLabelOffset), Label(kIfrEndLabel));
  };
  return FormSet(
      {kFormSetGuid, Str::Title, Str::Help, kFrontPageClassGuid}, DefaultStores(),
      Form(kDeviceListForm, Str::Title, Subtitle(Str::DevicesList), DynamicPart(kDeviceListForm),
           Subtitle(Str::Empty), Subtitle(Str::Empty), Subtitle(Str::PressEsc)),
      Form(kNetworkListForm, Str::NetworkListTitle, Subtitle(Str::NetworkListSubtitle),
           DynamicPart(kNetworkListForm), Subtitle(Str::Empty), Subtitle(Str::PressEsc)),
      Form(kNetworkDeviceForm, Str::NetworkDeviceTitle, Subtitle(Str::NetworkDeviceSubtitle),
           DynamicPart(kNetworkDeviceForm), Subtitle(Str::Empty), Subtitle(Str::PressEsc)));
});

}  // namespace DeviceManager
