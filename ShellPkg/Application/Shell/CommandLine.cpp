// Command lines: scanning, expansion and running.
#include "CommandLine.h"

#include <algorithm>

#include <Library/ShellCommandLib.h>
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellMapLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SimpleTextInput.h>
#include <Protocol/SimpleTextOutput.h>
#include <ShellScript.h>
#include <Support/PoolPtr.h>

#include "Environment.h"
#include "Pipes.h"
#include "Redirection.h"
#include "Script.h"
#include "ShellProtocol.h"
#include "Strings.h"

EFI_SHELL_PARAMETERS_PROTOCOL* gShellParameters;

namespace {

constexpr CHAR16 kCaret = u'^';
constexpr CHAR16 kQuote = u'"';

bool IsBlank(CHAR16 Character) { return Character == u' ' || Character == u'\t'; }

bool IsNameStart(CHAR16 Character) {
  return (Character >= u'a' && Character <= u'z') || (Character >= u'A' && Character <= u'Z') ||
         Character == u'_';
}
bool IsNameCharacter(CHAR16 Character) {
  return IsNameStart(Character) || IsDecimalDigit(Character);
}

// Replaces every Find in Line by Value, from the start, never rescanning what was put in. With
// SkipAfterCaret an occurrence right after "^" stays.
EFI_STATUS ReplaceAll(PoolString& Line, std::u16string_view Find, std::u16string_view Value,
                      bool SkipAfterCaret) {
  UINTN Position = 0;
  while ((Position = Line.View().find(Find, Position)) != std::u16string_view::npos) {
    if (SkipAfterCaret && Position > 0 && Line[Position - 1] == kCaret) {
      Position += Find.size();
      continue;
    }
    RETURN_IF_ERROR(Line.Replace(Position, Find.size(), Value));
    Position += Value.size();
  }
  return EFI_SUCCESS;
}

// The first unescaped Target at or after Position, outside quotes; npos when there is none.
UINTN FindUnescaped(std::u16string_view Text, UINTN Position, CHAR16 Target) {
  for (; Position < Text.size(); ++Position) {
    if (Text[Position] == kCaret) {
      ++Position;
    } else if (Text[Position] == Target) {
      return Position;
    }
  }
  return std::u16string_view::npos;
}

// Removes the references that no variable resolved: a pair of "%" around a valid name.
EFI_STATUS RemoveUnresolved(PoolString& Line) {
  bool Quoted = false;
  for (UINTN Position = 0; Position < Line.Length(); ++Position) {
    const CHAR16 Character = Line[Position];
    if (Character == kCaret) {
      ++Position;
      continue;
    }
    if (Character == kQuote) Quoted = !Quoted;
    if (Character != u'%' || Quoted) continue;
    const UINTN Close = FindUnescaped(Line.View(), Position + 1, u'%');
    if (Close == std::u16string_view::npos) break;
    const std::u16string_view Name = Line.View().substr(Position + 1, Close - Position - 1);
    const bool IsName = !Name.empty() && IsNameStart(Name[0]) &&
                        std::all_of(Name.begin(), Name.end(), IsNameCharacter);
    if (IsName) {
      Line.Erase(Position, Close - Position + 1);
      --Position;
    } else {
      Position = Close;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ExpandAlias(PoolString& Line) {
  const UINTN Blank = std::min(Line.View().find(u' '), Line.Length());
  PoolString Word = PoolString::CopyOf(Line.View().substr(0, Blank));
  if (!Word) return EFI_OUT_OF_RESOURCES;
  if (ShellCommandIsRegistered(Word.CStr())) return EFI_SUCCESS;
  if (EFI_SHELL_PROTOCOL* const Shell = ShellLibShell()) {
    if (const CHAR16* const Value = Shell->GetAlias(Word.CStr(), nullptr)) {
      return Line.Replace(0, Blank, Value);
    }
  }
  for (const SHELL_ALIAS_ENTRY& Alias : ShellCommandBuiltinAliases()) {
    if (ShellLibStriColl(Alias.Alias.CStr(), Word.CStr()) == 0) {
      return Line.Replace(0, Blank, Alias.CommandString);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ExpandReferences(PoolString& Line) {
  for (const SHELL_ENV_ENTRY& Variable : ShellEnvCache()) {
    PoolString Reference = Formatted(u"%%%s%%", Variable.Name);
    if (!Reference) return EFI_OUT_OF_RESOURCES;
    RETURN_IF_ERROR(ReplaceAll(Line, Reference, Variable.Value, true));
  }
  // A loop's variables, which for and endfor keep on the running script.
  if (const SHELL_SCRIPT_RECORD* const Script = ShellCommandGetActiveScript()) {
    for (const SHELL_ALIAS_ENTRY& Pair : Script->SubstitutionList) {
      RETURN_IF_ERROR(ReplaceAll(Line, Pair.Alias, Pair.CommandString, true));
    }
  }
  RETURN_IF_ERROR(RemoveUnresolved(Line));
  return ReplaceAll(Line, u"^%", u"%", false);
}

// "cmd -? x" becomes "help cmd -? x".
EFI_STATUS RewriteHelpRequest(PoolString& Line) {
  if (Line.View().find(u'?') == std::u16string_view::npos) return EFI_SUCCESS;
  PoolVector<PoolString> Arguments;
  RETURN_IF_ERROR(ShellSplitArgs(Line.CStr(), true, Arguments));
  for (const PoolString& Argument : Arguments) {
    if (Argument.View().starts_with(u"-?")) return Line.Insert(0, u"help ");
  }
  return EFI_SUCCESS;
}

// Cuts the line at its first "#" that no "^" escapes.
void StripComment(PoolString& Line) {
  for (UINTN Position = 0; Position < Line.Length(); ++Position) {
    if (Line[Position] == kCaret && Position + 1 < Line.Length() && Line[Position + 1] == u'#') {
      ++Position;
    } else if (Line[Position] == u'#') {
      Line.Erase(Position);
      return;
    }
  }
}

bool ShellIsScriptOnlyCommand(const CHAR16* Name) {
  constexpr const CHAR16* kScriptOnly[] = {u"for", u"endfor", u"if", u"else", u"endif", u"goto"};
  return std::any_of(std::begin(kScriptOnly), std::end(kScriptOnly), [Name](const CHAR16* Command) {
    return ShellLibStriColl(Name, Command) == 0;
  });
}

// A command that runs in the shell itself: a registered one, or a dynamic one that another image
// published.
struct BuiltinCommand {
  const SHELL_COMMAND_ENTRY* Registered;
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* Dynamic;

  explicit operator bool() const { return Registered != nullptr || Dynamic != nullptr; }
  const CHAR16* Name() const {
    return Registered != nullptr ? Registered->Name.CStr() : Dynamic->CommandName;
  }
  SHELL_STATUS Run() const {
    if (Registered != nullptr) return Registered->Handler(nullptr, gST);
    return Dynamic->Handler(Dynamic, gST, gShellParameters, ShellLibShell());
  }
  // A dynamic command has no registration to say so; its result counts like a command's.
  bool AffectsLastError() const { return Registered == nullptr || Registered->AffectsLastError; }
};

BuiltinCommand FindBuiltin(const CHAR16* Name) {
  if (const SHELL_COMMAND_ENTRY* const Registered = ShellCommandFind(Name)) {
    return {Registered, nullptr};
  }
  return {nullptr, ShellCommandFindDynamic(Name)};
}

// Runs a command of the shell with the line's arguments as its Argv, which is put back after.
EFI_STATUS RunBuiltin(const BuiltinCommand& Command, PoolString& Line, EFI_STATUS* CommandStatus) {
  RETURN_IF_ERROR(ReplaceAll(Line, u"^#", u"#", false));
  PoolVector<PoolString> Arguments;
  RETURN_IF_ERROR(ShellSplitArgs(Line.CStr(), true, Arguments));
  PoolVector<CHAR16*> Argv;
  for (PoolString& Argument : Arguments) RETURN_IF_ERROR(Argv.Append(Argument.Get()));

  EFI_SHELL_PARAMETERS_PROTOCOL& Parameters = *gShellParameters;
  CHAR16** const SavedArgv = std::exchange(Parameters.Argv, Argv.data());
  const UINTN SavedArgc = std::exchange(Parameters.Argc, Argv.size());
  const SHELL_STATUS Result = Command.Run();
  Parameters.Argv = SavedArgv;
  Parameters.Argc = SavedArgc;

  if (CommandStatus != nullptr) {
    *CommandStatus = Result == SHELL_SUCCESS ? EFI_SUCCESS : EncodeError(Result);
  }
  if (Command.AffectsLastError()) ShellSetLastError(Result);
  if (ShellCommandExitRequested()) return static_cast<EFI_STATUS>(Result);
  if (Result != SHELL_SUCCESS && ShellIsScriptOnlyCommand(Command.Name())) return EFI_ABORTED;
  // An aborted command stops the script that runs it.
  if (Result == SHELL_ABORTED && ShellCommandGetActiveScript() != nullptr) return EFI_ABORTED;
  return EFI_SUCCESS;
}

// What a name that is no command names: a script, an image, a map, or nothing. Found receives
// the file of a script or image.
SHELL_OPERATION_TYPE ShellClassifyCommand(const PoolString& Name, PoolString& Found) {
  if (Name.IsEmpty()) return OpUnknown;
  if (Name.View().ends_with(u':')) {
    return Name.View().find(u' ') == std::u16string_view::npos &&
                   Name.View().find(u':') == Name.Length() - 1
               ? OpChangeMap
               : OpUnknown;
  }
  Found = ShellLibFindFileWithExtensions(Name.CStr());
  if (!Found) return OpUnknown;
  return Found.View().size() >= 5 &&
                 ShellLibStriColl(Found.CStr() + Found.Length() - 4, u".NSH") == 0
             ? OpScript
             : OpImage;
}

void ReportUnknown(const PoolString& Name, EFI_STATUS* CommandStatus) {
  ShellLibPrintHii(gShellStrings, ShellStr::NotRecognized, Name);
  ShellSetLastError(SHELL_NOT_FOUND);
  if (CommandStatus != nullptr) *CommandStatus = EFI_NOT_FOUND;
}

// Starts the image File with the line as its command line. Its whole status goes to the caller;
// lasterror gets the low 32 bits, as a command's result.
EFI_STATUS RunImage(const PoolString& File, const PoolString& Line, EFI_STATUS* CommandStatus) {
  EFI_SHELL_PROTOCOL* const Shell = ShellLibShell();
  if (Shell == nullptr) return EFI_UNSUPPORTED;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path{Shell->GetDevicePathFromFilePath(File.CStr())};
  if (!Path) return EFI_OUT_OF_RESOURCES;
  EFI_HANDLE Parent = gImageHandle;
  EFI_STATUS ImageStatus = EFI_SUCCESS;
  const EFI_STATUS Status =
      ShellStartImage(&Parent, Path.Get(), Line.CStr(), nullptr, &ImageStatus);
  const EFI_STATUS Result = EFI_ERROR(Status) ? Status : ImageStatus;
  if (CommandStatus != nullptr) *CommandStatus = Result;
  ShellSetLastError(static_cast<UINT32>(Result));
  return Status;
}

EFI_STATUS RunFile(SHELL_OPERATION_TYPE Type, const PoolString& Name, const PoolString& File,
                   PoolString& Line, EFI_STATUS* CommandStatus) {
  // A directory of that name is no command.
  if (!EFI_ERROR(ShellLibIsDirectory(File.CStr()))) {
    ReportUnknown(Name, CommandStatus);
    return EFI_SUCCESS;
  }
  if (Type == OpImage) return RunImage(File, Line, CommandStatus);
  PoolString Full = ShellLibQualifyPath(File.CStr());
  return ShellRunScriptFile(Full ? Full.CStr() : File.CStr(), Line.CStr(), *gShellParameters);
}

// The text of one stage: up to the next open "|", or the whole rest.
std::u16string_view StageAt(const CHAR16* Start) {
  return {Start, static_cast<UINTN>(ShellFindSplit(Start) - Start)};
}

// Every stage must name something that can run before any of them runs.
//   EFI_INVALID_PARAMETER  a stage is empty, which has been reported.
//   EFI_NOT_FOUND          a stage names nothing known, which has been reported.
EFI_STATUS CheckStages(const PoolString& Line) {
  for (const CHAR16* Start = Line.CStr();;) {
    PoolString Stage = PoolString::CopyOf(StageAt(Start));
    if (!Stage) return EFI_OUT_OF_RESOURCES;
    RETURN_IF_ERROR(ShellExpandVariables(Stage));
    const CHAR16* Walker = Stage.CStr();
    PoolString Name;
    if (EFI_ERROR(ShellGetNextArgument(Walker, Name, true))) {
      ShellLibPrintHii(gShellStrings, ShellStr::BadPipe);
      return EFI_INVALID_PARAMETER;
    }
    PoolString File;
    if (!ShellCommandIsRegistered(Name.CStr()) && ShellClassifyCommand(Name, File) == OpUnknown) {
      ShellLibPrintHii(gShellStrings, ShellStr::NotRecognized, Name);
      ShellSetLastError(SHELL_NOT_FOUND);
      return EFI_NOT_FOUND;
    }
    const CHAR16* const Split = ShellFindSplit(Start);
    if (*Split == u'\0') return EFI_SUCCESS;
    Start = Split + 1;
    // "|a " asks for ASCII; the stage starts after it.
    if (Start[0] == u'a' && (Start[1] == u' ' || Start[1] == u'\0')) ++Start;
  }
}

EFI_STATUS RunCheckedPipeline(const PoolString& Line, EFI_STATUS* CommandStatus) {
  const EFI_STATUS Checked = CheckStages(Line);
  if (EFI_ERROR(Checked)) {
    if (CommandStatus != nullptr) *CommandStatus = Checked;
    return Checked == EFI_INVALID_PARAMETER ? Checked : EFI_SUCCESS;
  }
  // The stages are known to be there, so what fails now is a stage, which has said so.
  const SHELL_PIPE_STAGE* const Enclosing = ShellActivePipeStage();
  return ShellRunPipeline(Line.CStr(), Enclosing ? Enclosing->StdIn : nullptr,
                          Enclosing ? Enclosing->StdOut : nullptr);
}

// Runs a command, script or image with its redirections in place.
EFI_STATUS RunRedirected(const BuiltinCommand& Command, SHELL_OPERATION_TYPE Type,
                         const PoolString& Name, const PoolString& File, PoolString& Line,
                         EFI_STATUS* CommandStatus) {
  SHELL_SAVED_HANDLES Saved{};
  EFI_STATUS Own = EFI_SUCCESS;
  EFI_STATUS Status = ShellApplyRedirection(Line, *gShellParameters, Saved);
  if (!EFI_ERROR(Status)) {
    ShellTrimBlanks(Line);
    Status = Command ? RunBuiltin(Command, Line, &Own) : RunFile(Type, Name, File, Line, &Own);
  } else {
    Own = Status;
  }
  // Output that did not all reach its target fails a command that saw nothing wrong, as a
  // redirection that cannot start does.
  const EFI_STATUS Written = ShellRestoreRedirection(*gShellParameters, Saved);
  if (EFI_ERROR(Written) && Own == EFI_SUCCESS) {
    Own = Written;
    ShellSetLastError(Written & ~kStatusErrorBit);
    if (!EFI_ERROR(Status)) Status = Written;
  }
  if (CommandStatus != nullptr) *CommandStatus = Own;
  return Status;
}

// A current directory that went away (deleted, or its medium removed) is no longer current.
void ForgetVanishedDirectory() {
  EFI_SHELL_PROTOCOL* const Shell = ShellLibShell();
  const CHAR16* const Directory = Shell != nullptr ? Shell->GetCurDir(nullptr) : nullptr;
  if (Directory == nullptr || !EFI_ERROR(ShellLibIsDirectory(Directory))) return;
  ShellEnvSetWorker(u"cwd", {}, true);
  gShellCurrentMap = nullptr;
}

void ReportError(EFI_STATUS Status) {
  if (const UINTN Line = ShellScriptCurrentLineNumber()) {
    ShellLibPrintHii(gShellStrings, ShellStr::ScriptError, Status, Line);
  } else {
    ShellLibPrintHii(gShellStrings, ShellStr::CommandError, Status);
  }
}

}  // namespace

const CHAR16* ShellFindFirstCharacter(const CHAR16* String, std::u16string_view Characters,
                                      CHAR16 Escape) {
  for (; *String != u'\0'; ++String) {
    if (*String == Escape) {
      if (String[1] == u'\0') break;
      ++String;
    } else if (Characters.find(*String) != std::u16string_view::npos) {
      return String;
    }
  }
  return String + StrLen(String);
}

void ShellTrimBlanks(PoolString& Text) {
  UINTN Start = 0;
  while (Start < Text.Length() && IsBlank(Text[Start])) ++Start;
  Text.Erase(0, Start);
  UINTN End = Text.Length();
  while (End > 0 && IsBlank(Text[End - 1])) --End;
  Text.Erase(End);
}

EFI_STATUS ShellGetNextArgument(const CHAR16*& Walker, PoolString& Argument, bool StripQuotes) {
  if (Walker == nullptr) return EFI_INVALID_PARAMETER;
  while (*Walker == u' ') ++Walker;
  if (*Walker == u'\0') {
    Walker = nullptr;
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16* End = ShellFindFirstCharacter(Walker, u" \"", kCaret);
  while (*End == kQuote) {
    const CHAR16* const Close = ShellFindFirstCharacter(End + 1, u"\"", kCaret);
    if (*Close == u'\0') {
      Walker = nullptr;
      return EFI_NOT_FOUND;
    }
    End = ShellFindFirstCharacter(Close + 1, u" \"", kCaret);
  }
  Argument.Reset();
  RETURN_IF_ERROR(Argument.Reserve(static_cast<UINTN>(End - Walker)));
  for (const CHAR16* Character = Walker; Character < End; ++Character) {
    if (*Character == kCaret && Character + 1 < End) {
      ++Character;
    } else if (*Character == kQuote && StripQuotes) {
      continue;
    }
    RETURN_IF_ERROR(Argument.Append(*Character));
  }
  Walker = End;
  return EFI_SUCCESS;
}

EFI_STATUS ShellSplitArgs(const CHAR16* CommandLine, bool StripQuotes,
                          PoolVector<PoolString>& Arguments) {
  Arguments.Clear();
  if (CommandLine == nullptr) return EFI_SUCCESS;
  const CHAR16* Walker = CommandLine;
  for (;;) {
    PoolString Argument;
    const EFI_STATUS Status = ShellGetNextArgument(Walker, Argument, StripQuotes);
    if (Status == EFI_OUT_OF_RESOURCES) return Status;
    if (EFI_ERROR(Status)) return EFI_SUCCESS;
    RETURN_IF_ERROR(Arguments.Append(std::move(Argument)));
  }
}

const CHAR16* ShellFindSplit(const CHAR16* CommandLine) {
  bool Quoted = false;
  for (const CHAR16* Character = CommandLine; *Character != u'\0'; ++Character) {
    if (*Character == kCaret) {
      if (Character[1] == u'\0') break;
      ++Character;
    } else if (*Character == kQuote) {
      Quoted = !Quoted;
    } else if (*Character == u'|' && !Quoted) {
      return Character;
    }
  }
  return CommandLine + StrLen(CommandLine);
}

EFI_STATUS ShellExpandVariables(PoolString& Line) {
  ShellTrimBlanks(Line);
  RETURN_IF_ERROR(ExpandAlias(Line));
  ShellTrimBlanks(Line);
  RETURN_IF_ERROR(ExpandReferences(Line));
  ShellTrimBlanks(Line);
  RETURN_IF_ERROR(RewriteHelpRequest(Line));
  ShellTrimBlanks(Line);
  return EFI_SUCCESS;
}

void ShellSetLastError(UINT64 Code) {
  const PoolString Text = Formatted(u"0x%Lx", Code);
  if (!Text) return;
  ShellEnvSetWorker(u"debuglasterror", Text, true);
  ShellEnvSetWorker(u"lasterror", Text, true);
}

EFI_STATUS ShellRunCommandLine(const CHAR16* CommandLine, EFI_STATUS* CommandStatus) {
  if (CommandStatus != nullptr) *CommandStatus = EFI_SUCCESS;
  PoolString Line = PoolString::CopyOf(CommandLine);
  if (!Line) return EFI_OUT_OF_RESOURCES;
  ShellTrimBlanks(Line);
  StripComment(Line);
  ShellTrimBlanks(Line);
  if (Line.IsEmpty()) return EFI_SUCCESS;
  RETURN_IF_ERROR(ShellExpandVariables(Line));
  if (Line.IsEmpty()) return EFI_SUCCESS;
  if (ShellContainsSplit(Line.CStr())) return RunCheckedPipeline(Line, CommandStatus);

  const CHAR16* Walker = Line.CStr();
  PoolString Name;
  if (EFI_ERROR(ShellGetNextArgument(Walker, Name, true))) {
    ReportUnknown(Name, CommandStatus);
    return EFI_SUCCESS;
  }
  const BuiltinCommand Command = FindBuiltin(Name.CStr());
  PoolString File;
  const SHELL_OPERATION_TYPE Type = Command ? OpBuiltin : ShellClassifyCommand(Name, File);
  EFI_STATUS Status = EFI_SUCCESS;
  switch (Type) {
    case OpUnknown:
      ReportUnknown(Name, CommandStatus);
      return EFI_SUCCESS;
    case OpChangeMap: {
      EFI_SHELL_PROTOCOL* const Shell = ShellLibShell();
      Status = Shell != nullptr ? Shell->SetCurDir(nullptr, Name.CStr()) : EFI_NOT_FOUND;
      if (EFI_ERROR(Status)) ShellLibPrintHii(gShellStrings, ShellStr::BadMapping, Name);
      if (CommandStatus != nullptr) *CommandStatus = Status;
      return Status;
    }
    default:
      Status = RunRedirected(Command, Type, Name, File, Line, CommandStatus);
      break;
  }
  if (EFI_ERROR(Status)) ReportError(Status);
  ForgetVanishedDirectory();
  // In a script only what must stop it is an error: a failed script-only command, an abort.
  if (ShellCommandGetActiveScript() != nullptr && Status != EFI_ABORTED &&
      !(Command && ShellIsScriptOnlyCommand(Command.Name())) && !ShellCommandExitRequested() &&
      Type == OpBuiltin) {
    Status = EFI_SUCCESS;
  }
  return Status;
}
