// The script runner.
#include "Script.h"

#include <Library/AllocationLib.h>
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SimpleFileSystem.h>
#include <ShellScript.h>
#include <Support/PoolPtr.h>
#include <Support/ScopeExit.h>

#include "CommandLine.h"
#include "Environment.h"
#include "Strings.h"

namespace {

// %0 and %1 to %9.
constexpr UINTN kPositionalSlots = 10;
// Scripts that run scripts nest on the stack; one that calls itself would overflow it.
constexpr UINTN kNestingLimit = 32;
UINTN mDepth;

void FreeLine(SHELL_SCRIPT_LINE& Line) {
  if (Line.Data != nullptr) {
    if (Line.FreeData != nullptr) {
      Line.FreeData(Line.Data);
    } else {
      ReleasePool(Line.Data);
    }
  }
  const PoolPtr<SHELL_SCRIPT_LINE> Freed{&Line};
}

void FreeRecord(SHELL_SCRIPT_RECORD* Script) {
  if (Script == nullptr) return;
  for (SHELL_SCRIPT_LINE& Line : Script->LineList) {
    UnlinkNode(&Line.Link);
    FreeLine(Line);
  }
  for (SHELL_ALIAS_ENTRY& Pair : Script->SubstitutionList) {
    UnlinkNode(&Pair.Link);
    const PoolPtr<SHELL_ALIAS_ENTRY> Freed{&Pair};
  }
  const PoolPtr<SHELL_SCRIPT_RECORD> Freed{Script};
}

// Reads the file's lines; blank ones and those that begin with "#" are counted but not kept.
EFI_STATUS ReadLines(SHELL_FILE_HANDLE File, SHELL_SCRIPT_RECORD& Script) {
  bool Ascii = false;
  UINTN Number = 0;
  for (;;) {
    UINTN Size = 0;
    // The size probe tells the end of the file from an empty line.
    const EFI_STATUS Probe = ShellFileHandleReadLine(File, nullptr, &Size, false, &Ascii);
    if (Probe == EFI_END_OF_FILE) return EFI_SUCCESS;
    if (Probe != EFI_BUFFER_TOO_SMALL && EFI_ERROR(Probe)) return Probe;
    PoolString Text;
    RETURN_IF_ERROR(Text.Reserve(Size / sizeof(CHAR16)));
    Size = (Size / sizeof(CHAR16) + 1) * sizeof(CHAR16);
    RETURN_IF_ERROR(ShellFileHandleReadLine(File, Text.Get(), &Size, false, &Ascii));
    Text.Remeasure();
    ++Number;
    if (Text.IsEmpty() || Text[0] == u'#') continue;
    PoolPtr<SHELL_SCRIPT_LINE> Line = MakePool<SHELL_SCRIPT_LINE>();
    if (!Line) return EFI_OUT_OF_RESOURCES;
    Line->LineNumber = Number;
    Line->Text = std::move(Text);
    InsertNodeAtTail(&Script.LineList, &Line.Release()->Link);
  }
}

EFI_STATUS BuildRecord(const CHAR16* ScriptPath, const EFI_SHELL_PARAMETERS_PROTOCOL& Parameters,
                       SHELL_SCRIPT_RECORD& Script) {
  RETURN_IF_ERROR(Script.ScriptName.Assign(ScriptPath));
  Script.Argc = Parameters.Argc;
  if (Script.Argc == 0) return EFI_SUCCESS;
  RETURN_IF_ERROR(Script.Argv.Resize(kPositionalSlots));
  RETURN_IF_ERROR(Script.Argv[0].Assign(ScriptPath));
  for (UINTN Index = 1; Index < kPositionalSlots && Index < Parameters.Argc; ++Index) {
    RETURN_IF_ERROR(Script.Argv[Index].Assign(Parameters.Argv[Index]));
  }
  return EFI_SUCCESS;
}

// Replaces every Find by Value, without the caret rule.
EFI_STATUS ReplacePlain(PoolString& Line, std::u16string_view Find, std::u16string_view Value) {
  for (UINTN Position = 0; (Position = Line.View().find(Find, Position)) != Line.View().npos;) {
    RETURN_IF_ERROR(Line.Replace(Position, Find.size(), Value));
    Position += Value.size();
  }
  return EFI_SUCCESS;
}

// %9 down to %0 become the arguments; one that is not there reads as an empty quoted text.
EFI_STATUS PutParameters(PoolString& Line, const SHELL_SCRIPT_RECORD& Script) {
  CHAR16 Reference[] = u"%0";
  for (UINTN Slot = kPositionalSlots; Slot-- > 0;) {
    if (Script.Argc <= Slot || !Script.Argv[Slot]) continue;
    Reference[1] = static_cast<CHAR16>(u'0' + Slot);
    RETURN_IF_ERROR(ReplacePlain(Line, Reference, Script.Argv[Slot]));
  }
  for (UINTN Slot = 1; Slot < kPositionalSlots; ++Slot) {
    Reference[1] = static_cast<CHAR16>(u'0' + Slot);
    RETURN_IF_ERROR(ReplacePlain(Line, Reference, u"\"\""));
  }
  return EFI_SUCCESS;
}

// "^:" keeps its colon; the first "#" that no "^" escapes ends the line.
void CutComment(PoolString& Line) {
  for (UINTN Position = 0; Position < Line.Length(); ++Position) {
    if (Line[Position] == u'^' && Position + 1 < Line.Length() && Line[Position + 1] == u':') {
      Line.Erase(Position, 1);
    } else if (Line[Position] == u'^' && Position + 1 < Line.Length() &&
               Line[Position + 1] == u'#') {
      ++Position;
    } else if (Line[Position] == u'#') {
      Line.Erase(Position);
      return;
    }
  }
}

void EchoLine(std::u16string_view Line) {
  const CHAR16* const Directory = ShellEnvGet(u"cwd");
  if (Directory != nullptr && StrLen(Directory) >= 2) {
    ShellLibPrintHii(gShellStrings, ShellStr::PromptInDirectory, Directory);
  } else {
    ShellLibPrintHii(gShellStrings, ShellStr::Prompt);
  }
  PoolString Shown = PoolString::CopyOf(Line);
  if (Shown) ShellLibWriteMarkedText(Shown.Append(u"\r\n") == EFI_SUCCESS ? Shown.View() : Line);
}

// Runs one line of the script. The status stops the script when it is an error.
EFI_STATUS RunLine(const SHELL_SCRIPT_RECORD& Script, const SHELL_SCRIPT_LINE& Line) {
  PoolString Text = PoolString::CopyOf(Line.Text);
  if (!Text) return EFI_OUT_OF_RESOURCES;
  CutComment(Text);
  if (Text.IsEmpty()) return EFI_SUCCESS;
  RETURN_IF_ERROR(PutParameters(Text, Script));
  if (Text.Length() > kScriptLineLength) {
    ShellLibPrintHii(gShellStrings, ShellStr::ScriptError, EFI_BUFFER_TOO_SMALL, Line.LineNumber);
    return EFI_BUFFER_TOO_SMALL;
  }
  const std::u16string_view Body =
      Text.View().substr(std::min(Text.View().find_first_not_of(u' '), Text.Length()));
  if (Body.empty() || Body.front() == u':') return EFI_SUCCESS;
  if (Body.front() != u'@') {
    if (ShellCommandEchoIsOn()) EchoLine(Text);
    return ShellRunCommandLine(PoolString::CopyOf(Body).CStr());
  }
  // "@" hides the line; only "@echo -off" and "@echo -on" change the switch for good.
  const bool Echo = ShellCommandEchoIsOn();
  ShellCommandSetEchoOn(false);
  PoolString Command = PoolString::CopyOf(Body.substr(1));
  if (!Command) return EFI_OUT_OF_RESOURCES;
  const EFI_STATUS Status = ShellRunCommandLine(Command.CStr());
  if (Body != u"@echo -off" && Body != u"@echo -on") ShellCommandSetEchoOn(Echo);
  return Status;
}

// Formats the code of "exit /b" into lasterror, as a command's result is.
void StoreScriptExitCode() {
  const PoolString Text = Formatted(u"0x%Lx", ShellCommandExitCode());
  if (Text) {
    ShellEnvSetWorker(u"debuglasterror", Text, true);
    ShellEnvSetWorker(u"lasterror", Text, true);
  }
  ShellCommandRequestExit(false, 0);
}

void Run(SHELL_SCRIPT_RECORD& Script) {
  Script.CurrentLine = Script.LineList.First();
  while (Script.CurrentLine != nullptr) {
    SHELL_SCRIPT_LINE* const Line = Script.CurrentLine;
    const EFI_STATUS Status = RunLine(Script, *Line);
    if (ShellCommandGetScriptExit()) {
      StoreScriptExitCode();
      return;
    }
    if (ShellLibBreakRequested() || EFI_ERROR(Status) || ShellCommandExitRequested()) return;
    // A command that moved the line (goto, a loop's end) chose where the run goes on.
    if (Script.CurrentLine != Line) continue;
    Script.CurrentLine = Script.LineList.After(*Line);
    if (Script.CurrentLine != nullptr) Script.CurrentLine->EnteredInSequence = true;
  }
}

}  // namespace

