// The options of the shell's own command line.
#include <optional>

#include <Library/ShellLib.h>
#include <Library/StringLib.h>

#include "Shell.h"
#include "Strings.h"

namespace {

struct StartOptionName {
  const CHAR16* Name;
  ShellStartOption Bit;
};
constexpr StartOptionName kStartOptions[] = {
    {u"-startup", StartupOption},
    {u"-nostartup", NoStartupOption},
    {u"-noconsoleout", NoConsoleOutOption},
    {u"-noconsolein", NoConsoleInOption},
    {u"-nointerrupt", NoInterruptOption},
    {u"-nomap", NoMapOption},
    {u"-noversion", NoVersionOption},
    {u"-delay", DelayOption},
    {u"-exit", ExitOption},
    {u"-nonest", NoNestOption},
};

const StartOptionName* FindOption(const CHAR16* Argument) {
  for (const StartOptionName& Option : kStartOptions) {
    if (ShellLibStriColl(Argument, Option.Name) == 0) return &Option;
  }
  return nullptr;
}

// The countdown's length, written "n" or ":n" after -delay; decimal, or hexadecimal after "0x".
std::optional<UINTN> ReadDelay(const CHAR16* Text) {
  if (*Text == u':') ++Text;
  if (!ShellLibCheckNumberSyntax(Text, false)) return std::nullopt;
  UINT64 Value = 0;
  const bool Hex = Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X');
  for (const CHAR16* Digit = Text + (Hex ? 2 : 0); *Digit != u'\0'; ++Digit) {
    Value = Value * (Hex ? 16 : 10) + HexCharToValue(*Digit);
  }
  return static_cast<UINTN>(Value);
}

EFI_STATUS AppendQuoted(PoolString& Text, const CHAR16* Argument) {
  const bool HasBlank = std::u16string_view{Argument}.find(u' ') != std::u16string_view::npos;
  return HasBlank ? Text.AppendFormat(u"\"%s\"", Argument) : Text.Append(Argument);
}

}  // namespace

EFI_STATUS ShellParseStartOptions(std::span<CHAR16* const> Argv, ShellStartSettings& Settings) {
  for (UINTN Index = 0; Index < Argv.size(); ++Index) {
    const CHAR16* const Argument = Argv[Index];
    if (const StartOptionName* const Option = FindOption(Argument)) {
      Settings.Options |= Option->Bit;
      // "-delay:2" is one argument; "-delay 2" two.
      if (Option->Bit == DelayOption && Index + 1 < Argv.size()) {
        if (const std::optional<UINTN> Delay = ReadDelay(Argv[Index + 1])) {
          Settings.Delay = *Delay;
          ++Index;
        }
      }
      continue;
    }
    if (StrnCompare(Argument, u"-delay:", 7) == 0 || StrnCompare(Argument, u"-DELAY:", 7) == 0) {
      if (const std::optional<UINTN> Delay = ReadDelay(Argument + 6)) {
        Settings.Options |= DelayOption;
        Settings.Delay = *Delay;
        continue;
      }
    }
    if (Argument[0] == u'-') {
      ShellLibPrintHii(gShellStrings, ShellStr::BadArgument, Argument);
      return EFI_INVALID_PARAMETER;
    }
    if (Index == 0) continue;  // The shell's own image.
    RETURN_IF_ERROR(AppendQuoted(Settings.FileName, Argument));
    Settings.Options |= NoStartupOption;
    for (const CHAR16* Option : Argv.subspan(Index + 1)) {
      if (!Settings.FileOptions.IsEmpty()) RETURN_IF_ERROR(Settings.FileOptions.Append(u' '));
      RETURN_IF_ERROR(AppendQuoted(Settings.FileOptions, Option));
    }
    break;
  }
  if ((Settings.Options & NoInterruptOption) != 0) Settings.Delay = 0;
  return EFI_SUCCESS;
}
