// The definition of the explorer's forms and strings.
#include "Page.h"

#include <Library/HiiFormBuilder.h>
#include <Library/HiiStringBuilder.h>

namespace Explorer {
namespace {

constexpr HiiText kTexts[] = {
    {Str::Blank, u" "},
    {Str::Title, u"File Explorer"},
    {Str::NewFile, u"***NEW FILE***"},
    {Str::NewFileHelp,
     u"This menu used to create a new file in current directory, jump to next page to name the new "
     u"file"},
    {Str::NewFileTitle, u"Create a new file"},
    {Str::FileName, u"File Name"},
    {Str::FileNameHelp, u"Please input a name for the new file"},
    {Str::CreateFile, u"Create File and Exit"},
    {Str::Discard, u"Discard Create and Exit"},
    {Str::NewFolderTitle, u"Create a new folder"},
    {Str::NewFolder, u"***NEW FOLDER***"},
    {Str::NewFolderHelp,
     u"This menu used to create a new folder in current directory, jump to next page to name the "
     u"new folder"},
    {Str::FolderName, u"Folder Name"},
    {Str::FolderNameHelp, u"Please input a name for the new folder"},
    {Str::CreateFolder, u"Create Folder and Exit"},
};

constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kTexts},
                                      {"fr-FR", u"Français", kTexts}};

constexpr UINT8 kMinNameLength = 2;

}  // namespace

constinit const HiiPackages kStrings = StringPackages<kLanguages>();

constinit const HiiPackages kForms = Ifr::FormPackage([] {
  using namespace Ifr;
  // It is its own class, so that no other page lists it.
  return FormSet(
      {kFormSetGuid, Str::Title, Str::Blank, kFormSetGuid}, DefaultStores(),
      Form(kMenuForm, Str::Title, Label(kMenuLabel), Label(kIfrEndLabel)),
      Form(kNewFileForm, Str::NewFileTitle,
           String({kFileName, Str::FileName, Str::FileNameHelp, kCallback}, kMinNameLength,
                  kMaxNameLength),
           Subtitle(Str::Blank), Action({kCreateFile, Str::CreateFile, Str::CreateFile, kCallback}),
           Action({kDiscardFile, Str::Discard, Str::Discard, kCallback})),
      Form(kNewFolderForm, Str::NewFolderTitle,
           String({kFolderName, Str::FolderName, Str::FolderNameHelp, kCallback}, kMinNameLength,
                  kMaxNameLength),
           Subtitle(Str::Blank),
           Action({kCreateFolder, Str::CreateFolder, Str::CreateFolder, kCallback}),
           Action({kDiscardFolder, Str::Discard, Str::Discard, kCallback})));
});

}  // namespace Explorer
