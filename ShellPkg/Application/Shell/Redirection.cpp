// Redirection of the standard handles for the time of one command.
#include "Redirection.h"

#include <algorithm>
#include <array>

#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>

#include "Environment.h"
#include "FileObjects.h"
#include "Pipes.h"
#include "Strings.h"

namespace {

constexpr UINT64 kOpenRead = EFI_FILE_MODE_READ;
constexpr UINT64 kOpenCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

enum Stream : UINTN { kInput, kOutput, kError, kStreamCount };
enum class Target { File, Variable };

struct Token {
  const CHAR16* Text;  // With the blank on each side.
  Stream Stream;
  Target Target;
  bool Append;
  bool Ascii;
  // Tokens (by index) whose presence keeps this one from being looked for.
  std::array<INT8, 2> SkippedAfter = {-1, -1};
};

// Searched in this order.
constexpr Token kTokens[] = {
    {u" 2>>v ", kError, Target::Variable, true, false},
    {u" 1>>v ", kOutput, Target::Variable, true, false},
    {u" >>v ", kOutput, Target::Variable, true, false, {1, -1}},
    {u" >v ", kOutput, Target::Variable, false, false, {1, 2}},
    {u" 1>>a ", kOutput, Target::File, true, true},
    {u" 1>> ", kOutput, Target::File, true, false},
    {u" >> ", kOutput, Target::File, true, false},
    {u" >>a ", kOutput, Target::File, true, true},
    {u" 1>a ", kOutput, Target::File, false, true},
    {u" >a ", kOutput, Target::File, false, true},
    {u" 2>> ", kError, Target::File, true, false},
    {u" 2>v ", kError, Target::Variable, false, false},
    {u" 1>v ", kOutput, Target::Variable, false, false},
    {u" 2>a ", kError, Target::File, false, true},
    {u" 2> ", kError, Target::File, false, false},
    {u" 1> ", kOutput, Target::File, false, false},
    {u" > ", kOutput, Target::File, false, false},
    {u" < ", kInput, Target::File, false, false},
    {u" <a ", kInput, Target::File, false, true},
    {u" <v ", kInput, Target::Variable, false, false},
};

struct StreamTargets {
  PoolString File;
  PoolString Variable;
  bool Append = false;
  bool Unicode = true;
};

// The line with every character between a pair of unescaped quotes made a blank.
EFI_STATUS BlankQuotedText(const PoolString& Line, PoolString& Copy) {
  RETURN_IF_ERROR(Copy.Assign(Line));
  CHAR16* const Text = Copy.Get();
  bool Quoted = false;
  for (UINTN Index = 0; Index < Copy.Length(); ++Index) {
    if (Text[Index] == u'^' && Index + 1 < Copy.Length() && Text[Index + 1] == u'"') {
      ++Index;
      if (Quoted) Text[Index - 1] = Text[Index] = u' ';
    } else if (Text[Index] == u'"') {
      Quoted = !Quoted;
    } else if (Quoted) {
      Text[Index] = u' ';
    }
  }
  return EFI_SUCCESS;
}

// A target's name: a quoted text, else the text up to the next blank. Empty when there is none.
std::u16string_view FileNameAt(std::u16string_view Text) {
  if (!Text.empty() && Text.front() == u'"') {
    Text.remove_prefix(1);
    return Text.substr(0, Text.find(u'"'));
  }
  Text.remove_prefix(std::min(Text.find_first_not_of(u' '), Text.size()));
  return Text.substr(0, Text.find(u' '));
}

// A variable's name may be written "%name%".
std::u16string_view VariableNameAt(std::u16string_view Text) {
  if (!Text.empty() && Text.front() == u'%') {
    Text.remove_prefix(1);
    Text = Text.substr(0, Text.find(u'%'));
  }
  return FileNameAt(Text);
}

struct Scan {
  std::array<StreamTargets, kStreamCount> Streams;
  UINTN FirstToken = std::u16string_view::npos;
  bool InputIsAscii = false;
  bool Redundant = false;
};

// Finds the tokens, notes their targets, and cuts the line at the first of them.
EFI_STATUS FindTokens(PoolString& Line, Scan& Found) {
  PoolString Copy;
  RETURN_IF_ERROR(BlankQuotedText(Line, Copy));
  std::array<bool, std::size(kTokens)> Present{};
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < std::size(kTokens) && !EFI_ERROR(Status); ++Index) {
    const Token& Token = kTokens[Index];
    if (std::any_of(Token.SkippedAfter.begin(), Token.SkippedAfter.end(),
                    [&](INT8 Other) { return Other >= 0 && Present[Other]; })) {
      continue;
    }
    const std::u16string_view Text{Token.Text};
    const UINTN Position = Copy.View().find(Text);
    if (Position == std::u16string_view::npos) continue;
    Present[Index] = true;
    std::fill_n(Copy.Get() + Position, Text.size(), u' ');
    Found.FirstToken = std::min(Found.FirstToken, Position);
    StreamTargets& Stream = Found.Streams[Token.Stream];
    PoolString& Name = Token.Target == Target::File ? Stream.File : Stream.Variable;
    if (Name) {
      Status = EFI_INVALID_PARAMETER;
      break;
    }
    // Names come from the line itself: the copy has lost what was quoted.
    const std::u16string_view Rest = Line.View().substr(Position + Text.size());
    RETURN_IF_ERROR(
        Name.Assign(Token.Target == Target::File ? FileNameAt(Rest) : VariableNameAt(Rest)));
    Stream.Append = Token.Append;
    if (Token.Ascii) Stream.Unicode = false;
    if (Token.Stream == kInput && Token.Ascii) Found.InputIsAscii = true;
    if (Copy.View().find(Text, Position + Text.size()) != std::u16string_view::npos) {
      Status = EFI_NOT_FOUND;
      Found.Redundant = true;
    }
  }
  if (Found.FirstToken < Line.Length()) Line.Erase(Found.FirstToken);
  if (EFI_ERROR(Status)) return Status;
  for (const StreamTargets& Stream : Found.Streams) {
    if ((Stream.File && Stream.File.IsEmpty()) || (Stream.Variable && Stream.Variable.IsEmpty())) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

bool SameName(const PoolString& First, const PoolString& Second) {
  return First && Second && ShellLibStriColl(First.CStr(), Second.CStr()) == 0;
}

bool IsNulName(const PoolString& Name) { return ShellLibStriColl(Name.CStr(), u"NUL") == 0; }

bool FileExists(EFI_SHELL_PROTOCOL& Shell, const CHAR16* Name) {
  SHELL_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(Shell.OpenFileByName(Name, &File, kOpenRead))) return false;
  Shell.CloseFile(File);
  return true;
}

// Whether the targets can be used together, with the pipe, and as the files and variables are.
bool TargetsAreSound(EFI_SHELL_PROTOCOL& Shell, const Scan& Found, const PoolString& Line) {
  const StreamTargets& In = Found.Streams[kInput];
  const StreamTargets& Out = Found.Streams[kOutput];
  const StreamTargets& Err = Found.Streams[kError];
  if (SameName(Err.File, Out.File) || SameName(Err.File, In.File) || SameName(Out.File, In.File) ||
      SameName(Err.Variable, In.Variable) || SameName(Out.Variable, In.Variable) ||
      SameName(Err.Variable, Out.Variable)) {
    return false;
  }
  if (const SHELL_PIPE_STAGE* const Stage = ShellActivePipeStage()) {
    if (Stage->StdIn != nullptr && (In.File || In.Variable)) return false;
    if (Stage->StdOut != nullptr && (Out.File || Out.Variable)) return false;
  }
  for (const StreamTargets* Stream : {&In, &Out, &Err}) {
    if (Stream->File && Stream->Variable) return false;
  }
  for (const StreamTargets* Stream : {&Out, &Err}) {
    if (!Stream->Variable) continue;
    bool Volatile = true;
    if (!EFI_ERROR(ShellEnvIsVolatile(Stream->Variable.CStr(), Volatile)) && !Volatile)
      return false;
    // The shell keeps these itself; a command may not write them.
    if (ShellEnvIsReadOnly(Stream->Variable.CStr())) return false;
  }
  if (Line.View().find(u"connect -r") != std::u16string_view::npos &&
      (Out.File || Out.Variable || Err.File || Err.Variable)) {
    return false;
  }
  for (const StreamTargets* Stream : {&Out, &Err}) {
    if (!Stream->File || !Stream->Append || IsNulName(Stream->File)) continue;
    if (!FileExists(Shell, Stream->File.CStr())) continue;
    const bool Tagged = !EFI_ERROR(ShellFileIsUnicode(Stream->File.CStr()));
    if (Tagged != Stream->Unicode) return false;
  }
  return true;
}

EFI_STATUS WriteTag(EFI_SHELL_PROTOCOL& Shell, SHELL_FILE_HANDLE File) {
  CHAR16 Tag = kUnicodeFileTag;
  UINTN Size = sizeof(Tag);
  return Shell.WriteFile(File, &Size, &Tag);
}

// Opens an output or error file: replaced, or appended at its end, with the tag at the start of
// a UCS-2 file; an ASCII one is wrapped. Created tells whether the file is new; a new one that
// cannot take its tag goes again.
EFI_STATUS OpenOutputFile(EFI_SHELL_PROTOCOL& Shell, const StreamTargets& Stream,
                          SHELL_FILE_HANDLE& Opened, bool& Created) {
  const CHAR16* const Name = Stream.File.CStr();
  const bool Nul = IsNulName(Stream.File);
  Created = !Nul && !FileExists(Shell, Name);
  if (!Stream.Append && !Nul) Shell.DeleteFileByName(Name);
  SHELL_FILE_HANDLE File = nullptr;
  RETURN_IF_ERROR(Shell.OpenFileByName(Name, &File, kOpenCreate));
  if (File == nullptr) return EFI_INVALID_PARAMETER;
  if (!Nul) {
    UINT64 Size = 0;
    EFI_STATUS Status = Stream.Append ? Shell.GetFileSize(File, &Size) : EFI_SUCCESS;
    if (!EFI_ERROR(Status) && Size != 0) {
      Status = Shell.SetFilePosition(File, Size);
    } else if (!EFI_ERROR(Status) && Stream.Unicode) {
      Status = WriteTag(Shell, File);
    }
    if (EFI_ERROR(Status)) {
      if (Created) {
        Shell.DeleteFile(File);
      } else {
        Shell.CloseFile(File);
      }
      return Status;
    }
  }
  if (!Stream.Unicode) {
    SHELL_FILE_HANDLE const Wrapped = WrapFileCreate(static_cast<EFI_FILE_PROTOCOL*>(File));
    if (Wrapped == nullptr) {
      Shell.CloseFile(File);
      return EFI_OUT_OF_RESOURCES;
    }
    File = Wrapped;
  }
  Opened = File;
  return EFI_SUCCESS;
}

EFI_STATUS OpenOutputVariable(const StreamTargets& Stream, SHELL_FILE_HANDLE& Opened) {
  // Through the writer, so that the cache loses the old value too.
  if (!Stream.Append) ShellEnvSetWorker(Stream.Variable.CStr(), {}, true);
  Opened = EnvFileCreate(Stream.Variable.CStr());
  return Opened != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS OpenInput(EFI_SHELL_PROTOCOL& Shell, const StreamTargets& Stream,
                     SHELL_FILE_HANDLE& Opened) {
  SHELL_FILE_HANDLE File = nullptr;
  if (Stream.Variable) {
    File = EnvFileCreate(Stream.Variable.CStr());
    if (File == nullptr) return EFI_OUT_OF_RESOURCES;
    // Two bytes hold only the tag, so a variable with a value answers that it does not fit.
    CHAR16 Probe = 0;
    UINTN Size = sizeof(Probe);
    if (Shell.ReadFile(File, &Size, &Probe) != EFI_BUFFER_TOO_SMALL) {
      Shell.CloseFile(File);
      return EFI_INVALID_PARAMETER;
    }
  } else {
    RETURN_IF_ERROR(Shell.OpenFileByName(Stream.File.CStr(), &File, kOpenRead));
  }
  if (!Stream.Unicode) {
    SHELL_FILE_HANDLE const Wrapped = WrapFileCreate(static_cast<EFI_FILE_PROTOCOL*>(File));
    if (Wrapped == nullptr) {
      Shell.CloseFile(File);
      return EFI_OUT_OF_RESOURCES;
    }
    File = Wrapped;
  }
  Opened = File;
  return EFI_SUCCESS;
}

// Makes File the stream's handle and a text output over it the system table's console.
EFI_STATUS PlaceOutput(SHELL_FILE_HANDLE File, SHELL_FILE_HANDLE& Handle,
                       EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*& Console, EFI_HANDLE& ConsoleHandle) {
  Handle = File;
  EFI_HANDLE New = nullptr;
  SHELL_FILE_TEXT_OUT* const TextOut =
      FileTextOutCreate(static_cast<EFI_FILE_PROTOCOL*>(File), &New, Console);
  if (TextOut == nullptr) return EFI_OUT_OF_RESOURCES;
  Console = &TextOut->Protocol;
  ConsoleHandle = New;
  return EFI_SUCCESS;
}

EFI_STATUS PlaceInput(SHELL_FILE_HANDLE File, EFI_SHELL_PARAMETERS_PROTOCOL& Parameters) {
  Parameters.StdIn = File;
  EFI_HANDLE New = nullptr;
  SHELL_FILE_TEXT_IN* const TextIn = FileTextInCreate(static_cast<EFI_FILE_PROTOCOL*>(File), &New);
  if (TextIn == nullptr) return EFI_OUT_OF_RESOURCES;
  gST->ConIn = &TextIn->Protocol;
  gST->ConsoleInHandle = New;
  return EFI_SUCCESS;
}

// The command's writes to a target go through a watch file, so that a failed one is known after.
EFI_STATUS Watch(EFI_SHELL_PROTOCOL& Shell, SHELL_FILE_HANDLE& File, bool Created = false) {
  SHELL_FILE_HANDLE const Watched = WatchFileCreate(static_cast<EFI_FILE_PROTOCOL*>(File), Created);
  if (Watched == nullptr) {
    Shell.CloseFile(File);
    return EFI_OUT_OF_RESOURCES;
  }
  File = Watched;
  return EFI_SUCCESS;
}

EFI_STATUS OpenTargets(EFI_SHELL_PROTOCOL& Shell, const Scan& Found,
                       EFI_SHELL_PARAMETERS_PROTOCOL& Parameters) {
  const StreamTargets& In = Found.Streams[kInput];
  const StreamTargets& Out = Found.Streams[kOutput];
  const StreamTargets& Err = Found.Streams[kError];
  SHELL_FILE_HANDLE File = nullptr;
  bool Created = false;
  if (Err.File) {
    RETURN_IF_ERROR(OpenOutputFile(Shell, Err, File, Created));
    RETURN_IF_ERROR(Watch(Shell, File, Created));
    RETURN_IF_ERROR(PlaceOutput(File, Parameters.StdErr, gST->StdErr, gST->StandardErrorHandle));
  }
  if (Out.File) {
    RETURN_IF_ERROR(OpenOutputFile(Shell, Out, File, Created));
    RETURN_IF_ERROR(Watch(Shell, File, Created));
    RETURN_IF_ERROR(PlaceOutput(File, Parameters.StdOut, gST->ConOut, gST->ConsoleOutHandle));
  }
  if (Out.Variable) {
    RETURN_IF_ERROR(OpenOutputVariable(Out, File));
    RETURN_IF_ERROR(Watch(Shell, File));
    RETURN_IF_ERROR(PlaceOutput(File, Parameters.StdOut, gST->ConOut, gST->ConsoleOutHandle));
  }
  if (Err.Variable) {
    RETURN_IF_ERROR(OpenOutputVariable(Err, File));
    RETURN_IF_ERROR(Watch(Shell, File));
    RETURN_IF_ERROR(PlaceOutput(File, Parameters.StdErr, gST->StdErr, gST->StandardErrorHandle));
  }
  if (In.Variable || In.File) {
    RETURN_IF_ERROR(OpenInput(Shell, In, File));
    RETURN_IF_ERROR(PlaceInput(File, Parameters));
  }
  return EFI_SUCCESS;
}

// The message goes to the console the command would have had, not into a target.
// Only a token given twice is redundant; a target that is not found failed to open. The message
// goes to the output the command would have had, not into a target already in place.
void ReportFailure(bool Redundant, EFI_SHELL_PARAMETERS_PROTOCOL& Parameters,
                   const SHELL_SAVED_HANDLES& Saved) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* const Console = std::exchange(gST->ConOut, Saved.ConOut);
  SHELL_FILE_HANDLE const Output = std::exchange(Parameters.StdOut, Saved.StdOut);
  ShellLibPrintHii(gShellStrings,
                   Redundant ? ShellStr::RedundantRedirection : ShellStr::RedirectFailed);
  Parameters.StdOut = Output;
  gST->ConOut = Console;
}

}  // namespace

