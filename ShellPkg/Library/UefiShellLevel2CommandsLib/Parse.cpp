// parse: one column of one table of a command's standard-format output.
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Support/ScopeExit.h>

#include "Level2Commands.h"
#include "Level2Strings.h"

namespace {

constexpr SHELL_PARAM_SPEC kParseFlags[] = {{u"-i", SHELL_PARAM_KIND::Value},
                                            {u"-s", SHELL_PARAM_KIND::Value}};
constexpr SHELL_COMMAND_SHAPE kParse{u"parse", kParseFlags, &gLevel2Strings,
                                     Level2Str::UnknownFlag};

constexpr std::u16string_view kCommandStart = u"ShellCommand,";
constexpr std::u16string_view kFieldStart = u",\"";
// Two bytes: a console answers a read that small at once instead of waiting for a line.
constexpr UINTN kProbeSize = 2;

struct ParseRequest {
  std::u16string_view Table;
  UINT64 Column = 0;
  UINT64 Instance = 0;  // 0 for every instance.
  UINT64 CommandInstance = 1;
};

bool HasPipedInput(SHELL_FILE_HANDLE Input) {
  if (Input == nullptr) return false;
  UINT64 Position = 0;
  if (EFI_ERROR(ShellLibGetFilePosition(Input, &Position))) return false;
  CHAR16 Probe = 0;
  UINTN Size = kProbeSize;
  const EFI_STATUS Status = ShellLibReadFile(Input, &Size, &Probe);
  ShellLibSetFilePosition(Input, Position);
  return !EFI_ERROR(Status) && Size > 0;
}

// The text of a field: leading blanks, one leading and one trailing quote go, "^" escapes.
PoolString FieldText(std::u16string_view Field) {
  Field.remove_prefix(std::min(Field.find_first_not_of(u' '), Field.size()));
  if (!Field.empty() && Field.front() == u'"') Field.remove_prefix(1);
  if (!Field.empty() && Field.back() == u'"') Field.remove_suffix(1);
  PoolString Text;
  for (UINTN Index = 0; Index < Field.size(); ++Index) {
    if (Field[Index] == u'^' && Index + 1 < Field.size() &&
        (Field[Index + 1] == u'^' || Field[Index + 1] == u'"')) {
      ++Index;
    }
    if (EFI_ERROR(Text.Append(Field[Index]))) return {};
  }
  return Text;
}

// Prints column Column of Line; false when the column is just past the last field.
bool PrintColumn(std::u16string_view Line, UINT64 Column) {
  if (Column == 0) return true;
  UINTN Start = 0;
  for (UINT64 Field = 1; Field < Column; ++Field) {
    const UINTN Next = Line.find(kFieldStart, Start == 0 ? 0 : Start + 1);
    if (Next == std::u16string_view::npos) return Field + 1 != Column;
    Start = Next + 1;
  }
  std::u16string_view Field = Line.substr(Start);
  if (Field.empty()) return true;
  Field = Field.substr(0, std::min(Field.find(kFieldStart, 1), Field.size()));
  const PoolString Text = FieldText(Field);
  if (Text) Level2Print(Level2Str::Line, Text);
  return true;
}

SHELL_STATUS ParseFile(SHELL_FILE_HANDLE File, bool Piped, const ParseRequest& Request) {
  bool Ascii = false;
  UINT64 Commands = 0;
  while (Commands < Request.CommandInstance) {
    const PoolString Line = ShellLibReadLineAlloc(File, &Ascii);
    if (!Line || (Piped && Line.IsEmpty())) return SHELL_SUCCESS;
    if (Line.View().starts_with(kCommandStart)) ++Commands;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  UINT64 Instances = 0;
  for (;;) {
    const PoolString Line = ShellLibReadLineAlloc(File, &Ascii);
    if (!Line || Line.IsEmpty() || Line.View().starts_with(kCommandStart)) return Result;
    if (!Line.View().starts_with(Request.Table)) continue;
    ++Instances;
    if (Request.Instance != 0 && Instances != Request.Instance) continue;
    if (!PrintColumn(Line, Request.Column)) {
      Level2Print(Level2Str::MissingArgument, u"parse", u"Column Index");
      Result = SHELL_INVALID_PARAMETER;
    }
  }
}

bool ReadNumber(const CHAR16* Text, UINT64& Value) {
  return Text != nullptr && !EFI_ERROR(ShellLibTextToUint64(Text, &Value, false, false));
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdParse(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kParse, [](const ShellParamPackage& Params) {
    SHELL_FILE_HANDLE const Input = ShellLibParameters()->StdIn;
    const bool Piped = HasPipedInput(Input);
    const UINTN Wanted = Piped ? 3 : 4;
    if (Params.PositionalCount() < Wanted) {
      Level2Print(Level2Str::TooFew, u"parse");
      return SHELL_INVALID_PARAMETER;
    }
    if (Params.PositionalCount() > Wanted) {
      Level2Print(Level2Str::TooMany, u"parse");
      return SHELL_INVALID_PARAMETER;
    }
    const UINTN First = Piped ? 1 : 2;
    ParseRequest Request{Params.Positional(First)};
    // The message names the number that does not read.
    const CHAR16* Bad = nullptr;
    bool Failed = false;
    const auto Read = [&Bad, &Failed](const CHAR16* Text, UINT64& Value) {
      if (!Failed && !ReadNumber(Text, Value)) {
        Failed = true;
        Bad = Text != nullptr ? Text : u"";
      }
    };
    Read(Params.Positional(First + 1), Request.Column);
    if (Params.HasFlag(u"-i")) Read(Params.Value(u"-i"), Request.Instance);
    if (Params.HasFlag(u"-s")) Read(Params.Value(u"-s"), Request.CommandInstance);
    if (Failed) {
      Level2Print(Level2Str::InvalidArgument, u"parse", Bad);
      return SHELL_INVALID_PARAMETER;
    }
    if (Piped) return ParseFile(Input, true, Request);
    const CHAR16* const Name = Params.Positional(1);
    SHELL_FILE_HANDLE File = nullptr;
    if (EFI_ERROR(ShellLibOpenFileByName(Name, &File, EFI_FILE_MODE_READ, 0))) {
      Level2Print(Level2Str::CannotOpen, u"parse", Name);
      return SHELL_NOT_FOUND;
    }
    const ScopeExit Close{[&File] { ShellLibCloseFile(&File); }};
    if (EFI_ERROR(ShellLibIsFile(Name))) {
      Level2Print(Level2Str::NotAFile, u"parse", Name);
      return SHELL_NOT_FOUND;
    }
    return ParseFile(File, false, Request);
  });
}
