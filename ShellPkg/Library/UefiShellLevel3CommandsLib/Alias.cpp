// alias: shows, creates and deletes aliases of command lines.
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>

#include "Level3Commands.h"
#include "Level3Strings.h"

namespace {

// Turns the arguments into a listing, a lookup, or a change of the shell's alias store. Aliases
// come from two places, the built-in list and that store, and Level3LookUpAlias joins them with
// the built-in ones first; help uses it as well. Creating and deleting both end in one call of
// SetAlias, whose status is turned there into a message and an exit code. Existing aliases are not
// replaced, so a new meaning needs a deletion first.
constexpr SHELL_PARAM_SPEC kAliasFlags[] = {{u"-v", SHELL_PARAM_KIND::Flag},
                                            {u"-d", SHELL_PARAM_KIND::Value}};
constexpr SHELL_COMMAND_SHAPE kAlias{u"alias", kAliasFlags, &gLevel3Strings,
                                     Level3Str::UnknownFlag};

// Compares ignoring case; the result points into the built-in list and is not the caller's to
// free.
const SHELL_ALIAS_ENTRY* FindBuiltIn(const CHAR16* Alias) {
  for (const SHELL_ALIAS_ENTRY& Entry : ShellCommandBuiltinAliases()) {
    if (ShellLibStriColl(Entry.Alias.CStr(), Alias) == 0) return &Entry;
  }
  return nullptr;
}

SHELL_STATUS PrintOne(const CHAR16* Alias) {
  bool Volatile = false;
  const CHAR16* const Command = Level3LookUpAlias(Alias, &Volatile);
  if (Command == nullptr) {
    Level3Print(Level3Str::InvalidArgument, u"alias", Alias);
    return SHELL_INVALID_PARAMETER;
  }
  Level3Print(Level3Str::AliasLine, Volatile ? u'*' : u' ', Alias, Command);
  return SHELL_SUCCESS;
}

// The built-in aliases, then those of the shell's store.
SHELL_STATUS PrintAll() {
  for (const SHELL_ALIAS_ENTRY& Entry : ShellCommandBuiltinAliases()) PrintOne(Entry.Alias.CStr());
  const CHAR16* const Names = ShellLibShell()->GetAlias(nullptr, nullptr);
  if (Names == nullptr) return SHELL_SUCCESS;
  // The names come as one list parted by semicolons. Rest moves along it without changing it, and
  // each name is copied out because a piece of the list has no terminator of its own.
  std::u16string_view Rest = Names;
  while (!Rest.empty()) {
    const UINTN End = std::min(Rest.find(u';'), Rest.size());
    const PoolString Name = PoolString::CopyOf(Rest.substr(0, End));
    if (!Name) return SHELL_OUT_OF_RESOURCES;
    if (!Name.IsEmpty()) PrintOne(Name.CStr());
    // Skips the name and its semicolon. With "a;b" the first step drops 2 characters; at the last
    // name End + 1 would be 2 with 1 left, so the size limits it and the loop ends.
    Rest.remove_prefix(std::min(End + 1, Rest.size()));
  }
  return SHELL_SUCCESS;
}

// Named is the word that the "does not exist" message quotes: the command line when creating, the
// alias when deleting.
SHELL_STATUS Set(const CHAR16* Command, const CHAR16* Alias, bool Replace, bool Volatile,
                 const CHAR16* Named) {
  const EFI_STATUS Status = ShellLibShell()->SetAlias(Command, Alias, Replace, Volatile);
  if (Status == EFI_SUCCESS) return SHELL_SUCCESS;
  if (Status == EFI_ACCESS_DENIED) {
    Level3Print(Level3Str::AccessDenied, u"alias");
    return SHELL_ACCESS_DENIED;
  }
  if (Status == EFI_NOT_FOUND) {
    Level3Print(Level3Str::DoesNotExist, u"alias", Named);
    return SHELL_NOT_FOUND;
  }
  Level3Print(Level3Str::StatusShown, u"alias", Status);
  return SHELL_DEVICE_ERROR;
}

SHELL_STATUS Delete(const ShellParamPackage& Params) {
  // The alias to delete is the value of -d and not a positional, so the command's own name is the
  // only positional allowed.
  if (Params.HasFlag(u"-v") || Params.PositionalCount() > 1) {
    Level3Print(Level3Str::TooMany, u"alias");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16* const Alias = Params.Value(u"-d");
  if (Alias == nullptr) {
    Level3Print(Level3Str::TooFew, u"alias");
    return SHELL_INVALID_PARAMETER;
  }
  // SetAlias deletes when its alias is null and Replace is true; the name to delete then goes in
  // the place of the command.
  return Set(Alias, nullptr, true, false, Alias);
}

}  // namespace

const CHAR16* Level3LookUpAlias(const CHAR16* Alias, bool* Volatile) {
  // Set before the lookup, because the return for a built-in alias leaves without touching it
  // again.
  if (Volatile != nullptr) *Volatile = false;
  if (const SHELL_ALIAS_ENTRY* const Entry = FindBuiltIn(Alias)) return Entry->CommandString.CStr();
  BOOLEAN IsVolatile = false;
  const CHAR16* const Command = ShellLibShell()->GetAlias(Alias, &IsVolatile);
  if (Volatile != nullptr) *Volatile = IsVolatile;
  return Command;
}

SHELL_STATUS EFIAPI ShellCmdAlias(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kAlias, [](const ShellParamPackage& Params) {
    if (Params.HasFlag(u"-d")) return Delete(Params);
    const CHAR16* const Alias = Params.Positional(1);
    PoolString Command;
    if (const CHAR16* const Given = Params.Positional(2)) {
      if (EFI_ERROR(ShellLibDupStripQuotes(Given, Command))) return SHELL_OUT_OF_RESOURCES;
    }
    // The first positional is the command's own name, so Count holds the real arguments: 2 for
    // alias l "ls -r".
    const UINTN Count = Params.PositionalCount() - 1;
    if (Count > 2) {
      Level3Print(Level3Str::TooMany, u"alias");
      return SHELL_INVALID_PARAMETER;
    }
    if (Params.HasFlag(u"-v")) {
      // Volatility can only be chosen on creation, so -v needs both the alias and its command
      // line.
      if (Count < 2) {
        Level3Print(Level3Str::TooFew, u"alias");
        return SHELL_INVALID_PARAMETER;
      }
      return Set(Command.CStr(), Alias, false, true, Command.CStr());
    }
    if (Count == 0) return PrintAll();
    if (Count == 1) return PrintOne(Alias);
    // Here Count is 2, so Command has been filled from the second argument, without its quotes.
    return Set(Command.CStr(), Alias, false, false, Command.CStr());
  });
}
