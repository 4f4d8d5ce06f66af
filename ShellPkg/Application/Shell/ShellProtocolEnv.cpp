// The shell protocol's members for the environment, aliases and help texts.
#include <Library/HiiLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellManLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Support/PoolVector.h>

#include "Environment.h"
#include "ShellProtocol.h"

namespace {

using Text = std::u16string_view;

PoolString LowerCased(const CHAR16* Name) {
  PoolString Copy = PoolString::CopyOf(Name);
  if (!Copy) return {};
  for (CHAR16* Walker = Copy.Get(); *Walker != u'\0'; ++Walker) {
    if (*Walker >= u'A' && *Walker <= u'Z') *Walker = static_cast<CHAR16>(*Walker - u'A' + u'a');
  }
  return Copy;
}

// Every variable name under the alias GUID, each followed by ";".
PoolString AllAliasNames() {
  PoolVector<CHAR16> Name;
  constexpr UINTN kInitialNameBytes = 128;
  if (EFI_ERROR(Name.Resize(kInitialNameBytes / sizeof(CHAR16)))) return {};
  EFI_GUID Vendor{};
  PoolString Names;
  for (;;) {
    UINTN Size = Name.size() * sizeof(CHAR16);
    EFI_STATUS Status = gRT->GetNextVariableName(&Size, Name.data(), &Vendor);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // The name read so far must stay: it is where the walk goes on.
      const UINTN Wanted = std::max(Name.size() * 2, Size / sizeof(CHAR16) + 1);
      if (EFI_ERROR(Name.Resize(Wanted))) return {};
      continue;
    }
    if (Status == EFI_NOT_FOUND) break;
    if (EFI_ERROR(Status)) return {};
    if (Vendor == kShellAliasGuid && EFI_ERROR(Names.AppendFormat(u"%s;", Name.data()))) return {};
  }
  return Names;
}

// The names of the environment, each terminated, and one more terminator.
PoolString AllEnvironmentNames() {
  PoolString Names;
  for (const SHELL_ENV_ENTRY& Entry : ShellEnvCache()) {
    if (EFI_ERROR(Names.Append(Entry.Name)) || EFI_ERROR(Names.Append(u'\0'))) return {};
  }
  if (EFI_ERROR(Names.Append(u'\0'))) return {};
  return Names;
}

}  // namespace

EFI_STATUS ShellAliasSetWorker(const CHAR16* Command, const CHAR16* Alias, bool Volatile) {
  const PoolString Name = LowerCased(Alias != nullptr ? Alias : Command);
  if (!Name) return EFI_OUT_OF_RESOURCES;
  if (Alias == nullptr) return gRT->SetVariable(Name.CStr(), &kShellAliasGuid, 0, 0, nullptr);
  const UINT32 Attributes =
      EFI_VARIABLE_BOOTSERVICE_ACCESS | (Volatile ? 0 : EFI_VARIABLE_NON_VOLATILE);
  return gRT->SetVariable(Name.CStr(), &kShellAliasGuid, Attributes, StrSize(Command), Command);
}

namespace ShellProto {

const CHAR16* EFIAPI GetEnv(const CHAR16* Name) { return GetEnvEx(Name, nullptr); }

const CHAR16* EFIAPI GetEnvEx(const CHAR16* Name, UINT32* Attributes) {
  if (Name == nullptr) {
    // A list of terminated names holds terminators, so it is copied whole.
    return ShellProtoDeferFree(AllEnvironmentNames());
  }
  const CHAR16* const Value = ShellEnvGet(Name);
  if (Value == nullptr) return nullptr;
  if (Attributes != nullptr) {
    for (const SHELL_ENV_ENTRY& Entry : ShellEnvCache()) {
      if (Entry.Name == Name) *Attributes = Entry.Attributes;
    }
  }
  return ShellProtoDeferFree(PoolString::CopyOf(Value));
}

EFI_STATUS EFIAPI SetEnv(const CHAR16* Name, const CHAR16* Value, BOOLEAN Volatile) {
  if (Name == nullptr || *Name == u'\0' || ShellEnvIsReadOnly(Name)) {
    return EFI_INVALID_PARAMETER;
  }
  return ShellEnvSetWorker(Name, Value != nullptr ? Value : u"", Volatile);
}

const CHAR16* EFIAPI GetAlias(const CHAR16* Alias, BOOLEAN* Volatile) {
  if (Alias == nullptr) {
    PoolString Names = AllAliasNames();
    if (Names.IsEmpty()) return nullptr;
    return ShellProtoDeferFree(std::move(Names));
  }
  const PoolString Name = LowerCased(Alias);
  if (!Name) return nullptr;
  UINT32 Attributes = 0;
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(Name.CStr(), &kShellAliasGuid, &Attributes, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return nullptr;
  // Room for a terminator that the stored value may lack.
  PoolString Value;
  if (EFI_ERROR(Value.Reserve(Size / sizeof(CHAR16) + 1))) return nullptr;
  __builtin_memset(Value.Get(), 0, (Size / sizeof(CHAR16) + 2) * sizeof(CHAR16));
  Status = gRT->GetVariable(Name.CStr(), &kShellAliasGuid, &Attributes, &Size, Value.Get());
  if (EFI_ERROR(Status)) return nullptr;
  Value.Remeasure();
  if (Volatile != nullptr) *Volatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
  return ShellProtoDeferFree(std::move(Value));
}

EFI_STATUS EFIAPI SetAlias(const CHAR16* Command, const CHAR16* Alias, BOOLEAN Replace,
                           BOOLEAN Volatile) {
  const CHAR16* const Name = Alias != nullptr ? Alias : Command;
  if (Name != nullptr) {
    for (const SHELL_ALIAS_ENTRY& Builtin : ShellCommandBuiltinAliases()) {
      if (ShellLibStriColl(Builtin.Alias.CStr(), Name) == 0 ||
          ShellLibStriColl(Builtin.CommandString.CStr(), Name) == 0) {
        return EFI_ACCESS_DENIED;
      }
    }
  }
  if (Command == nullptr || *Command == u'\0') return EFI_INVALID_PARAMETER;
  if (!Replace && Alias != nullptr && GetAlias(Alias, nullptr) != nullptr) return EFI_ACCESS_DENIED;
  return ShellAliasSetWorker(Command, Alias, Volatile);
}

EFI_STATUS EFIAPI GetHelpText(const CHAR16* Command, const CHAR16* Sections, CHAR16** HelpText) {
  if (Command == nullptr || HelpText == nullptr) return EFI_INVALID_PARAMETER;
  *HelpText = nullptr;
  PoolString Help;
  if (const SHELL_COMMAND_ENTRY* const Entry = ShellCommandFind(Command)) {
    const CHAR16* const ManFile = Entry->ManFileName != nullptr ? Entry->ManFileName() : u"";
    RETURN_IF_ERROR(ShellManGetHelpText(ManFile, Command, Sections, Help));
  } else {
    // A program "name.efi" documents itself in "name.man".
    const Text Name{Command};
    constexpr Text kProgram = u".efi";
    const bool IsProgram = Name.size() > kProgram.size() &&
                           ShellLibStriColl(Command + Name.size() - kProgram.size(), u".efi") == 0;
    const PoolString Base = PoolString::CopyOf(IsProgram ? Name.substr(0, Name.size() - 4) : Name);
    if (!Base) return EFI_OUT_OF_RESOURCES;
    RETURN_IF_ERROR(ShellManGetHelpText(Base.CStr(), Base.CStr(), Sections, Help));
  }
  *HelpText = Help.Release();
  return EFI_SUCCESS;
}

}  // namespace ShellProto
