// cls: clears the screen, and sets its colours.
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SimpleTextOutput.h>

#include "Level3Commands.h"
#include "Level3Strings.h"

namespace {

// Clears the console, after setting new colours if any are given, or prints the current colours
// with -sfo and leaves the screen alone. All arguments are checked before the console is touched,
// so a bad colour changes nothing. A colour pair is one attribute number, with the foreground in
// the low four bits and the background in the three above.
constexpr SHELL_PARAM_SPEC kClsFlags[] = {{u"-sfo", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kCls{u"cls", kClsFlags, &gLevel3Strings, Level3Str::UnknownFlag};

constexpr UINTN kForegroundMask = 0x0F;
constexpr UINTN kBackgroundShift = 4;
constexpr UINTN kBackgroundMask = 0x07;
constexpr UINTN kLastBackground = 7;
constexpr UINTN kLastForeground = 15;

// One decimal digit for a background, one or two for a foreground.
bool ReadColour(std::u16string_view Text, UINTN MaxDigits, UINTN Last, UINTN& Colour) {
  // The digit limit also rules out overflow. "16" passes it as a foreground but fails the range
  // test at the end.
  if (Text.empty() || Text.size() > MaxDigits) return false;
  Colour = 0;
  for (const CHAR16 Digit : Text) {
    if (Digit < u'0' || Digit > u'9') return false;
    Colour = Colour * 10 + (Digit - u'0');
  }
  return Colour <= Last;
}

SHELL_STATUS ShowAttributes(const ShellParamPackage& Params) {
  if (Params.PositionalCount() > 1) {
    Level3Print(Level3Str::TooMany, u"cls");
    return SHELL_INVALID_PARAMETER;
  }
  const UINTN Attribute = static_cast<UINTN>(gST->ConOut->Mode->Attribute);
  Level3Print(Level3Str::SfoHeader, u"cls");
  Level3Print(Level3Str::ConsoleAttributes, Attribute, Attribute & kForegroundMask,
              (Attribute >> kBackgroundShift) & kBackgroundMask);
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdCls(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kCls, [](const ShellParamPackage& Params) {
    if (Params.HasFlag(u"-sfo")) return ShowAttributes(Params);
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* const Out = gST->ConOut;
    if (Params.PositionalCount() > 3) {
      Level3Print(Level3Str::TooMany, u"cls");
      return SHELL_INVALID_PARAMETER;
    }
    if (const CHAR16* const Background = Params.Positional(1)) {
      UINTN Back = 0;
      // Starts from the foreground in use, which stays when only a background is given.
      UINTN Fore = static_cast<UINTN>(Out->Mode->Attribute) & kForegroundMask;
      if (!ReadColour(Background, 1, kLastBackground, Back)) {
        Level3Print(Level3Str::InvalidArgument, u"cls", Background);
        return SHELL_INVALID_PARAMETER;
      }
      const CHAR16* const Foreground = Params.Positional(2);
      if (Foreground != nullptr && !ReadColour(Foreground, 2, kLastForeground, Fore)) {
        Level3Print(Level3Str::InvalidArgument, u"cls", Foreground);
        return SHELL_INVALID_PARAMETER;
      }
      // For "cls 1 15" this is (1 << 4) | 15 = 31, white on blue.
      Out->SetAttribute(Out, (Back << kBackgroundShift) | Fore);
    }
    // The clearing fills the screen with the current background, so it must come after the new
    // attribute.
    Out->ClearScreen(Out);
    return SHELL_SUCCESS;
  });
}
