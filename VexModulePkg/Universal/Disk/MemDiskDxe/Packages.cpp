// The page's strings and forms.
#include <Library/HiiFormBuilder.h>
#include <Library/HiiStringBuilder.h>

#include "Page.h"

namespace {

constexpr HiiText kEnglish[] = {
    {Str::FormSetTitle, u"RAM Disk Configuration"},
    {Str::FormSetHelp, u"Press <Enter> to add/remove RAM disks."},
    {Str::MainFormTitle, u"RAM Disk HII Main Screen"},
    {Str::MemoryType, u"Disk Memory Type:"},
    {Str::MemoryTypeHelp,
     u"Specifies type of memory to use from available memory pool in system to create a disk."},
    {Str::BootServicesData, u"Boot Service Data"},
    {Str::Reserved, u"Reserved"},
    {Str::CreateRaw, u"Create raw"},
    {Str::CreateRawHelp, u"Create a raw RAM disk."},
    {Str::CreateFromFile, u"Create from file"},
    {Str::CreateFromFileHelp, u"Create a RAM disk from a given file."},
    {Str::ListTitle, u"Created RAM disk list:"},
    {Str::RemoveSelected, u"Remove selected RAM disk(s)."},
    {Str::RemoveSelectedHelp, u"Remove selected RAM disk(s)"},
    {Str::CreateRawFormTitle, u"Add A Raw RAM Disk"},
    {Str::Size, u"Size (Hex):"},
    {Str::SizeHelp, u"The valid RAM disk size should be multiples of the RAM disk block size."},
    {Str::CreateAndExit, u"Create & Exit"},
    {Str::CreateAndExitHelp, u"Create a new RAM disk with the given starting and ending address."},
    {Str::DiscardAndExit, u"Discard & Exit"},
    {Str::DiscardAndExitHelp, u"Discard and exit."},
    {Str::SelectForRemove, u"Select for remove"},
};
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kEnglish}};

}  // namespace

constinit const HiiPackages kRamDiskStrings = StringPackages<kLanguages>();

// The page names no class of its own, so it is listed with the platform's setup pages.
constinit const HiiPackages kRamDiskForms = Ifr::FormPackage([] {
  using namespace Ifr;
  return FormSet(
      {kRamDiskFormSetGuid, Str::FormSetTitle, Str::FormSetHelp, kHiiPlatformSetupFormSetGuid},
      DefaultStores(),
      Form(kMainForm, Str::MainFormTitle,
           OneOf({kMemoryType, Str::MemoryType, Str::MemoryTypeHelp, kCallback},
                 DefaultOption(Str::BootServicesData, kBootServicesDisk),
                 Option(Str::Reserved, kReservedDisk)),
           Goto(kCreateRawForm, {kCreateRaw, Str::CreateRaw, Str::CreateRawHelp}),
           Goto(kMainForm,
                {kCreateFromFile, Str::CreateFromFile, Str::CreateFromFileHelp, kCallback}),
           Subtitle(Str::ListTitle), Label(kListStartLabel), Label(kListEndLabel),
           Action({kRemoveSelected, Str::RemoveSelected, Str::RemoveSelectedHelp, kCallback})),
      Form(kCreateRawForm, Str::CreateRawFormTitle,
           Numeric<UINT64, EFI_IFR_DISPLAY_UINT_HEX>(
               {kNewSize, Str::Size, Str::SizeHelp, kCallback}, {1, UINT64_MAX, 0}),
           Action({kCreateAndExit, Str::CreateAndExit, Str::CreateAndExitHelp, kCallback}),
           Action({kDiscardAndExit, Str::DiscardAndExit, Str::DiscardAndExitHelp, kCallback})));
});
