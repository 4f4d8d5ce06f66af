// help: the command list, or the help pages of matching commands.
#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ShellDynamicCommand.h>

#include "Level3Commands.h"
#include "Level3Strings.h"

namespace {

// Chooses which help sections to show and for which names, then prints a page for each command
// that matches. Built-in and dynamic commands are gathered into one sorted list, and the pattern
// is tried on each name, both directly and as an alias. If no page was shown, the pattern itself
// is tried as the name of a help page. Two cases stand apart: no argument gives a one-line listing
// of all commands, and "special" prints a table of characters.
constexpr SHELL_PARAM_SPEC kHelpFlags[] = {{u"-usage", SHELL_PARAM_KIND::Flag},
                                           {u"-section", SHELL_PARAM_KIND::RestValue},
                                           {u"-verbose", SHELL_PARAM_KIND::Flag},
                                           {u"-v", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kHelp{u"help", kHelpFlags, &gLevel3Strings, Level3Str::UnknownFlag};

constexpr CHAR16 kDefaultSections[] = u"NAME,SYNOPSIS,OPTIONS,DESCRIPTION,EXAMPLES";
constexpr CHAR16 kUsageSections[] = u"NAME,SYNOPSIS";
constexpr CHAR16 kListingSections[] = u"NAME";

struct HelpRequest {
  const CHAR16* Pattern;
  const CHAR16* Sections;  // Null for every section.
  bool Listing;            // Each page is one line behind the command's name.
};

// Every built-in and dynamic command's name, sorted ignoring case; equal names keep their order.
EFI_STATUS SortedNames(PoolVector<const CHAR16*>& Names) {
  // Only pointers are collected; the texts stay with the command list and the protocols, which
  // must outlive Names.
  for (const SHELL_COMMAND_ENTRY& Command : ShellCommandList()) {
    RETURN_IF_ERROR(Names.Append(Command.Name.CStr()));
  }
  for (const EFI_HANDLE Handle :
       HandleParsingLocateHandles(&EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL::kGuid)) {
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* Command = nullptr;
    if (EFI_ERROR(HandleProtocol(Handle, Command))) break;
    if (Command->CommandName != nullptr) RETURN_IF_ERROR(Names.Append(Command->CommandName));
  }
  for (UINTN Index = 1; Index < Names.size(); ++Index) {
    // An insertion sort: each name sinks until its neighbour is not greater. The strict comparison
    // keeps equal names in order, and testing Slot first keeps Slot - 1 from running below zero.
    for (UINTN Slot = Index; Slot > 0 && ShellLibStriColl(Names[Slot - 1], Names[Slot]) > 0;
         --Slot) {
      std::swap(Names[Slot - 1], Names[Slot]);
    }
  }
  return EFI_SUCCESS;
}

bool Fits(const CHAR16* Name, const CHAR16* Pattern) {
  EFI_UNICODE_COLLATION_PROTOCOL* const Collation = ShellLibCollation();
  if (Collation->MetaiMatch(Collation, Name, Pattern)) return true;
  // An alias stands for its command: "help dir" shows ls.
  const CHAR16* const Command = Level3LookUpAlias(Pattern, nullptr);
  // The alias's whole command line serves as the pattern, so an alias for "ls -r" does not lead to
  // the page of ls.
  return Command != nullptr && Collation->MetaiMatch(Collation, Name, Command);
}

// EFI_DEVICE_ERROR is told apart as help that exists but is badly formed; any other failure counts
// as no help.
void ReportMissing(EFI_STATUS Status, const CHAR16* Name) {
  Level3Print(Status == EFI_DEVICE_ERROR ? Level3Str::BadHelp : Level3Str::NoHelp, Name);
}

SHELL_STATUS ShowHelp(const HelpRequest& Request) {
  PoolVector<const CHAR16*> Names;
  if (EFI_ERROR(SortedNames(Names))) return SHELL_OUT_OF_RESOURCES;
  bool Shown = false;
  for (const CHAR16* const Name : Names) {
    if (ShellLibBreakRequested()) break;
    if (!Fits(Name, Request.Pattern)) continue;
    const EFI_STATUS Status = ShellLibPrintHelp(Name, Request.Sections, Request.Listing);
    // One command without a usable page does not stop the rest; a single page shown is enough for
    // success.
    if (EFI_ERROR(Status)) {
      ReportMissing(Status, Name);
    } else {
      Shown = true;
    }
  }
  if (Shown) return SHELL_SUCCESS;
  // A program or script outside the lists may have a help file.
  const EFI_STATUS Status = ShellLibPrintHelp(Request.Pattern, Request.Sections, false);
  if (EFI_ERROR(Status)) {
    ReportMissing(Status, Request.Pattern);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS ShowSpecialCharacters() {
  Level3Print(Level3Str::SpecialHeader);
  const PoolString Table = HiiFetchString(gLevel3Strings, Level3Str::SpecialTable);
  // The table has a line about the percent sign, so it is written as plain text; as a format, that
  // sign would start a conversion.
  if (Table) ShellLibWriteText(Table);
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdHelp(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kHelp, [](const ShellParamPackage& Params) {
    const bool Usage = Params.HasFlag(u"-usage");
    const bool Verbose = Params.HasFlag(u"-verbose") || Params.HasFlag(u"-v");
    const bool Section = Params.HasFlag(u"-section");
    // -usage fixes the sections itself and so excludes the other two. -section and -verbose may
    // come together, and then -section decides.
    if (Usage && (Section || Verbose)) {
      Level3Print(Level3Str::ParametersConflict, u"help");
      return SHELL_INVALID_PARAMETER;
    }
    if (Params.PositionalCount() > 2) {
      Level3Print(Level3Str::TooMany, u"help");
      return SHELL_INVALID_PARAMETER;
    }
    HelpRequest Request{Params.Positional(1), kDefaultSections, false};
    if (Request.Pattern == nullptr) {
      // "help -?" asks about help itself, while a bare "help" asks for all commands.
      Request.Pattern = Params.HasFlag(u"-?") ? u"help" : u"*";
    }
    // Only the implied star gives the listing, and it comes before the section flags. A star typed
    // by the user shows full pages with the chosen sections.
    if (std::u16string_view{Request.Pattern} == u"*" && Params.Positional(1) == nullptr) {
      Request.Sections = kListingSections;
      Request.Listing = true;
    } else if (Section) {
      Request.Sections = Params.Value(u"-section");
    } else if (Usage) {
      Request.Sections = kUsageSections;
    } else if (Verbose) {
      Request.Sections = nullptr;
    }
    // Compared before any command names, so "special" never reaches the pattern search.
    if (ShellLibStriColl(Request.Pattern, u"special") == 0) return ShowSpecialCharacters();
    const SHELL_STATUS Status = ShowHelp(Request);
    // The usage line follows the star in both its forms, whatever the result was; the status was
    // saved first so that it is still what gets returned.
    if (std::u16string_view{Request.Pattern} == u"*") Level3Print(Level3Str::HelpUsage);
    return Status;
  });
}
