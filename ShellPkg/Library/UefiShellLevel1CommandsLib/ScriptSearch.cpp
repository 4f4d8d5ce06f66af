// The line searches of the script-control commands.
#include "ScriptSearch.h"

#include <Library/ShellLib.h>

namespace {

SHELL_SCRIPT_LINE* Step(const SHELL_SCRIPT_RECORD& Script, ScriptDirection Direction,
                        const SHELL_SCRIPT_LINE& Line) {
  return Direction == ScriptDirection::Next ? Script.LineList.After(Line)
                                            : Script.LineList.Before(Line);
}

// Tests one line, keeping the nesting depth in Depth.
bool IsTarget(const ScriptTagSearch& Search, std::u16string_view Word, UINTN& Depth) {
  if (Level1SameText(Word, Search.Incrementer)) {
    ++Depth;
  } else if (Level1SameText(Word, Search.Decrementer)) {
    if (Depth > 0) {
      --Depth;
    } else if (Search.Label == nullptr) {
      return true;
    }
  }
  if (Search.Label == nullptr) return Depth == 0;
  return Depth == 0 && Level1SameText(Word, Search.Label);
}

bool Arrive(const ScriptTagSearch& Search, SHELL_SCRIPT_RECORD& Script, SHELL_SCRIPT_LINE& Line) {
  if (!Search.FindOnly) {
    Script.CurrentLine = Search.MovePast ? Step(Script, Search.Direction, Line) : &Line;
  }
  return true;
}

}  // namespace

std::u16string_view ShellScriptFirstWord(std::u16string_view Text) {
  const UINTN Start = std::min(Text.find_first_not_of(u" \t"), Text.size());
  Text.remove_prefix(Start);
  return Text.substr(0, std::min(Text.find_first_of(u" \t"), Text.size()));
}

bool Level1SameText(std::u16string_view First, const CHAR16* Second) {
  const PoolString Copy = PoolString::CopyOf(First);
  return Copy && ShellLibStriColl(Copy.CStr(), Second) == 0;
}

UINTN Level1LineNumber(const SHELL_SCRIPT_RECORD* Script) {
  return Script != nullptr && Script->CurrentLine != nullptr ? Script->CurrentLine->LineNumber : 0;
}

bool ShellScriptMoveToTag(const ScriptTagSearch& Search, SHELL_SCRIPT_RECORD* Script) {
  if (Script == nullptr || Script->CurrentLine == nullptr) return false;
  UINTN Depth = Search.Label == nullptr ? 1 : 0;
  for (SHELL_SCRIPT_LINE* Line = Step(*Script, Search.Direction, *Script->CurrentLine);
       Line != nullptr; Line = Step(*Script, Search.Direction, *Line)) {
    if (IsTarget(Search, ShellScriptFirstWord(Line->Text), Depth)) {
      return Arrive(Search, *Script, *Line);
    }
  }
  if (!Search.WrapAround || Search.Label == nullptr) return false;
  // The lines before the current one: a loop there has started before the jump, so its labels
  // count too.
  for (SHELL_SCRIPT_LINE& Line : Script->LineList) {
    if (&Line == Script->CurrentLine) break;
    if (Level1SameText(ShellScriptFirstWord(Line.Text), Search.Label)) {
      return Arrive(Search, *Script, Line);
    }
  }
  return false;
}

EFI_STATUS ShellScriptSkipFalseBranch(SHELL_SCRIPT_RECORD& Script, bool Value) {
  if (Value) return EFI_SUCCESS;
  UINTN Depth = 1;
  for (SHELL_SCRIPT_LINE* Line = Script.LineList.After(*Script.CurrentLine); Line != nullptr;
       Line = Script.LineList.After(*Line)) {
    const std::u16string_view Word = ShellScriptFirstWord(Line->Text);
    if (Level1SameText(Word, u"if")) {
      ++Depth;
    } else if (Level1SameText(Word, u"else") && Depth == 1) {
      Depth = 0;
    } else if (Level1SameText(Word, u"endif")) {
      --Depth;
    }
    if (Depth == 0) {
      Script.CurrentLine = Script.LineList.After(*Line);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