EFI_STATUS ShellFileIsUnicode(const CHAR16* FileName) {
  EFI_SHELL_PROTOCOL* const Shell = ShellLibShell();
  SHELL_FILE_HANDLE File = nullptr;
  if (Shell == nullptr || EFI_ERROR(Shell->OpenFileByName(FileName, &File, kOpenRead))) {
    return EFI_BUFFER_TOO_SMALL;
  }
  CHAR16 Tag = 0;
  UINTN Size = sizeof(Tag);
  const EFI_STATUS Status = Shell->ReadFile(File, &Size, &Tag);
  Shell->CloseFile(File);
  const bool Tagged = !EFI_ERROR(Status) && Size == sizeof(Tag) && Tag == kUnicodeFileTag;
  return Tagged ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}

void ShellUpdateTableCrc(EFI_TABLE_HEADER& Header) {
  Header.CRC32 = 0;
  UINT32 Crc = 0;
  gBS->CalculateCrc32(&Header, Header.HeaderSize, &Crc);
  Header.CRC32 = Crc;
}

EFI_STATUS ShellApplyRedirection(PoolString& Line, EFI_SHELL_PARAMETERS_PROTOCOL& Parameters,
                                 SHELL_SAVED_HANDLES& Saved) {
  Saved = {Parameters.StdIn,        Parameters.StdOut, Parameters.StdErr,     gST->ConIn,
           gST->ConsoleInHandle,    gST->ConOut,       gST->ConsoleOutHandle, gST->StdErr,
           gST->StandardErrorHandle};
  gShellInputIsAscii = false;
  Scan Found;
  EFI_STATUS Status = FindTokens(Line, Found);
  // The pipe's capture takes what the command prints on the console, too.
  if (const SHELL_PIPE_STAGE* const Stage = ShellActivePipeStage(); Stage && !EFI_ERROR(Status)) {
    if (Stage->StdIn != nullptr) Status = PlaceInput(Stage->StdIn, Parameters);
    if (Stage->StdOut != nullptr && !EFI_ERROR(Status)) {
      Status = PlaceOutput(Stage->StdOut, Parameters.StdOut, gST->ConOut, gST->ConsoleOutHandle);
    }
  }
  if (!EFI_ERROR(Status) && Found.FirstToken != std::u16string_view::npos) {
    EFI_SHELL_PROTOCOL* const Shell = ShellLibShell();
    if (Shell == nullptr) {
      Status = EFI_UNSUPPORTED;
    } else if (!TargetsAreSound(*Shell, Found, Line)) {
      Status = EFI_INVALID_PARAMETER;
    } else {
      gShellInputIsAscii = Found.InputIsAscii;
      Status = OpenTargets(*Shell, Found, Parameters);
    }
  }
  ShellUpdateTableCrc(gST->Hdr);
  if (gST->ConIn == nullptr || gST->ConOut == nullptr) Status = EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(Status)) {
    for (SHELL_FILE_HANDLE Opened : {Parameters.StdOut, Parameters.StdErr}) {
      WatchFileAbandon(static_cast<EFI_FILE_PROTOCOL*>(Opened));
    }
    ReportFailure(Status == EFI_NOT_FOUND && Found.Redundant, Parameters, Saved);
  }
  return Status;
}

