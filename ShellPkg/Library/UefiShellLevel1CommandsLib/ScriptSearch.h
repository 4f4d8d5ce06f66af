// The line searches that the script-control commands share: a matching tag (endif for if, for for
// endfor) at the same depth of nesting, or a label.
#pragma once

#include <ShellScript.h>

enum class ScriptDirection : UINT8 { Next, Previous };

struct ScriptTagSearch {
  ScriptDirection Direction;
  const CHAR16* Decrementer;      // The closing word ("endfor" when looking for a for's end).
  const CHAR16* Incrementer;      // The opening word, which nests.
  const CHAR16* Label = nullptr;  // ":name" for a jump; null for a tag.
  bool MovePast = false;          // The line after the target becomes current.
  bool FindOnly = false;          // Nothing moves.
  bool WrapAround = false;        // Goes on from the other end up to the current line.
};

// Whether Search finds its target from the line after the script's current one; the current line
// moves there unless FindOnly. With Label, a line is the target when its first word is the label
// outside any loop that starts after the current line; on the wrapped part (the lines before the
// current one) the label alone decides.
bool ShellScriptMoveToTag(const ScriptTagSearch& Search, SHELL_SCRIPT_RECORD* Script);

// Nothing when Value holds; otherwise makes the line after the matching else or endif current.
//   EFI_NOT_FOUND  there is neither.
EFI_STATUS ShellScriptSkipFalseBranch(SHELL_SCRIPT_RECORD& Script, bool Value);

// The first word of a script line: blanks and tabs skipped, up to the next blank or tab.
std::u16string_view ShellScriptFirstWord(std::u16string_view Text);

// Whether the two texts are equal ignoring case.
bool Level1SameText(std::u16string_view First, const CHAR16* Second);

// The number of the running script's current line; 0 without one.
UINTN Level1LineNumber(const SHELL_SCRIPT_RECORD* Script);
