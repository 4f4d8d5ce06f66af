// The shell's own messages.
#include "Strings.h"

#include <Library/HiiStringBuilder.h>

namespace {

constexpr HiiText kEnglish[] = {
    {ShellStr::PromptInDirectory, u"%E%s\\> %N"},
    {ShellStr::BadArgument, u"The argument '%B%s%N' is incorrect.\r\n"},
    {ShellStr::Prompt, u"%EShell> %N"},
    {ShellStr::Countdown,
     u"%NPress %HESC%N in %d seconds to skip %Estartup.nsh%N or any other key to continue."},
    {ShellStr::NotRecognized,
     u"%N'%E%s%N' is not recognized as an internal or external command, operable program, or "
     u"script file.\r\n"},
    {ShellStr::NewLine, u"\r\n"},
    {ShellStr::CommandError, u"%NCommand Error Status: %r\r\n"},
    {ShellStr::ScriptError, u"%NScript Error Status: %r (line number %d)\r\n"},
    {ShellStr::BadMapping, u"%N'%B%s%N' is not a valid mapping.\r\n"},
    {ShellStr::BadPipe, u"Invalid use of pipe (%B|%N).\r\n"},
    {ShellStr::RedirectFailed, u"Unable to redirect file.\r\n"},
    {ShellStr::RedundantRedirection, u"Redundant redirection specified.\r\n"},
    {ShellStr::Banner, u"UEFI %s Shell v%d.%d\r\n"},
    {ShellStr::Supplier, u"%s\r\n"},
    {ShellStr::FirmwareVersion, u"UEFI v%d.%02d (%s, 0x%08x)\r\n"},
    {ShellStr::NoInputEx,
     u"No SimpleTextInputEx was found. CTRL-based features are not usable.\r\n"},
    {ShellStr::PageBreakPrompt, u"%NPress ENTER to continue or 'Q' break:%E"},
    {ShellStr::HistoryPrompt, u"%NPress ENTER to continue:%E"},
    {ShellStr::NotAnApplication, u"The image is not an application.\r\n"},
};
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kEnglish}};

}  // namespace

constinit const HiiPackages kShellStrings = StringPackages<kLanguages>();
EFI_HII_HANDLE gShellStrings;
