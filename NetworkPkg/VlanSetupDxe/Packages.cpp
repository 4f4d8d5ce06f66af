// The page's strings and forms.
#include <Library/HiiFormBuilder.h>
#include <Library/HiiStringBuilder.h>

#include "VlanSetup.h"

namespace {

// The title has no text of its own: the page names itself.
constexpr HiiText kEnglish[] = {
    {VlanStr::Title, u"VLAN Configuration"},
    {VlanStr::Help, u"VLAN configuration for this network device"},
    {VlanStr::FormTitle, u"VLAN Configuration"},
    {VlanStr::HelpTitle, u"VLAN Configuration Help"},
    {VlanStr::CreateVlan, u"Create new VLAN"},
    {VlanStr::VlanId, u"  VLAN ID"},
    {VlanStr::VlanIdHelp, u"VLAN ID of new VLAN or existing VLAN, valid value is 0~4094"},
    {VlanStr::Priority, u"  Priority"},
    {VlanStr::PriorityHelp, u"802.1Q Priority, valid value is 0~7"},
    {VlanStr::AddVlan, u"Add VLAN"},
    {VlanStr::AddVlanHelp, u"Create a new VLAN or update existing VLAN"},
    {VlanStr::VlanList, u"Configured VLAN List"},
    {VlanStr::SelectForRemove, u"Select for remove"},
    {VlanStr::RemoveVlan, u"Remove VLAN"},
    {VlanStr::RemoveVlanHelp, u"Remove selected VLANs"},
    {VlanStr::Empty, u""},
    {VlanStr::Enter, u"Enter Configuration Menu"},
    {VlanStr::EnterHelp, u"Press ENTER to enter configuration menu for VLAN configuration."},
};
// Passed below as a template argument, so the table has to be a constant with static storage. A
// further language needs its own text array and an entry here.
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kEnglish}};

}  // namespace

// Built during compilation, as constinit demands, so there is no start-up order to mind before the
// page is published.
constinit const HiiPackages kVlanStrings = StringPackages<kLanguages>();

constinit const HiiPackages kVlanForms = Ifr::FormPackage([] {
  using namespace Ifr;
  // Fields are tied to the store by their byte offset in VLAN_CONFIGURATION. The callback reads
  // the same structure as one block, so moving a member shifts both sides together.
  constexpr Field kVlanIdField{kVlanVarstoreId, offsetof(VLAN_CONFIGURATION, VlanId)};
  constexpr Field kPriorityField{kVlanVarstoreId, offsetof(VLAN_CONFIGURATION, Priority)};
  // Questions with kCallback reach VlanCallback; the two numbers have 0 there and are only read
  // from the store when Add is pressed. Following the entry link also calls back, which lets the
  // list be filled on the way in. The two labels stand next to each other because the rows between
  // them are supplied at run time by VlanUpdateForm. The store's GUID and name must match those
  // the page code uses to fetch the browser's data.
  return FormSet(
      {kVlanFormSetGuid, VlanStr::Title, VlanStr::Help, kHiiPlatformSetupFormSetGuid},
      DefaultStores(),
      VarStore<VLAN_CONFIGURATION>(kVlanVarstoreId, kVlanFormSetGuid, "VlanNvData"),
      Form(kVlanEntryForm, VlanStr::FormTitle,
           Goto(kVlanConfigForm, {kEnterQuestion, VlanStr::Enter, VlanStr::EnterHelp, kCallback})),
      Form(kVlanConfigForm, VlanStr::FormTitle, Subtitle(VlanStr::CreateVlan),
           Numeric<UINT16>({kVlanIdQuestion, VlanStr::VlanId, VlanStr::VlanIdHelp, 0, kVlanIdField},
                           {0, kMaxVlanId, 0}),
           Numeric<UINT8>(
               {kPriorityQuestion, VlanStr::Priority, VlanStr::PriorityHelp, 0, kPriorityField},
               {0, kMaxVlanPriority, 0}),
           Action({kAddVlanQuestion, VlanStr::AddVlan, VlanStr::AddVlanHelp, kCallback}),
           Subtitle(VlanStr::Empty), Subtitle(VlanStr::VlanList), Label(kVlanListLabel),
           Label(kIfrEndLabel),
           Action({kRemoveVlanQuestion, VlanStr::RemoveVlan, VlanStr::RemoveVlanHelp, kCallback})));
});
