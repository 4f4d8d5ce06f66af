// The services that every command of the shell builds on: case rules, printing of named strings
// and the parameter parser.
//
// A command's handler has one shape, which ShellCommandRun gives it:
//
//   constexpr SHELL_PARAM_SPEC kCopyFlags[] = {{u"-r", SHELL_PARAM_KIND::Flag}};
//   SHELL_STATUS EFIAPI ShellCmdCp(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
//     return ShellCommandRun(kCopyCommand, [](const ShellParamPackage& Params) { ... });
//   }
//
// It parses the running command's arguments, reports an unknown flag, calls the body and frees the
// package on every path, so that a command's file holds only what is its own.
#pragma once

#include <span>

#include <Library/ShellFileLib.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/UnicodeCollation.h>
#include <ShellBase.h>
#include <Support/PoolString.h>
#include <Support/PoolVector.h>
#include <Uefi/Hii.h>

// The collation that every case-insensitive comparison of the shell goes through: the second
// version, else the first. EFI_NOT_FOUND when the firmware has neither.
EFI_STATUS ShellLibInitCollation();
EFI_UNICODE_COLLATION_PROTOCOL* ShellLibCollation();
// 0 when the two are equal ignoring case. Both must be non-null; the collation must be set.
INTN ShellLibStriColl(const CHAR16* First, const CHAR16* Second);

// The argument vector and handles of the running command. The shell sets them for its own
// commands; a started image finds them on its handle.
void ShellLibSetParameters(EFI_SHELL_PARAMETERS_PROTOCOL* Parameters);
EFI_SHELL_PARAMETERS_PROTOCOL* ShellLibParameters();

// Writes Text to the console output, turning the print escapes into attributes: %N the attribute
// the print started with, %H white, %E yellow, %B light blue, %V light green, each on the current
// background; "^%" is a plain "%". Text is never used as a format.
EFI_STATUS ShellLibWriteMarkedText(std::u16string_view Text);
// Writes Text as it is, escapes included.
EFI_STATUS ShellLibWriteText(std::u16string_view Text);
// Both write to the running command's standard output when the shell gives one, else to the
// console; attributes always change on the console.

// Formats string Id of the package and writes it as ShellLibWriteMarkedText does. Nothing is
// printed for an id that the package lacks (EFI_NOT_FOUND).
EFI_STATUS ShellLibPrintHiiV(EFI_HII_HANDLE Package, EFI_STRING_ID Id, FormatArguments Arguments);
EFI_STATUS ShellLibPrintHii(EFI_HII_HANDLE Package, EFI_STRING_ID Id, const auto&... Values) {
  return ShellLibPrintHiiV(Package, Id, FormatSlots{Values...});
}

// What a row of a command's parameter table takes.
enum class SHELL_PARAM_KIND : UINT32 {
  Flag = 0,         // Nothing; present or absent.
  Value = 1,        // The next argument.
  Positional = 2,   // Given to stored operands.
  Start = 3,        // The rest of the same argument: "-a" matches "-ahs" with the value "hs".
  DoubleValue = 4,  // The next two arguments.
  RestValue = 5,    // Every following argument that is not flag-like, up to a flag of the table.
  TimeValue = 6,    // The next argument, which may hold colons ("-5:00").
};

struct SHELL_PARAM_SPEC {
  const CHAR16* Name;  // As typed, with its "-", "+" or "/".
  SHELL_PARAM_KIND Kind;
};

// One parsed argument.
struct SHELL_PARAM_NODE {
  PoolString Name;  // The flag as typed; null for an operand.
  SHELL_PARAM_KIND Kind;
  PoolString Value;  // A flag's collected value (null when none was); an operand's text.
  UINTN Position;    // An operand's index among the operands, the command name being 0.
};

// The arguments of one command, in the order typed. A flag given twice is there twice; the later
// one answers.
class ShellParamPackage {
 public:
  bool HasFlag(const CHAR16* Key) const;
  // A start flag's value is the rest of its argument. Null when the flag or its value is absent.
  const CHAR16* Value(const CHAR16* Key) const;
  // Operand Index, the command name being 0; null when there is none.
  const CHAR16* Positional(UINTN Index) const;
  UINTN PositionalCount() const;

  PoolVector<SHELL_PARAM_NODE> Nodes;

 private:
  const SHELL_PARAM_NODE* FindFlag(const CHAR16* Key) const;
};

// Whether Argument reads as a flag: it starts with "-", "+" or "/", unless AllowNumbers lets a
// signed number ("-5", or "-5:00" with TimeNumbers) through as an operand.
bool ShellLibIsFlagArg(const CHAR16* Argument, bool AllowNumbers, bool TimeNumbers);

// Number text. One leading "-" is allowed, then zeros, then decimal digits, or hexadecimal ones
// after "0x" (which needs its zero) or with ForceHex; colons anywhere with TimeNumbers; a blank
// ends the number with StopAtSpace and is an error without. "0x" alone is 0.
bool ShellLibCheckNumberSyntax(const CHAR16* Text, bool ForceHex, bool StopAtSpace,
                               bool TimeNumbers);
// Decimal, or hexadecimal after "0x", without blanks.
bool ShellLibCheckNumberSyntax(const CHAR16* Text, bool TimeNumbers);

