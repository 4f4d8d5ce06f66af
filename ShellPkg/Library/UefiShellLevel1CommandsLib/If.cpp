// if, else and endif: conditions of scripts.
#include <optional>
#include <span>

#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Library/StringLib.h>

#include "Level1Commands.h"
#include "Level1Strings.h"
#include "ScriptSearch.h"

namespace {

struct Condition {
  std::span<CHAR16* const> Argv;
  bool IgnoreCase = false;  // /i
  bool AsTexts = false;     // /s
};

enum class Connector : UINT8 { None, And, Or, Then };

enum class Operator : UINT8 { Gt, Lt, Eq, Ne, Ge, Le, Ugt, Ult, Uge, Ule };

struct OperatorName {
  const CHAR16* Name;
  Operator Kind;
};
// Tried in this order, each as a prefix of the argument.
constexpr OperatorName kOperators[] = {
    {u"gt", Operator::Gt},   {u"lt", Operator::Lt},   {u"eq", Operator::Eq},
    {u"ne", Operator::Ne},   {u"ge", Operator::Ge},   {u"le", Operator::Le},
    {u"==", Operator::Eq},   {u"ugt", Operator::Ugt}, {u"ult", Operator::Ult},
    {u"uge", Operator::Uge}, {u"ule", Operator::Ule},
};

struct StatusClass {
  const CHAR16* Keyword;
  UINT64 Bits;
};
constexpr StatusClass kStatusClasses[] = {
    {u"efierror", 0x8000000000000000ull},
    {u"pierror", 0xA000000000000000ull},
    {u"oemerror", 0xC000000000000000ull},
};

bool StartsWith(std::u16string_view Text, std::u16string_view Prefix) {
  return Text.size() >= Prefix.size() &&
         Level1SameText(Text.substr(0, Prefix.size()), PoolString::CopyOf(Prefix).CStr());
}

Connector ConnectorOf(const CHAR16* Argument) {
  if (Level1SameText(Argument, u"and")) return Connector::And;
  if (Level1SameText(Argument, u"or")) return Connector::Or;
  if (Level1SameText(Argument, u"then")) return Connector::Then;
  return Connector::None;
}

void Report(EFI_STRING_ID Id, const auto&... Values) {
  ShellLibPrintHii(gLevel1Strings, Id, Values...);
}

// "(text)" after a keyword: the text, or nothing when the parentheses are missing.
std::optional<PoolString> Parenthesised(std::u16string_view Remainder) {
  if (Remainder.size() < 2 || Remainder.front() != u'(' || Remainder.back() != u')') return {};
  return PoolString::CopyOf(Remainder.substr(1, Remainder.size() - 2));
}

bool IsNumber(const CHAR16* Text) {
  UINT64 Value = 0;
  bool Negative = false;
  return Level1ReadNumber(Text, Value, Negative);
}

bool IsAvailable(const CHAR16* Name) {
  if (!EFI_ERROR(ShellLibIsFile(Name))) return true;
  const PoolString Found = ShellLibFindFileInPath(Name);
  return Found && !EFI_ERROR(ShellLibIsFile(Found.CStr()));
}

bool HasProfile(const CHAR16* Name) {
  const CHAR16* const Profiles = ShellLibGetEnv(u"profiles");
  if (Profiles == nullptr) return false;
  const PoolString Listed = Formatted(u";%s;", Name);
  return Listed && std::u16string_view{Profiles}.find(Listed.View()) != std::u16string_view::npos;
}

// efierror(n), pierror(n), oemerror(n) as lasterror shows that status (its low 32 bits), any other
// text as it stands. Nothing (reported) for a malformed status item.
std::optional<PoolString> ReadStatusItem(const StatusClass& Class, std::u16string_view Remainder) {
  const UINTN Close = Remainder.find(u')');
  if (Remainder.empty() || Remainder.front() != u'(' || Close == std::u16string_view::npos) {
    Report(Level1Str::SyntaxAnalyzing, Class.Keyword);
    return {};
  }
  const PoolString Number = PoolString::CopyOf(Remainder.substr(1, Close - 1));
  if (!Number || !IsNumber(Number.CStr())) {
    Report(Level1Str::SyntaxAnalyzing, Class.Keyword);
    return {};
  }
  const UINT64 Status = ShellLibTextToUintn(Number.CStr()) | Class.Bits;
  return Formatted(u"0x%x", static_cast<UINT32>(Status));
}

const StatusClass* StatusClassOf(std::u16string_view Argument) {
  for (const StatusClass& Class : kStatusClasses) {
    if (StartsWith(Argument, Class.Keyword)) return &Class;
  }
  return nullptr;
}

std::optional<PoolString> ReadItem(std::u16string_view Argument) {
  if (const StatusClass* const Class = StatusClassOf(Argument)) {
    return ReadStatusItem(*Class, Argument.substr(StrLen(Class->Keyword)));
  }
  return PoolString::CopyOf(Argument);
}

bool Holds(Operator Kind, INTN Order) {
  switch (Kind) {
    case Operator::Gt:
    case Operator::Ugt:
      return Order > 0;
    case Operator::Lt:
    case Operator::Ult:
      return Order < 0;
    case Operator::Eq:
      return Order == 0;
    case Operator::Ne:
      return Order != 0;
    case Operator::Ge:
    case Operator::Uge:
      return Order >= 0;
    case Operator::Le:
    case Operator::Ule:
      return Order <= 0;
  }
  return false;
}

bool IsUnsigned(Operator Kind) {
  return Kind == Operator::Ugt || Kind == Operator::Ult || Kind == Operator::Uge ||
         Kind == Operator::Ule;
}

template <typename T>
INTN Order(T First, T Second) {
  return First < Second ? -1 : (First > Second ? 1 : 0);
}

UINT64 NumberOf(const CHAR16* Text) {
  UINT64 Value = 0;
  bool Negative = false;
  Level1ReadNumber(Text, Value, Negative);
  return Negative ? 0 - Value : Value;
}

bool Compare(const Condition& Shape, const PoolString& First, Operator Kind,
             const PoolString& Second) {
  if (!Shape.AsTexts && IsNumber(First.CStr()) && IsNumber(Second.CStr())) {
    const UINT64 Left = NumberOf(First.CStr());
    const UINT64 Right = NumberOf(Second.CStr());
    return Holds(Kind, IsUnsigned(Kind)
                           ? Order(Left, Right)
                           : Order(static_cast<INT64>(Left), static_cast<INT64>(Right)));
  }
  // With /i only the comparison ignoring case counts, so "ab ne AB" does not hold then.
  const INTN Texts = Shape.IgnoreCase ? ShellLibStriColl(First.CStr(), Second.CStr())
                                      : StrCompare(First.CStr(), Second.CStr());
  return Holds(Kind, Texts);
}

// item operator item over Argv[Start] to Argv[End].
std::optional<bool> EvaluateComparison(const Condition& Shape, UINTN Start, UINTN End) {
  if (Start + 1 >= End) {
    Report(Level1Str::SyntaxAnalyzing, Shape.Argv[Start]);
    return {};
  }
  if (StatusClassOf(Shape.Argv[Start]) == nullptr && End - Start + 1 > 3) {
    Report(Level1Str::SyntaxAfterItem, Shape.Argv[Start + 2]);
    return {};
  }
  const std::optional<PoolString> First = ReadItem(Shape.Argv[Start]);
  if (!First || !*First) return {};
  const OperatorName* Found = nullptr;
  for (const OperatorName& Each : kOperators) {
    if (StartsWith(Shape.Argv[Start + 1], Each.Name)) {
      Found = &Each;
      break;
    }
  }
  if (Found == nullptr) {
    Report(Level1Str::NoOperator, Shape.Argv[Start + 1]);
    return {};
  }
  const std::optional<PoolString> Second = ReadItem(Shape.Argv[Start + 2]);
  if (!Second || !*Second) return {};
  return Compare(Shape, *First, Found->Kind, *Second);
}

// A term without its "not"; nothing (reported) when it is malformed.
std::optional<bool> EvaluatePlainTerm(const Condition& Shape, UINTN Start, UINTN End) {
  const std::u16string_view Argument = Shape.Argv[Start];
  if (StartsWith(Argument, u"isint")) {
    const std::optional<PoolString> Value = Parenthesised(Argument.substr(5));
    if (!Value || !*Value) {
      Report(Level1Str::SyntaxAnalyzing, u"isint");
      return {};
    }
    return IsNumber(Value->CStr());
  }
  for (const std::u16string_view Keyword : {u"exists", u"exist"}) {
    if (!StartsWith(Argument, Keyword)) continue;
    const std::u16string_view Remainder = Argument.substr(Keyword.size());
    std::optional<PoolString> Path = Parenthesised(Remainder);
    if (!Path && Remainder.empty() && End == Start + 1) Path = PoolString::CopyOf(Shape.Argv[End]);
    if (!Path || !*Path) {
      Report(Level1Str::SyntaxAnalyzing, u"exist(s)");
      return {};
    }
    return !EFI_ERROR(ShellLibPathExists(Path->CStr()));
  }
  if (StartsWith(Argument, u"available")) {
    const std::optional<PoolString> Name = Parenthesised(Argument.substr(9));
    if (!Name || !*Name) {
      Report(Level1Str::SyntaxAnalyzing, u"available");
      return {};
    }
    return IsAvailable(Name->CStr());
  }
  if (StartsWith(Argument, u"profile")) {
    const std::optional<PoolString> Name = Parenthesised(Argument.substr(7));
    if (!Name || !*Name) {
      Report(Level1Str::SyntaxAnalyzing, u"profile");
      return {};
    }
    return HasProfile(Name->CStr());
  }
  return EvaluateComparison(Shape, Start, End);
}

// Argv[Start] to Argv[End]; only the whole word "not" negates.
std::optional<bool> EvaluateTerm(const Condition& Shape, UINTN Start, UINTN End) {
  const bool Negate = Level1SameText(Shape.Argv[Start], u"not");
  if (Negate && Start == End) {
    Report(Level1Str::SyntaxAnalyzing, Shape.Argv[Start]);
    return {};
  }
  const std::optional<bool> Result = EvaluatePlainTerm(Shape, Negate ? Start + 1 : Start, End);
  if (!Result) return {};
  return *Result != Negate;
}

bool Combine(Connector Previous, bool Value, bool Term) {
  if (Previous == Connector::Or) return Value || Term;
  if (Previous == Connector::And) return Value && Term;
  return Term;
}

// /i and /s lead the condition.
Condition ReadFlags(std::span<CHAR16* const> Argv, UINTN& Start) {
  Condition Shape{Argv};
  for (Start = 1; Start < Argv.size() && Start <= 3; ++Start) {
    if (Level1SameText(Argv[Start], u"/i")) {
      Shape.IgnoreCase = true;
    } else if (Level1SameText(Argv[Start], u"/s")) {
      Shape.AsTexts = true;
    } else {
      break;
    }
  }
  return Shape;
}

SHELL_STATUS SkipIfFalse(SHELL_SCRIPT_RECORD& Script, bool Value, const CHAR16* After) {
  if (EFI_ERROR(ShellScriptSkipFalseBranch(Script, Value))) {
    Report(Level1Str::SyntaxAfter, u"if", After);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// Walks the terms of the condition from Argv[Start] and moves to the branch that runs.
SHELL_STATUS RunCondition(SHELL_SCRIPT_RECORD& Script, const Condition& Shape, UINTN Position) {
  const std::span<CHAR16* const> Argv = Shape.Argv;
  bool Value = false;
  Connector Previous = Connector::None;
  while (Position < Argv.size()) {
    if (ConnectorOf(Argv[Position]) == Connector::Then) {
      if (Position + 1 != Argv.size()) {
        Report(Level1Str::ThenNotLast, u"if");
        return SHELL_INVALID_PARAMETER;
      }
      return SkipIfFalse(Script, Value, u"then");
    }
    UINTN End = Position;
    while (End < Argv.size() && ConnectorOf(Argv[End]) == Connector::None) ++End;
    if (End == Argv.size()) break;
    if (End == Position) {
      Report(Level1Str::SyntaxAnalyzing, Argv[Position]);
      return SHELL_INVALID_PARAMETER;
    }
    const Connector Next = ConnectorOf(Argv[End]);
    const std::optional<bool> Term = EvaluateTerm(Shape, Position, End - 1);
    if (!Term) return SHELL_INVALID_PARAMETER;
    Value = Combine(Previous, Value, *Term);
    // The rest of the line is not read once the outcome is certain.
    if ((Next == Connector::Or && Value) || (Next == Connector::And && !Value)) {
      return SkipIfFalse(Script, Value, Argv[Position]);
    }
    Position = Next == Connector::Then ? End : End + 1;
    Previous = Next;
  }
  Report(Level1Str::NoMatch, u"Then", u"If", Level1LineNumber(&Script));
  return SHELL_INVALID_PARAMETER;
}

std::span<CHAR16* const> Arguments() {
  const EFI_SHELL_PARAMETERS_PROTOCOL* const Parameters = ShellLibParameters();
  if (Parameters == nullptr) return {};
  return {Parameters->Argv, Parameters->Argc};
}

// Else and endif take no argument and belong to a running script: the script, or null with the
// status that says which of the two was missing.
SHELL_SCRIPT_RECORD* ScriptOfBareKeyword(const CHAR16* Keyword, SHELL_STATUS& Status) {
  ShellLibEnsureInitialized();
  if (Arguments().size() > 1) {
    Report(Level1Str::TooMany, u"if");
    Status = SHELL_INVALID_PARAMETER;
    return nullptr;
  }
  SHELL_SCRIPT_RECORD* const Script = ShellScriptActive();
  if (Script == nullptr) {
    Report(Level1Str::OutsideScript, Keyword);
    Status = SHELL_UNSUPPORTED;
  }
  return Script;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdIf(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ShellLibEnsureInitialized();
  SHELL_SCRIPT_RECORD* const Script = ShellScriptActive();
  if (Script == nullptr) {
    Report(Level1Str::OutsideScript, u"if");
    return SHELL_UNSUPPORTED;
  }
  const std::span<CHAR16* const> Argv = Arguments();
  if (Argv.size() < 3) {
    Report(Level1Str::TooFew, u"if");
    return SHELL_INVALID_PARAMETER;
  }
  if (!ShellScriptMoveToTag({ScriptDirection::Next, u"endif", u"if", nullptr, true, true},
                            Script)) {
    Report(Level1Str::NoMatch, u"EndIf", u"If", Level1LineNumber(Script));
    return SHELL_DEVICE_ERROR;
  }
  UINTN Start = 1;
  const Condition Shape = ReadFlags(Argv, Start);
  return RunCondition(*Script, Shape, Start);
}

SHELL_STATUS EFIAPI ShellCmdElse(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_SCRIPT_RECORD* const Script = ScriptOfBareKeyword(u"Else", Status);
  if (Script == nullptr) return Status;
  // A second else of the same if finds that else before its if.
  if (!ShellScriptMoveToTag({ScriptDirection::Previous, u"if", u"endif", nullptr, false, true},
                            Script) ||
      !ShellScriptMoveToTag({ScriptDirection::Previous, u"if", u"else", nullptr, false, true},
                            Script)) {
    Report(Level1Str::NoMatch, u"If", u"Else", Level1LineNumber(Script));
    return SHELL_DEVICE_ERROR;
  }
  // Reached only after the if part ran: the else part is skipped.
  if (!ShellScriptMoveToTag({ScriptDirection::Next, u"endif", u"if"}, Script)) {
    Report(Level1Str::NoMatch, u"EndIf", u"Else", Level1LineNumber(Script));
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ShellCmdEndif(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_SCRIPT_RECORD* const Script = ScriptOfBareKeyword(u"Endif", Status);
  if (Script == nullptr) return Status;
  if (!ShellScriptMoveToTag({ScriptDirection::Previous, u"if", u"endif", nullptr, false, true},
                            Script)) {
    Report(Level1Str::NoMatch, u"If", u"EndIf", Level1LineNumber(Script));
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}
