// set: shows, sets and deletes shell environment variables.
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>

#include "Level2Commands.h"
#include "Level2Strings.h"

namespace {

constexpr SHELL_PARAM_SPEC kSetFlags[] = {{u"-d", SHELL_PARAM_KIND::Value},
                                          {u"-v", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kSet{u"set", kSetFlags, &gLevel2Strings, Level2Str::UnknownFlag};

SHELL_STATUS ShowAll() {
  // The names one after the other, each terminated, ended by an empty one.
  const CHAR16* Name = ShellLibShell()->GetEnv(nullptr);
  for (; Name != nullptr && *Name != u'\0'; Name += std::u16string_view{Name}.size() + 1) {
    const CHAR16* const Value = ShellLibGetEnv(Name);
    Level2Print(Level2Str::SetLine, Name, Value != nullptr ? Value : u"");
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdSet(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kSet, [](const ShellParamPackage& Params) {
    const bool Delete = Params.HasFlag(u"-d");
    const bool Volatile = Params.HasFlag(u"-v");
    const CHAR16* const Name = Params.Positional(1);
    if (Params.PositionalCount() > 3 || (Delete && Name != nullptr)) {
      Level2Print(Level2Str::TooMany, u"set");
      return SHELL_INVALID_PARAMETER;
    }
    if (Delete) {
      const CHAR16* const Deleted = Params.Value(u"-d");
      if (Deleted == nullptr) {
        Level2Print(Level2Str::MissingArgument, u"set", u"-d");
        return SHELL_INVALID_PARAMETER;
      }
      if (EFI_ERROR(ShellLibShell()->SetEnv(Deleted, u"", Volatile))) {
        Level2Print(Level2Str::SetCannotDelete, u"set", Deleted);
        return SHELL_DEVICE_ERROR;
      }
      return SHELL_SUCCESS;
    }
    if (Name == nullptr) return ShowAll();
    if (const CHAR16* const Value = Params.Positional(2)) {
      const EFI_STATUS Status = ShellLibShell()->SetEnv(Name, Value, Volatile);
      if (EFI_ERROR(Status)) {
        Level2Print(Level2Str::SetCannotSet, u"set", Name);
        return static_cast<SHELL_STATUS>(Status & ~kStatusErrorBit);
      }
      return SHELL_SUCCESS;
    }
    const CHAR16* const Value = ShellLibGetEnv(Name);
    if (Value == nullptr) {
      Level2Print(Level2Str::SetNotDefined, u"set", Name);
    } else {
      Level2Print(Level2Str::SetLine, Name, Value);
    }
    return SHELL_SUCCESS;
  });
}
