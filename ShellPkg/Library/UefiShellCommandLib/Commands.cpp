// The registered commands, the built-in aliases and the profile list.
#include <Library/HandleParsingLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellMapLib.h>
#include <Library/UefiLib.h>
#include <Support/PoolPtr.h>

#include "CommandLibInternal.h"

namespace {

// Keeps the commands and the built-in aliases in two lists sorted by ShellLibStriColl, and the
// profile names in one string, all at file scope. Registering copies the name into a pool record,
// which the list owns once it is inserted. Lookups hand out pointers into these records, so none
// of them may be used after the teardown, which frees both lists and then the state of the
// library's other parts.
constinit List<&SHELL_COMMAND_ENTRY::Link> mCommands;
constinit List<&SHELL_ALIAS_ENTRY::Link> mAliases;
PoolString mProfiles;

// The list reads ";A;B;", so that a name is found with a ";" on each side of it. A name that the
// text already holds anywhere, even inside a longer name, is not added again.
EFI_STATUS AddProfile(std::u16string_view Profile) {
  if (Profile.empty() || mProfiles.View().find(Profile) != std::u16string_view::npos) {
    return EFI_SUCCESS;
  }
  // Each name brings its own closing ";", so the opening one is written only for the first: ";A;"
  // grows to ";A;B;".
  if (mProfiles.IsEmpty()) RETURN_IF_ERROR(mProfiles.Append(u';'));
  RETURN_IF_ERROR(mProfiles.Append(Profile));
  return mProfiles.Append(u';');
}

template <auto kLink>
void FreeAll(List<kLink>& Records) {
  using Record = typename List<kLink>::Record;
  for (Record& Entry : Records) {
    UnlinkNode(&Entry.Link);
    // The PoolPtr frees the record at the end of the loop body, so the node has to be out of the
    // list by then.
    const PoolPtr<Record> Freed{&Entry};
  }
}

}  // namespace

EFI_STATUS ShellCommandLibInit() { return ShellLibInitCollation(); }

void ShellCommandLibTeardown() {
  FreeAll(mCommands);
  FreeAll(mAliases);
  mProfiles.Reset();
  ShellCommandFreeMaps();
  ShellCommandFreeOpenFileNotes();
  ShellCommandFreeScriptStack();
  HandleParsingFreeHandleIndex();
  HandleParsingFreeGuidNames();
}

EFI_STATUS ShellCommandRegisterHandler(const CHAR16* Name, SHELL_COMMAND_HANDLER Handler,
                                       SHELL_MAN_FILE_NAME ManFileName, UINT32 Level,
                                       const CHAR16* Profile, bool AffectsLastError,
                                       EFI_HII_HANDLE StringPackage, EFI_STRING_ID HelpStringId) {
  if (Name == nullptr || *Name == u'\0' || Handler == nullptr) return EFI_INVALID_PARAMETER;
  // Dynamic commands count too, so a built-in cannot take a name that one of them already answers
  // to.
  if (ShellCommandIsRegistered(Name)) return EFI_ALREADY_STARTED;
  PoolPtr<SHELL_COMMAND_ENTRY> Entry = MakePool<SHELL_COMMAND_ENTRY>();
  if (!Entry) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(Entry->Name.Assign(Name));
  if (Profile != nullptr) RETURN_IF_ERROR(AddProfile(Profile));
  Entry->Handler = Handler;
  Entry->ManFileName = ManFileName;
  Entry->Level = Level;
  Entry->AffectsLastError = AffectsLastError;
  Entry->StringPackage = StringPackage;
  Entry->HelpStringId = HelpStringId;
  // The list stays in the order of the names, which is the order that help lists them in.
  SHELL_COMMAND_ENTRY* const After = mCommands.FindIf([&Name](const SHELL_COMMAND_ENTRY& Other) {
    return ShellLibStriColl(Other.Name.CStr(), Name) > 0;
  });
  if (After != nullptr) {
    mCommands.InsertBefore(*After, *Entry.Release());
  } else {
    mCommands.PushBack(*Entry.Release());
  }
  return EFI_SUCCESS;
}

const SHELL_COMMAND_ENTRY* ShellCommandFind(const CHAR16* Name) {
  for (const SHELL_COMMAND_ENTRY& Entry : mCommands) {
    if (ShellLibStriColl(Entry.Name.CStr(), Name) == 0) return &Entry;
  }
  return nullptr;
}

EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* ShellCommandFindDynamic(const CHAR16* Name) {
  // The handles are located anew on every call, so the result follows the protocols installed at
  // that moment.
  for (const EFI_HANDLE Handle :
       HandleParsingLocateHandles(&EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL::kGuid)) {
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* Command = nullptr;
    if (EFI_ERROR(HandleProtocol(Handle, Command)) || Command->CommandName == nullptr) continue;
    if (ShellLibStriColl(Command->CommandName, Name) == 0) return Command;
  }
  return nullptr;
}

bool ShellCommandIsRegistered(const CHAR16* Name) {
  return ShellCommandFind(Name) != nullptr || ShellCommandFindDynamic(Name) != nullptr;
}

ListRange<&SHELL_COMMAND_ENTRY::Link> ShellCommandList() {
  return ListRange<&SHELL_COMMAND_ENTRY::Link>{mCommands};
}

EFI_STATUS ShellCommandAddAlias(const CHAR16* CommandString, const CHAR16* Alias) {
  if (CommandString == nullptr || Alias == nullptr) return EFI_INVALID_PARAMETER;
  PoolPtr<SHELL_ALIAS_ENTRY> Entry = MakePool<SHELL_ALIAS_ENTRY>();
  if (!Entry) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(Entry->Alias.Assign(Alias));
  // Both strings are copied before the list is touched, so running out of memory here leaves an
  // older alias of the same name in place.
  RETURN_IF_ERROR(Entry->CommandString.Assign(CommandString));
  // The list head stands for "no greater alias yet". If it is still there after the loop, the
  // insertion lands at the end of the list.
  LIST_NODE* Before = &mAliases;
  for (SHELL_ALIAS_ENTRY& Other : mAliases) {
    const INTN Order = ShellLibStriColl(Other.Alias.CStr(), Alias);
    // An alias that is already known is replaced, not refused: its old record is freed and the
    // walk goes on to find the place for the new one.
    if (Order == 0) {
      UnlinkNode(&Other.Link);
      const PoolPtr<SHELL_ALIAS_ENTRY> Freed{&Other};
      continue;
    }
    if (Order > 0 && Before == &mAliases) Before = &Other.Link;
  }
  // Inserting at the tail of the sub-list that ends before Before keeps the order.
  InsertNodeAtTail(Before, &Entry.Release()->Link);
  return EFI_SUCCESS;
}

ListRange<&SHELL_ALIAS_ENTRY::Link> ShellCommandBuiltinAliases() {
  return ListRange<&SHELL_ALIAS_ENTRY::Link>{mAliases};
}

const CHAR16* ShellCommandProfiles() { return mProfiles ? mProfiles.CStr() : nullptr; }
