// The shell's own messages, in its string package.
#pragma once

#include <Base/Guid.h>
#include <Library/HiiPackages.h>

namespace ShellStr {
enum : EFI_STRING_ID {
  PromptInDirectory = 2,
  BadArgument = 3,
  Prompt = 4,
  Countdown = 5,
  NewLine = 9,
  NotRecognized = 8,
  CommandError = 10,
  ScriptError = 11,
  BadMapping = 12,
  BadPipe = 13,
  RedirectFailed = 14,
  RedundantRedirection = 15,
  Banner = 16,
  Supplier = 17,
  FirmwareVersion = 18,
  NoInputEx = 19,
  PageBreakPrompt = 20,
  HistoryPrompt = 21,
  // Strings that have no number of their own take numbers from 30 on.
  NotAnApplication = 30,
};
}  // namespace ShellStr

inline constexpr EFI_GUID kShellStringsGuid = "7C04A583-9E3E-4F1C-AD65-E05268D0B4D1"_guid;
extern const HiiPackages kShellStrings;

// The shell's package once published; null before.
extern EFI_HII_HANDLE gShellStrings;