EFI_STATUS ShellRestoreRedirection(EFI_SHELL_PARAMETERS_PROTOCOL& Parameters,
                                   const SHELL_SAVED_HANDLES& Saved) {
  EFI_STATUS Written = WatchFileFailure(static_cast<EFI_FILE_PROTOCOL*>(Parameters.StdOut));
  if (!EFI_ERROR(Written)) {
    Written = WatchFileFailure(static_cast<EFI_FILE_PROTOCOL*>(Parameters.StdErr));
  }
  EFI_SHELL_PROTOCOL* const Shell = ShellLibShell();
  const SHELL_PIPE_STAGE* const Stage = ShellActivePipeStage();
  const auto Close = [Shell](SHELL_FILE_HANDLE File, SHELL_FILE_HANDLE Kept) {
    if (File != nullptr && File != Kept && Shell != nullptr) Shell->CloseFile(File);
  };
  if (Parameters.StdIn != Saved.StdIn) Close(Parameters.StdIn, Stage ? Stage->StdIn : nullptr);
  if (Parameters.StdOut != Saved.StdOut) Close(Parameters.StdOut, Stage ? Stage->StdOut : nullptr);
  if (Parameters.StdErr != Saved.StdErr) Close(Parameters.StdErr, nullptr);
  Parameters.StdIn = Saved.StdIn;
  Parameters.StdOut = Saved.StdOut;
  Parameters.StdErr = Saved.StdErr;
  if (gST->ConIn != Saved.ConIn) {
    FileTextInClose(reinterpret_cast<SHELL_FILE_TEXT_IN*>(gST->ConIn));
    gST->ConIn = Saved.ConIn;
    gST->ConsoleInHandle = Saved.ConsoleInHandle;
  }
  if (gST->ConOut != Saved.ConOut) {
    FileTextOutClose(reinterpret_cast<SHELL_FILE_TEXT_OUT*>(gST->ConOut));
    gST->ConOut = Saved.ConOut;
    gST->ConsoleOutHandle = Saved.ConsoleOutHandle;
  }
  if (gST->StdErr != Saved.StdErrOut) {
    FileTextOutClose(reinterpret_cast<SHELL_FILE_TEXT_OUT*>(gST->StdErr));
    gST->StdErr = Saved.StdErrOut;
    gST->StandardErrorHandle = Saved.StandardErrorHandle;
  }
  ShellUpdateTableCrc(gST->Hdr);
  // On the console that the command had, now that the targets are gone.
  if (EFI_ERROR(Written)) ShellLibPrintHii(gShellStrings, ShellStr::RedirectFailed);
  return Written;
}