UINTN ShellScriptCurrentLineNumber() {
  const SHELL_SCRIPT_RECORD* const Script = ShellCommandGetActiveScript();
  return Script != nullptr && Script->CurrentLine != nullptr ? Script->CurrentLine->LineNumber : 0;
}

EFI_STATUS ShellRunScriptFile(const CHAR16* ScriptPath, const CHAR16* CommandLine,
                              EFI_SHELL_PARAMETERS_PROTOCOL& Parameters) {
  if (EFI_ERROR(ShellLibIsFile(ScriptPath))) return EFI_INVALID_PARAMETER;
  if (mDepth == kNestingLimit) return EFI_OUT_OF_RESOURCES;
  ++mDepth;
  const ScopeExit Leave{[] { --mDepth; }};
  PoolVector<PoolString> Arguments;
  RETURN_IF_ERROR(ShellSplitArgs(CommandLine, false, Arguments));
  PoolVector<CHAR16*> Argv;
  for (PoolString& Argument : Arguments) RETURN_IF_ERROR(Argv.Append(Argument.Get()));
  CHAR16** const SavedArgv = std::exchange(Parameters.Argv, Argv.data());
  const UINTN SavedArgc = std::exchange(Parameters.Argc, Argv.size());
  const ScopeExit RestoreArguments{[&] {
    Parameters.Argv = SavedArgv;
    Parameters.Argc = SavedArgc;
  }};

  SHELL_FILE_HANDLE File = nullptr;
  RETURN_IF_ERROR(ShellLibOpenFileByName(ScriptPath, &File, EFI_FILE_MODE_READ, 0));
  const ScopeExit Close{[&File] { ShellLibCloseFile(&File); }};
  const bool Echo = ShellCommandEchoIsOn();

  SHELL_SCRIPT_RECORD* const Script = MakePool<SHELL_SCRIPT_RECORD>().Release();
  if (Script == nullptr) return EFI_OUT_OF_RESOURCES;
  ScopeExit Free{[Script] { FreeRecord(Script); }};
  RETURN_IF_ERROR(BuildRecord(ScriptPath, Parameters, *Script));
  RETURN_IF_ERROR(ReadLines(File, *Script));
  if (!ShellCommandPushScript(Script)) return EFI_OUT_OF_RESOURCES;
  Run(*Script);
  ShellCommandPopScript();
  // The switch is global, and nested scripts leave theirs; the outermost one puts it back.
  if (ShellCommandGetActiveScript() == nullptr) ShellCommandSetEchoOn(Echo);
  return EFI_SUCCESS;
}
