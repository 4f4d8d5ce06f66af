// The definition of the boot maintenance form set and its strings.
#include <Library/HiiFormBuilder.h>
#include <Library/HiiStringBuilder.h>

#include "BootMaintenance.h"
#include "Consoles.h"

namespace BootMaintenance {
namespace {

// The front page lists the form sets of its class.
constexpr EFI_GUID kFrontPageClassGuid = "E58809F8-FBC1-48E2-883A-A30FDC4B441E"_guid;

constexpr HiiText kTexts[] = {
    {2, u" "},
    {3, u"NONE"},
    {4, u"Missing String"},
    {5, u"Boot Maintenance Manager"},
    {6, u"Boot Options"},
    {7, u"This selection will take you to the Boot Maintenance Manager"},
    {8, u"Modify system boot options"},
    {9, u"Driver Options"},
    {10, u"Modify boot driver options"},
    {11, u"Add Boot Option"},
    {12, u"Add EFI Application or Removable Fs as Boot Option"},
    {13, u"Delete Boot Option"},
    {14, u"Will be valid immediately"},
    {15, u"Change Boot Order"},
    {16, u"Add Driver Option"},
    {17, u"Add .EFI Driver as Driver Option"},
    {18, u"Delete Driver Option"},
    {19, u"Change Driver Order"},
    {20, u"Will be valid on next boot"},
    {21, u"Console Options"},
    {22, u"Modify system console options"},
    {23, u"Console Input Device Select"},
    {24, u"Enable console device as ConIn"},
    {25, u"Console Output Device Select"},
    {26, u"Enable console device as ConOut"},
    {27, u"Console Standard Error Device Select"},
    {28, u"Enable console device as StdErr"},
    {29, u"Console Output Mode Select"},
    {30, u"Select Console Output Mode: 80x25, 100x31, etc."},
    {31, u"COM Attribute Setup Page"},
    {32, u"Setup ComPort BaudRate, DataBits, StopBits, Parity and TerminalType"},
    {33, u"Add Driver Option Using File"},
    {34, u"Add Driver Option Using Handle"},
    {35, u"Modify Boot Option Description"},
    {36, u"Modify Driver Option Description"},
    {37, u"Auto Boot Time-out"},
    {38, u"Range: 0 to 65535 seconds, 0 means no wait, 65535 means waiting for key"},
    {39, u"Boot Next Value"},
    {40, u"Next boot use this boot option"},
    {41, u"Input the description"},
    {42, u"Load Option Reconnect"},
    {43, u"Commit Changes and Exit"},
    {44, u"Discard Changes and Exit"},
    {45, u"Set Console Output Mode"},
    {46, u"Set COM Attributes"},
    {47, u"Set COM Terminal Type"},
    {48, u"Set COM Flow Control"},
    {49, u"Set COM Baud Rate"},
    {50, u"Set COM Data Bits"},
    {51, u"Set COM Parity"},
    {52, u"Set COM Stop Bits"},
    {53, u"115200"},
    {54, u"57600"},
    {55, u"38400"},
    {56, u"19200"},
    {57, u"9600"},
    {58, u"7200"},
    {59, u"4800"},
    {60, u"3600"},
    {61, u"2400"},
    {62, u"2000"},
    {63, u"1800"},
    {64, u"1200"},
    {65, u"600"},
    {66, u"300"},
    {67, u"150"},
    {68, u"134"},
    {69, u"110"},
    {70, u"75"},
    {71, u"50"},
    {72, u"5"},
    {73, u"6"},
    {74, u"7"},
    {75, u"8"},
    {76, u"None"},
    {77, u"Even"},
    {78, u"Odd"},
    {79, u"Mark"},
    {80, u"Space"},
    {81, u"One"},
    {82, u"One And A Half"},
    {83, u"Two"},
    {84, u"PC_ANSI"},
    {85, u"VT_100"},
    {86, u"VT_100_PLUS"},
    {87, u"VT_UTF8"},
    {88, u"TTY_TERM"},
    {89, u"LINUX"},
    {90, u"XTERM_R6"},
    {91, u"VT_400"},
    {92, u"SCO"},
    {93, u"Go Back To Main Page"},
    {94, u"Boot From File"},
    {95, u"Boot system from a file or device"},
    {96, u"Input Optional Data"},
    {97, u"Change the order"},
    {98, u"Hardware"},
    {99, u"None"},
};

constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kTexts}};

}  // namespace

