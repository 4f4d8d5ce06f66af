// for and endfor: loops of scripts over a list of values or a range of numbers.
//
// A loop keeps its state on its for line from its first pass to its end, and its variable on the
// script's substitution list, which the expansion of every line applies.
#include <span>

#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Support/PoolPtr.h>
#include <Support/ScopeExit.h>

#include "Level1Commands.h"
#include "Level1Strings.h"
#include "ScriptSearch.h"

namespace {

struct ForLoop {
  INTN Current = 0;
  INTN End = 0;
  INTN Step = 0;    // 0 for a list loop.
  PoolString Name;  // "%a"
  PoolVector<PoolString> Values;
  UINTN NextValue = 0;
  bool RemoveSubstitution = false;  // The variable was not on the list before the loop.
};

void FreeLoop(void* Data) { const PoolPtr<ForLoop> Freed{static_cast<ForLoop*>(Data)}; }

void Report(EFI_STRING_ID Id, const auto&... Values) {
  ShellLibPrintHii(gLevel1Strings, Id, Values...);
}

SHELL_ALIAS_ENTRY* FindSubstitution(SHELL_SCRIPT_RECORD& Script, std::u16string_view Name) {
  return Script.SubstitutionList.FindIf(
      [Name](const SHELL_ALIAS_ENTRY& Pair) { return Pair.Alias.View() == Name; });
}

EFI_STATUS SetSubstitution(SHELL_SCRIPT_RECORD& Script, const PoolString& Name,
                           std::u16string_view Value) {
  if (SHELL_ALIAS_ENTRY* const Pair = FindSubstitution(Script, Name)) {
    return Pair->CommandString.Assign(Value);
  }
  PoolPtr<SHELL_ALIAS_ENTRY> Pair = MakePool<SHELL_ALIAS_ENTRY>();
  if (!Pair) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(Pair->Alias.Assign(Name));
  RETURN_IF_ERROR(Pair->CommandString.Assign(Value));
  Script.SubstitutionList.PushBack(*Pair.Release());
  return EFI_SUCCESS;
}

void RemoveSubstitution(SHELL_SCRIPT_RECORD& Script, const PoolString& Name) {
  if (SHELL_ALIAS_ENTRY* const Pair = FindSubstitution(Script, Name)) {
    Script.SubstitutionList.Remove(*Pair);
    const PoolPtr<SHELL_ALIAS_ENTRY> Freed{Pair};
  }
}

bool IsPattern(std::u16string_view Argument) {
  return Argument.find_first_of(u"*?[]") != std::u16string_view::npos;
}

// The files that Pattern matches, or Pattern itself when none does.
EFI_STATUS AppendMatches(const CHAR16* Pattern, PoolVector<PoolString>& Values) {
  EFI_SHELL_FILE_INFO* List = nullptr;
  if (EFI_ERROR(ShellLibOpenFileList(Pattern, EFI_FILE_MODE_READ, &List)) || List == nullptr) {
    return Values.Append(PoolString::CopyOf(Pattern));
  }
  const ScopeExit Free{[&List] { ShellLibFreeFileList(&List); }};
  for (const EFI_SHELL_FILE_INFO& Entry : ListRange<&EFI_SHELL_FILE_INFO::Link>{List->Link}) {
    RETURN_IF_ERROR(Values.Append(PoolString::CopyOf(Entry.FullName)));
  }
  return EFI_SUCCESS;
}

EFI_STATUS BuildList(std::span<CHAR16* const> Items, ForLoop& Loop) {
  for (const CHAR16* const Item : Items) {
    if (IsPattern(Item)) {
      RETURN_IF_ERROR(AppendMatches(Item, Loop.Values));
    } else {
      RETURN_IF_ERROR(Loop.Values.Append(PoolString::CopyOf(Item)));
    }
    if (!Loop.Values.back()) return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// One number of a range: an optional "-", then decimal digits, or hexadecimal after "0x".
bool ReadRangeNumber(std::u16string_view Token, INTN& Value) {
  const PoolString Text = PoolString::CopyOf(Token);
  UINT64 Magnitude = 0;
  bool Negative = false;
  if (!Text || !Level1ReadNumber(Text.CStr(), Magnitude, Negative)) return false;
  Value = Negative ? -static_cast<INTN>(Magnitude) : static_cast<INTN>(Magnitude);
  return true;
}

// "(start end [step])" with nothing but blanks after the ")".
bool ParseRange(std::u16string_view Text, ForLoop& Loop) {
  const UINTN Close = Text.find(u')');
  if (Text.empty() || Text.front() != u'(' || Close == std::u16string_view::npos ||
      Text.find_first_not_of(u' ', Close + 1) != std::u16string_view::npos) {
    return false;
  }
  std::u16string_view Rest = Text.substr(1, Close - 1);
  INTN Numbers[3] = {};
  UINTN Count = 0;
  while (!Rest.empty()) {
    Rest.remove_prefix(std::min(Rest.find_first_not_of(u' '), Rest.size()));
    if (Rest.empty()) break;
    const UINTN Blank = std::min(Rest.find(u' '), Rest.size());
    if (Count == 3 || !ReadRangeNumber(Rest.substr(0, Blank), Numbers[Count])) return false;
    ++Count;
    Rest.remove_prefix(Blank);
  }
  if (Count < 2) return false;
  Loop.Current = Numbers[0];
  Loop.End = Numbers[1];
  Loop.Step = Count == 3 ? Numbers[2] : (Loop.Current < Loop.End ? 1 : -1);
  // A step of 0 would never end.
  return Loop.Step != 0;
}

SHELL_STATUS StartRange(SHELL_SCRIPT_RECORD& Script, std::span<CHAR16* const> Items,
                        ForLoop& Loop) {
  for (UINTN Index = 0; Index + 1 < Items.size(); ++Index) {
    if (std::u16string_view{Items[Index]}.find(u')') != std::u16string_view::npos) {
      return SHELL_INVALID_PARAMETER;
    }
  }
  PoolString Text;
  for (const CHAR16* const Item : Items) {
    if (!Text.IsEmpty() && EFI_ERROR(Text.Append(u' '))) return SHELL_OUT_OF_RESOURCES;
    if (EFI_ERROR(Text.Append(Item))) return SHELL_OUT_OF_RESOURCES;
  }
  if (!ParseRange(Text, Loop)) {
    Report(Level1Str::BadArgumentOnLine, Text, Level1LineNumber(&Script));
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

bool IsIndexVariable(std::u16string_view Name) {
  return Name.size() == 2 && Name[0] == u'%' &&
         ((Name[1] >= u'a' && Name[1] <= u'z') || (Name[1] >= u'A' && Name[1] <= u'Z'));
}

// The first pass: the loop's state, or a failure that has been reported.
SHELL_STATUS StartLoop(SHELL_SCRIPT_RECORD& Script, std::span<CHAR16* const> Argv,
                       PoolPtr<ForLoop>& Loop) {
  if (!ShellScriptMoveToTag({ScriptDirection::Next, u"endfor", u"for", nullptr, true, true},
                            &Script)) {
    Report(Level1Str::NoMatch, u"EndFor", u"For", Level1LineNumber(&Script));
    return SHELL_DEVICE_ERROR;
  }
  if (!IsIndexVariable(Argv[1])) {
    Report(Level1Str::BadIndexVar, Argv[1]);
    return SHELL_INVALID_PARAMETER;
  }
  Loop = MakePool<ForLoop>();
  if (!Loop || EFI_ERROR(Loop->Name.Assign(Argv[1]))) return SHELL_OUT_OF_RESOURCES;
  Loop->RemoveSubstitution = FindSubstitution(Script, Loop->Name) == nullptr;
  if (Level1SameText(Argv[2], u"in")) {
    return EFI_ERROR(BuildList(Argv.subspan(3), *Loop)) ? SHELL_OUT_OF_RESOURCES : SHELL_SUCCESS;
  }
  if (Level1SameText(Argv[2], u"run")) return StartRange(Script, Argv.subspan(3), *Loop);
  Report(Level1Str::BadArgumentOnLine, Argv[2], Level1LineNumber(&Script));
  return SHELL_INVALID_PARAMETER;
}

// Sets the variable for the next pass; false when the loop is done.
bool NextPass(SHELL_SCRIPT_RECORD& Script, ForLoop& Loop, bool FirstPass, EFI_STATUS& Status) {
  if (Loop.Step != 0) {
    if (!FirstPass) Loop.Current += Loop.Step;
    const PoolString Value = Formatted(u"%d", Loop.Current);
    Status = Value ? SetSubstitution(Script, Loop.Name, Value) : EFI_OUT_OF_RESOURCES;
    return Loop.Step > 0 ? Loop.Current <= Loop.End : Loop.Current >= Loop.End;
  }
  if (Loop.NextValue == Loop.Values.size()) return false;
  Status = SetSubstitution(Script, Loop.Name, Loop.Values[Loop.NextValue++]);
  return true;
}

SHELL_STATUS EndLoop(SHELL_SCRIPT_RECORD& Script, SHELL_SCRIPT_LINE& Line) {
  const PoolPtr<ForLoop> Loop{static_cast<ForLoop*>(std::exchange(Line.Data, nullptr))};
  if (Loop->RemoveSubstitution) RemoveSubstitution(Script, Loop->Name);
  if (!ShellScriptMoveToTag({ScriptDirection::Next, u"endfor", u"for", nullptr, true}, &Script)) {
    Report(Level1Str::NoMatch, u"EndFor", u"For", Level1LineNumber(&Script));
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

std::span<CHAR16* const> Arguments() {
  const EFI_SHELL_PARAMETERS_PROTOCOL* const Parameters = ShellLibParameters();
  if (Parameters == nullptr) return {};
  return {Parameters->Argv, Parameters->Argc};
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdFor(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ShellLibEnsureInitialized();
  SHELL_SCRIPT_RECORD* const Script = ShellScriptActive();
  if (Script == nullptr || Script->CurrentLine == nullptr) {
    Report(Level1Str::OutsideScript, u"for");
    return SHELL_UNSUPPORTED;
  }
  const std::span<CHAR16* const> Argv = Arguments();
  if (Argv.size() < 4) {
    Report(Level1Str::TooFew, u"for");
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_SCRIPT_LINE& Line = *Script->CurrentLine;
  bool FirstPass = Line.Data == nullptr;
  if (FirstPass) {
    PoolPtr<ForLoop> Loop;
    const SHELL_STATUS Started = StartLoop(*Script, Argv, Loop);
    if (Started != SHELL_SUCCESS) return Started;
    Line.Data = Loop.Release();
    Line.FreeData = FreeLoop;
  }
  auto& Loop = *static_cast<ForLoop*>(Line.Data);
  // Entered anew from the line before (an inner loop of an outer one): a list starts over.
  if (Line.EnteredInSequence) {
    Line.EnteredInSequence = false;
    Loop.NextValue = 0;
    FirstPass = true;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  const bool GoesOn = NextPass(*Script, Loop, FirstPass, Status);
  if (EFI_ERROR(Status)) return SHELL_OUT_OF_RESOURCES;
  return GoesOn ? SHELL_SUCCESS : EndLoop(*Script, Line);
}

SHELL_STATUS EFIAPI ShellCmdEndfor(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ShellLibEnsureInitialized();
  SHELL_SCRIPT_RECORD* const Script = ShellScriptActive();
  if (Script == nullptr) {
    Report(Level1Str::OutsideScript, u"endfor");
    return SHELL_UNSUPPORTED;
  }
  if (Arguments().size() > 1) {
    Report(Level1Str::TooMany, u"endfor");
    return SHELL_INVALID_PARAMETER;
  }
  // The for line runs again and decides on the next pass.
  if (!ShellScriptMoveToTag({ScriptDirection::Previous, u"for", u"endfor"}, Script)) {
    Report(Level1Str::NoMatch, u"For", u"EndFor", Level1LineNumber(Script));
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}
