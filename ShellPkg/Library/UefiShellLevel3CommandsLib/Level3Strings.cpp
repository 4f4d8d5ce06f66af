// The text and console commands' messages and help pages.
#include "Level3Strings.h"

#include <Library/HiiStringBuilder.h>

namespace {

// Pairs each string id with its English text and packs the table for the HII database, from which
// the commands print by id. Messages are formats, so their conversions must agree in order and
// type with the arguments at each call: AliasLine takes a character, the alias and its command
// line. Help pages are marked-up text, with .TH opening a page and .SH opening a section. The
// section names matter to the help command, which asks for NAME, SYNOPSIS and others by name.
// Percent signs in SpecialTable are plain text, since that entry is not printed as a format.
constexpr HiiText kEnglish[] = {
    {Level3Str::TooMany, u"%H%s%N: Too many arguments\r\n"},
    {Level3Str::TooFew, u"%H%s%N: Too few arguments\r\n"},
    {Level3Str::InvalidArgument, u"%H%s%N: Invalid argument - '%H%s%N'\r\n"},
    {Level3Str::UnknownFlag, u"%H%s%N: Unknown flag - '%H%s%N'\r\n"},
    {Level3Str::AccessDenied, u"%H%s%N: Access denied.\r\n"},
    {Level3Str::DoesNotExist, u"%H%s%N: '%H%s%N' does not exist.\r\n"},
    {Level3Str::StatusShown, u"%H%s%N: Status: %r\r\n"},
    {Level3Str::ParametersConflict, u"%H%s%N: Parameters conflict\r\n"},
    {Level3Str::FlagsConflict, u"%H%s%N: Flags conflict with - '%H%s%N' and '%H%s%N'\r\n"},
    {Level3Str::CannotOpen, u"%H%s%N: Cannot open file - '%H%s%N'\r\n"},
    {Level3Str::FileNotFound, u"%H%s%N: File not found - '%H%s%N'\r\n"},
    {Level3Str::IsDirectory, u"%H%s%N: '%H%s%N' is a directory\r\n"},
    {Level3Str::SfoHeader, u"ShellCommand,\"%s\"\r\n"},
    {Level3Str::OnlyInScript, u"The command '%H%s%N' is not allowed outside of a script\r\n"},
    {Level3Str::NotSuccessful, u"%H%s%N: Operation was not successful on '%H%s%N'\r\n"},
    {Level3Str::VerBanner, u"UEFI %s Shell v%d.%d\r\n"},
    {Level3Str::VerShort, u"%d.%d\r\n"},
    {Level3Str::VerFirmware, u"UEFI v%d.%02d (%s, 0x%08x)\r\n"},
    {Level3Str::VerSupplier, u"%s\r\n"},
    {Level3Str::EchoOn, u"Echo is on.\r\n"},
    {Level3Str::EchoOff, u"Echo is off.\r\n"},
    {Level3Str::PausePrompt, u"Enter 'q' to quit, any other key to continue:\r\n"},
    {Level3Str::NoHelp, u"No help could be found for command '%B%s%N'.\r\n"},
    {Level3Str::BadHelp, u"The help data for command '%B%s%N' was incorrect format.\r\n"},
    {Level3Str::SpecialHeader,
     u"Character    Description\r\n"
     u"---------    ---------------------------------------------- \r\n"},
    {Level3Str::SpecialTable,
     u"<newline>    Ends a command line.\r\n"
     u"<space>      Ends an argument, if it is not in a quotation.\r\n"
     u"#            Starts a comment.\r\n"
     u">            Used for output redirection.\r\n"
     u"<            Used for input redirection.\r\n"
     u"|            Used for pipe command support.\r\n"
     u"%            Used to delimit a variable or an argument.\r\n"
     u"\"            Used to delimit a quotation.\r\n"
     u"^            Prevents the next character from being interpreted as having\r\n"
     u"             special meaning. Can be used inside quoted strings.\r\n"
     u"*, ?, [, ]   Wildcards to specify multiple similar file names.\r\n"},
    {Level3Str::HelpUsage,
     u"%N\r\nHelp usage:help [%Hcmd%N|%Hpattern%N|%Hspecial%N] [%H-usage%N] [%H-verbose%N] "
     u"[%H-section name%N][%H-b%N]\r\n"},
    {Level3Str::AliasLine, u"%1c %10s:%s\r\n"},
    {Level3Str::MonotonicCount, u"%016Lx\r\n"},
    {Level3Str::ConsoleAttributes, u"ConOutAttribInfo,\"%d\",\"%d\",\"%d\"\r\n"},
    {Level3Str::HelpHelp,
     u".TH help 0 \"Displays the help of the shell's commands.\"\r\n"
     u".SH NAME\r\n"
     u"Displays the UEFI Shell command list or verbose command help.\r\n"
     u".SH SYNOPSIS\r\n"
     u"HELP [cmd | pattern | special] [-usage] [-verbose] [-section sectionname][-b]\r\n"
     u".SH OPTIONS\r\n"
     u"  -usage    - Shows only the name and synopsis.\r\n"
     u"  -verbose  - Shows every section (also -v).\r\n"
     u"  -section  - Shows the named sections, e.g. -section EXAMPLES.\r\n"
     u"  -b        - Displays one screen at a time.\r\n"
     u"  cmd       - A command, or an alias of one.\r\n"
     u"  pattern   - Shows every command whose name matches (*, ? and []).\r\n"
     u"  special   - Shows the characters that the command line treats specially.\r\n"
     u".SH DESCRIPTION\r\n"
     u"Without an argument every command is listed with its one-line description.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * Show the help of ls, and list the commands that begin with l:\r\n"
     u"    fs0:\\> help ls\r\n"
     u"    fs0:\\> help l*\r\n"},
    {Level3Str::HelpAlias,
     u".TH alias 0 \"Shows, creates or deletes aliases.\"\r\n"
     u".SH NAME\r\n"
     u"Displays, creates or deletes UEFI Shell aliases.\r\n"
     u".SH SYNOPSIS\r\n"
     u"ALIAS [-d|-v] [alias-name] [command-name]\r\n"
     u".SH OPTIONS\r\n"
     u"  -d           - Deletes an alias.\r\n"
     u"  -v           - Makes the alias volatile: it lasts until the shell ends.\r\n"
     u"  alias-name   - The name of the alias.\r\n"
     u"  command-name - The command line that it stands for; quote it when it holds\r\n"
     u"                 blanks.\r\n"
     u".SH DESCRIPTION\r\n"
     u"Without arguments every alias is shown; a volatile one is marked with *.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * Make \"l\" list recursively, then delete it:\r\n"
     u"    fs0:\\> alias l \"ls -r\"\r\n"
     u"    fs0:\\> alias -d l\r\n"},
    {Level3Str::HelpCls,
     u".TH cls 0 \"Clears the screen and sets its colours.\"\r\n"
     u".SH NAME\r\n"
     u"Clears the console output and optionally changes the colours.\r\n"
     u".SH SYNOPSIS\r\n"
     u"CLS [background] [foreground] | [-sfo]\r\n"
     u".SH OPTIONS\r\n"
     u"  background - 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 yellow,\r\n"
     u"               7 light gray.\r\n"
     u"  foreground - 0 to 7 as above, 8 to 15 their light forms.\r\n"
     u"  -sfo       - Shows the colours in the standard format; nothing is cleared.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * White on blue:\r\n"
     u"    fs0:\\> cls 1 15\r\n"},
    {Level3Str::HelpEcho,
     u".TH echo 0 \"Prints a message or switches the echo of scripts.\"\r\n"
     u".SH NAME\r\n"
     u"Controls whether script commands are shown, or prints a message.\r\n"
     u".SH SYNOPSIS\r\n"
     u"ECHO [-on|-off]\r\n"
     u"ECHO [message]\r\n"
     u".SH OPTIONS\r\n"
     u"  -on     - Shows each line of a script before it runs.\r\n"
     u"  -off    - Runs script lines without showing them.\r\n"
     u"  message - The words to print, joined by single blanks. Type ^-on to print -on.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * fs0:\\> echo Hello World\r\n"},
    {Level3Str::HelpGetmtc,
     u".TH getmtc 0 \"Shows the next monotonic count.\"\r\n"
     u".SH NAME\r\n"
     u"Gets the platform's next monotonic counter value.\r\n"
     u".SH SYNOPSIS\r\n"
     u"GETMTC\r\n"
     u".SH DESCRIPTION\r\n"
     u"Prints the 64-bit value in hexadecimal; each call gives a larger one.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * fs0:\\> getmtc\r\n"},
    {Level3Str::HelpPause,
     u".TH pause 0 \"Waits for a key in a script.\"\r\n"
     u".SH NAME\r\n"
     u"Pauses a script until a key is pressed, in a script only.\r\n"
     u".SH SYNOPSIS\r\n"
     u"PAUSE [-q]\r\n"
     u".SH OPTIONS\r\n"
     u"  -q - Waits without a prompt.\r\n"
     u".SH DESCRIPTION\r\n"
     u"The key q ends the script; any other key continues it.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * pause\r\n"},
    {Level3Str::HelpTouch,
     u".TH touch 0 \"Sets the times of files to now.\"\r\n"
     u".SH NAME\r\n"
     u"Updates the access and modification times of files to the current time.\r\n"
     u".SH SYNOPSIS\r\n"
     u"TOUCH [-r] file [file ...]\r\n"
     u".SH OPTIONS\r\n"
     u"  -r   - Also updates everything below a directory.\r\n"
     u"  file - A name, or a pattern with *, ? and [].\r\n"
     u".SH DESCRIPTION\r\n"
     u"A read-only file is left as it is and reported.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * fs0:\\> touch -r logs\r\n"},
    {Level3Str::HelpType,
     u".TH type 0 \"Shows the contents of files.\"\r\n"
     u".SH NAME\r\n"
     u"Sends the contents of files to standard output.\r\n"
     u".SH SYNOPSIS\r\n"
     u"TYPE [-a|-u] file [file...]\r\n"
     u".SH OPTIONS\r\n"
     u"  -a   - Reads the files as ASCII text.\r\n"
     u"  -u   - Reads the files as UCS-2 text.\r\n"
     u"  file - A file name, or a pattern with *, ? and [].\r\n"
     u".SH DESCRIPTION\r\n"
     u"Without -a or -u a file that begins with the UCS-2 byte-order mark is read as\r\n"
     u"UCS-2, any other as ASCII. Characters that cannot be shown print as \".\".\r\n"
     u".SH EXAMPLES\r\n"
     u"  * fs0:\\> type -a startup.nsh\r\n"},
    {Level3Str::HelpVer,
     u".TH ver 0 \"Shows the shell's and the firmware's versions.\"\r\n"
     u".SH NAME\r\n"
     u"Displays the UEFI Shell and UEFI firmware version information.\r\n"
     u".SH SYNOPSIS\r\n"
     u"VER [-s|-terse]\r\n"
     u".SH OPTIONS\r\n"
     u"  -s     - Shows only the shell's version number.\r\n"
     u"  -terse - Shows only the first line (also -t).\r\n"
     u".SH EXAMPLES\r\n"
     u"  * fs0:\\> ver -terse\r\n"},
    {Level3Str::ClockFailed, u"%H%s%N: UEFI function '%H%s%N' returned: %r\r\n"},
};
// Each row joins a language code, the language's display name and its table of texts. The code is
// a narrow string while the name and texts are CHAR16, as HII has it. A further language would be
// a further row with a table of its own, using the same ids, because the commands know a text by
// its id and not by its language.
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kEnglish}};

}  // namespace

// The language table goes in as a template argument, so it has to be a constant with static
// storage, as a constexpr array at namespace scope is. constinit makes the build fail if the
// packages could not be initialized at compile time; they are therefore ready before any code runs
// and do not depend on the order in which other globals are constructed.
constinit const HiiPackages kLevel3Strings = StringPackages<kLanguages>();
// Static storage makes this null at the start, so it must hold the handle of the registered
// strings before a command fetches a text through it. The commands' shapes store its address and
// not its value, which lets them be compile-time constants although the handle is known only at
// run time. Help reads the value itself when it fetches the table of special characters.
EFI_HII_HANDLE gLevel3Strings;