constinit const HiiPackages kStrings = StringPackages<kLanguages>();

constinit const HiiPackages kForms = Ifr::FormPackage([] {
  using namespace Ifr;
  const auto DynamicForm = [](EFI_FORM_ID Id, EFI_STRING_ID Title) {
    return Form(Id, Title, Label(Id), Label(kIfrEndLabel));
  };
  return FormSet(
      {kFormSetGuid, Str::Title, Str::Help, kFrontPageClassGuid}, DefaultStores(),
      VarStore<BMM_FORM_DATA>(kVarStoreId, kFormSetGuid, kVarStoreName),
      // The callback builds the main page when this hidden question's form opens.
      Form(kMainForm, Str::Title,
           SuppressIf(Always(), Action({kMainFormOpen, Str::None, Str::None, kCallback})),
           Label(kMainStartLabel), Label(kMainEndLabel)),
      // Pages built at CHANGING are reached through interactive links.
      Form(kBootOptionsForm, Str::BootOptions,
           Goto(kMainForm, {kBackFromBootOptions, Str::BackToMain, Str::BackToMain}),
           Goto(kBootOptionsForm,
                {kAddBootLink, Str::AddBootOption, Str::AddBootOptionHelp, kCallback}),
           Goto(kDeleteBootForm,
                {kDeleteBootLink, Str::DeleteBootOption, Str::ValidImmediately, kCallback}),
           Goto(kBootOrderForm,
                {kBootOrderLink, Str::ChangeBootOrder, Str::ValidImmediately, kCallback})),
      // The subtitle between the labels names the chosen file.
      Form(kNewBootOptionForm, Str::ModifyBootDescription, Label(kNewBootOptionForm),
           Label(kIfrEndLabel), Subtitle(Str::Blank),
           String({kNewBootDescription,
                   Str::InputDescription,
                   Str::Blank,
                   kCallback,
                   {kVarStoreId, offsetof(BMM_FORM_DATA, NewBootDescription)}},
                  6, 75),
           String({kNewBootOptionalData,
                   Str::InputOptionalData,
                   Str::Blank,
                   kCallback,
                   {kVarStoreId, offsetof(BMM_FORM_DATA, NewBootOptionalData)}},
                  0, 120),
           Subtitle(Str::Blank), Action({kCommitNewBoot, Str::Commit, Str::Commit, kCallback}),
           Action({kDiscardNewBoot, Str::Discard, Str::Discard, kCallback})),
      DynamicForm(kDeleteBootForm, Str::DeleteBootOption),
      // The console pages are built at CHANGING of these links.
      Form(kConsoleOptionsForm, Str::ConsoleOptions,
           Goto(kMainForm, {kBackFromConsoleOptions, Str::BackToMain, Str::BackToMain}),
           Goto(kConsoleInputForm,
                {kConsoleInputLink, Str::ConsoleInput, Str::ConsoleInputHelp, kCallback}),
           Goto(kConsoleOutputForm,
                {kConsoleOutputLink, Str::ConsoleOutput, Str::ConsoleOutputHelp, kCallback}),
           Goto(kConsoleErrorForm,
                {kConsoleErrorLink, Str::ConsoleError, Str::ConsoleErrorHelp, kCallback}),
           Goto(kConsoleModeForm,
                {kConsoleModeLink, Str::ConsoleMode, Str::ConsoleModeHelp, kCallback}),
           Goto(kTerminalListForm,
                {kTerminalListLink, Str::TerminalList, Str::TerminalListHelp, kCallback})),
      DynamicForm(kConsoleInputForm, Str::ConsoleInput),
      DynamicForm(kConsoleOutputForm, Str::ConsoleOutput),
      DynamicForm(kConsoleErrorForm, Str::ConsoleError),
      DynamicForm(kTerminalListForm, Str::TerminalList),
      DynamicForm(kTerminalForm, Str::SetComAttributes),
      DynamicForm(kConsoleModeForm, Str::ConsoleMode),
      DynamicForm(kBootOrderForm, Str::ChangeBootOrder));
});

}  // namespace BootMaintenance