// The value of number text. Text that is no decimal number but a hexadecimal one ("1F") is read as
// hexadecimal; "-5" and "00x1F" read as 0. With a null Value only the syntax is checked, and a
// number gives EFI_NOT_FOUND.
//   EFI_INVALID_PARAMETER  no number.
//   EFI_DEVICE_ERROR       more than 64 bits.
EFI_STATUS ShellLibTextToUint64(const CHAR16* Text, UINT64* Value, bool ForceHex, bool StopAtSpace);
// Whether ShellLibTextToUint64 reads Text as a number.
bool ShellLibIsNumber(const CHAR16* Text, bool ForceHex);
// Decimal, else hexadecimal; a blank ends it. All ones for text that is no number.
UINTN ShellLibTextToUintn(const CHAR16* Text);
bool ShellLibIsHexChar(CHAR16 Character);

// Questions to the person at the console. Each key is echoed; keys that give no answer are ignored.
enum class ShellPromptKind : UINT32 {
  YesNo = 0,           // y or n.
  YesNoCancel = 1,     // y, n or c.
  FreeForm = 2,        // A line, up to Enter, into *Text (null when only Enter was typed).
  QuitContinue = 3,    // One key: q is Quit, any other Continue.
  YesNoAllCancel = 4,  // y, n, a or c.
  EnterContinue = 5,   // Enter.
};
enum class ShellPromptAnswer : UINT32 {
  Yes = 0,
  No = 1,
  Cancel = 2,
  Quit = 3,
  Continue = 4,
  All = 5
};
// Prints Prompt (when given; as text, never as a format), waits for the answer and ends the line.
//   EFI_ABORTED  a break was asked for while waiting.
//   Or the error of reading a key.
EFI_STATUS ShellLibPromptResponse(ShellPromptKind Kind, const CHAR16* Prompt,
                                  ShellPromptAnswer* Answer, PoolString* Text = nullptr);
// The same with string Id of Package as the question.
EFI_STATUS ShellLibPromptResponseHii(ShellPromptKind Kind, EFI_HII_HANDLE Package, EFI_STRING_ID Id,
                                     ShellPromptAnswer* Answer, PoolString* Text = nullptr);

// Prints Command's help page, or its Sections (comma-separated names; null for all), without
// trailing blank lines; with PrintCommandName as one line "command      - text".
//   EFI_NOT_FOUND  there is no such page or section.
EFI_STATUS ShellLibPrintHelp(const CHAR16* Command, const CHAR16* Sections, bool PrintCommandName);

// Source with every Find replaced by Replace (unless, with SkipAfterCaret, a "^" precedes it).
//   EFI_INVALID_PARAMETER  an empty Source or Find.
//   EFI_OUT_OF_RESOURCES
EFI_STATUS ShellLibCopyReplacing(std::u16string_view Source, std::u16string_view Find,
                                 std::u16string_view Replace, bool SkipAfterCaret,
                                 PoolString& Result);
// Text without its double quotes.
EFI_STATUS ShellLibDupStripQuotes(std::u16string_view Text, PoolString& Copy);

// Parses Argv against Table. "-?" and "-b" are always flags, and "-b" turns page break on through
// PageBreak when given. "^-x" is the operand "-x". Null entries of Argv are skipped.
//   EFI_VOLUME_CORRUPTED  a flag-like argument that the table lacks; Problem holds a copy of it.
//   EFI_OUT_OF_RESOURCES  no package.
EFI_STATUS ShellLibParseArgv(std::span<const SHELL_PARAM_SPEC> Table, std::span<CHAR16* const> Argv,
                             bool AllowNumbers, ShellParamPackage& Package, PoolString& Problem);

// How the running shell switches page break on ("-b"); null when nobody listens.
extern void (*gShellLibEnablePageBreak)();
// How a full-screen program takes Ctrl-S from the running shell's output pause (Hold true) and
// gives it back (false); null when nobody pauses. While it is held every key reaches the program,
// however long its drawing takes.
extern void (*gShellLibHoldOutputPause)(bool Hold);

// A command as ShellCommandRun runs it.
struct SHELL_COMMAND_SHAPE {
  const CHAR16* Name;
  std::span<const SHELL_PARAM_SPEC> Flags;
  // The package of the command's set and its "%H%s%N: Unknown flag - '%H%s%N'" string.
  const EFI_HII_HANDLE* Strings;
  EFI_STRING_ID UnknownFlagId;
  bool AllowNumbers = false;
};

// Parses the running command's arguments against Shape, prints the unknown-flag string and gives
// SHELL_INVALID_PARAMETER for a flag that Shape lacks, SHELL_OUT_OF_RESOURCES when the package
// cannot be built, and otherwise what Body gives.
template <typename Body>
SHELL_STATUS ShellCommandRun(const SHELL_COMMAND_SHAPE& Shape, Body&& Act) {
  // Binds to the shell protocol of this moment, which a nested shell may have replaced.
  ShellLibEnsureInitialized();
  const EFI_SHELL_PARAMETERS_PROTOCOL* const Parameters = ShellLibParameters();
  if (Parameters == nullptr) return SHELL_UNSUPPORTED;
  ShellParamPackage Package;
  PoolString Problem;
  const EFI_STATUS Status = ShellLibParseArgv(Shape.Flags, {Parameters->Argv, Parameters->Argc},
                                              Shape.AllowNumbers, Package, Problem);
  if (Status == EFI_VOLUME_CORRUPTED) {
    ShellLibPrintHii(*Shape.Strings, Shape.UnknownFlagId, Shape.Name, Problem);
    return SHELL_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Status)) return SHELL_OUT_OF_RESOURCES;
  return Act(static_cast<const ShellParamPackage&>(Package));
}

// The event that Ctrl-C signals while a command runs; null when nobody watches for it.
void ShellLibSetBreakEvent(EFI_EVENT Event);
// Whether a break was asked for. The request stays until ShellLibClearBreak, so every loop that
// polls after the first still sees it.
bool ShellLibBreakRequested();
void ShellLibClearBreak();
