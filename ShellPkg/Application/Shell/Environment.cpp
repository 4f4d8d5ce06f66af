// The environment cache and its writer.
#include "Environment.h"

#include <algorithm>

#include <Library/UefiLib.h>
#include <Support/PoolPtr.h>
#include <Support/ScopeExit.h>
#include <Uefi/RuntimeServices.h>

#include "ShellProtocol.h"

namespace {

constexpr UINTN kFirstNameSize = 128;
constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS;

constinit ShellEnvList mCache;

constexpr std::u16string_view kReadOnlyNames[] = {
    u"cwd", u"lasterror", u"profiles", u"uefishellsupport", u"uefishellversion", u"uefiversion"};

SHELL_ENV_ENTRY* FindEntry(ShellEnvList& Entries, const CHAR16* Name) {
  for (SHELL_ENV_ENTRY& Entry : Entries) {
    if (Entry.Name == Name) return &Entry;
  }
  return nullptr;
}

// Reads one variable into a new entry. Values are stored without a terminator.
EFI_STATUS ReadEntry(const CHAR16* Name, PoolPtr<SHELL_ENV_ENTRY>& Entry) {
  Entry = MakePool<SHELL_ENV_ENTRY>();
  if (!Entry) return EFI_OUT_OF_RESOURCES;
  UINTN Size = 0;
  UINT32 Attributes = 0;
  const EFI_GUID Vendor = kShellVariableGuid;
  EFI_STATUS Status = gRT->GetVariable(Name, &Vendor, &Attributes, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL && Status != EFI_SUCCESS) return Status;
  // The room for a terminator, which the stored value lacks.
  RETURN_IF_ERROR(Entry->Value.Reserve(Size / sizeof(CHAR16) + 1));
  if (Size != 0) {
    RETURN_IF_ERROR(gRT->GetVariable(Name, &Vendor, &Attributes, &Size, Entry->Value.Get()));
  }
  Entry->Value.Get()[Size / sizeof(CHAR16)] = u'\0';
  Entry->Value.Remeasure();
  Entry->Attributes = Attributes;
  return Entry->Name.Assign(Name);
}

}  // namespace

EFI_STATUS ShellEnvCacheSet(const CHAR16* Name, std::u16string_view Value, UINT32 Attributes) {
  if (SHELL_ENV_ENTRY* const Existing = FindEntry(mCache, Name)) {
    RETURN_IF_ERROR(Existing->Value.Assign(Value));
    Existing->Attributes = Attributes;
    return EFI_SUCCESS;
  }
  PoolPtr<SHELL_ENV_ENTRY> Entry = MakePool<SHELL_ENV_ENTRY>();
  if (!Entry) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(Entry->Name.Assign(Name));
  RETURN_IF_ERROR(Entry->Value.Assign(Value));
  Entry->Attributes = Attributes;
  InsertNodeAtTail(&mCache, &Entry.Release()->Link);
  return EFI_SUCCESS;
}

void ShellEnvCacheRemove(const CHAR16* Name) {
  if (SHELL_ENV_ENTRY* const Entry = FindEntry(mCache, Name)) {
    UnlinkNode(&Entry->Link);
    const PoolPtr<SHELL_ENV_ENTRY> Freed{Entry};
  }
}

bool ShellEnvIsReadOnly(const CHAR16* Name) {
  const std::u16string_view Text{Name};
  if (Text == u"nonesting") return !gShellProtocolState.NoNest;
  return std::find(std::begin(kReadOnlyNames), std::end(kReadOnlyNames), Text) !=
         std::end(kReadOnlyNames);
}

EFI_STATUS ShellEnvRead(const CHAR16* Name, PoolString& Value, UINT32* Attributes) {
  PoolPtr<SHELL_ENV_ENTRY> Entry;
  RETURN_IF_ERROR(ReadEntry(Name, Entry));
  if (Attributes != nullptr) *Attributes = Entry->Attributes;
  Value = std::move(Entry->Value);
  return EFI_SUCCESS;
}

EFI_STATUS ShellEnvIsVolatile(const CHAR16* Name, bool& Volatile) {
  UINT32 Attributes = 0;
  UINTN Size = 0;
  const EFI_GUID Vendor = kShellVariableGuid;
  const EFI_STATUS Status = gRT->GetVariable(Name, &Vendor, &Attributes, &Size, nullptr);
  if (Status == EFI_NOT_FOUND) {
    Volatile = true;
    return EFI_SUCCESS;
  }
  // An empty variable answers the size query with success.
  if (Status != EFI_BUFFER_TOO_SMALL && Status != EFI_SUCCESS) return Status;
  Volatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
  return EFI_SUCCESS;
}

EFI_STATUS ShellEnvSetFromList(ShellEnvList& Entries) {
  ShellEnvList Current;
  EFI_STATUS Status = ShellEnvGetAll(Current);
  const EFI_GUID Vendor = kShellVariableGuid;
  for (const SHELL_ENV_ENTRY& Entry : Current) {
    const EFI_STATUS Deleted = gRT->SetVariable(Entry.Name.CStr(), &Vendor, 0, 0, nullptr);
    if (EFI_ERROR(Deleted) && !EFI_ERROR(Status)) Status = Deleted;
    ShellEnvCacheRemove(Entry.Name.CStr());
  }
  ShellEnvFreeList(Current);
  for (const SHELL_ENV_ENTRY& Entry : Entries) {
    const bool Volatile = (Entry.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
    const EFI_STATUS Written = ShellEnvSetWorker(Entry.Name.CStr(), Entry.Value, Volatile);
    if (EFI_ERROR(Written) && !EFI_ERROR(Status)) Status = Written;
  }
  ShellEnvFreeList(Entries);
  return Status;
}

EFI_STATUS ShellEnvSetFromText(const CHAR16* const* Environment) {
  ShellEnvList Entries;
  ScopeExit FreeEntries{[&] { ShellEnvFreeList(Entries); }};
  for (; Environment != nullptr && *Environment != nullptr; ++Environment) {
    const std::u16string_view Text{*Environment};
    const UINTN Equals = Text.find(u'=');
    if (Equals == std::u16string_view::npos) return EFI_INVALID_PARAMETER;
    PoolPtr<SHELL_ENV_ENTRY> Entry = MakePool<SHELL_ENV_ENTRY>();
    if (!Entry) return EFI_OUT_OF_RESOURCES;
    RETURN_IF_ERROR(Entry->Name.Assign(Text.substr(0, Equals)));
    RETURN_IF_ERROR(Entry->Value.Assign(Text.substr(Equals + 1)));
    Entry->Attributes = kVolatile;
    InsertNodeAtTail(&Entries, &Entry.Release()->Link);
  }
  FreeEntries.Dismiss();
  return ShellEnvSetFromList(Entries);
}

EFI_STATUS ShellEnvGetAll(ShellEnvList& Entries) {
  PoolString Name;
  RETURN_IF_ERROR(Name.Reserve(kFirstNameSize / sizeof(CHAR16)));
  UINTN Capacity = kFirstNameSize;
  EFI_GUID Vendor{};
  EFI_STATUS Status = EFI_SUCCESS;
  for (;;) {
    UINTN Size = Capacity;
    Status = gRT->GetNextVariableName(&Size, Name.Get(), &Vendor);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // Growing keeps the previous name (it is measured), which the next call starts from.
      Capacity = std::max(Capacity * 2, Size);
      Status = Name.Reserve(Capacity / sizeof(CHAR16));
      if (EFI_ERROR(Status)) break;
      continue;
    }
    if (EFI_ERROR(Status)) break;
    Name.Remeasure();
    if (Vendor != kShellVariableGuid) continue;
    PoolPtr<SHELL_ENV_ENTRY> Entry;
    Status = ReadEntry(Name.Get(), Entry);
    if (EFI_ERROR(Status)) break;
    InsertNodeAtTail(&Entries, &Entry.Release()->Link);
  }
  if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;
  ShellEnvFreeList(Entries);
  return Status;
}

void ShellEnvFreeList(ShellEnvList& Entries) {
  for (SHELL_ENV_ENTRY& Entry : Entries) {
    UnlinkNode(&Entry.Link);
    const PoolPtr<SHELL_ENV_ENTRY> Freed{&Entry};
  }
}

EFI_STATUS ShellEnvLoad() {
  ShellEnvFreeList(mCache);
  return ShellEnvGetAll(mCache);
}

void ShellEnvUnload() { ShellEnvFreeList(mCache); }

EFI_STATUS ShellEnvRefresh() {
  ShellEnvList Stored;
  RETURN_IF_ERROR(ShellEnvGetAll(Stored));
  auto FreeStored = ScopeExit([&] { ShellEnvFreeList(Stored); });
  for (SHELL_ENV_ENTRY& Cached : mCache) {
    if (FindEntry(Stored, Cached.Name.CStr()) != nullptr) continue;
    UnlinkNode(&Cached.Link);
    const PoolPtr<SHELL_ENV_ENTRY> Freed{&Cached};
  }
  for (SHELL_ENV_ENTRY& Entry : Stored) {
    SHELL_ENV_ENTRY* const Cached = FindEntry(mCache, Entry.Name.CStr());
    if (Cached == nullptr) {
      UnlinkNode(&Entry.Link);
      InsertNodeAtTail(&mCache, &Entry.Link);
      continue;
    }
    // An unchanged value keeps its text, which callers of GetEnv may still hold.
    if (Cached->Value.View() != Entry.Value.View()) std::swap(Cached->Value, Entry.Value);
    Cached->Attributes = Entry.Attributes;
  }
  return EFI_SUCCESS;
}

ShellEnvList& ShellEnvCache() { return mCache; }

const CHAR16* ShellEnvGet(const CHAR16* Name) {
  if (const SHELL_ENV_ENTRY* const Entry = FindEntry(mCache, Name)) return Entry->Value.CStr();
  // Another program may have written it since the cache was filled.
  PoolPtr<SHELL_ENV_ENTRY> Entry;
  if (EFI_ERROR(ReadEntry(Name, Entry))) return nullptr;
  const CHAR16* const Value = Entry->Value.CStr();
  InsertNodeAtTail(&mCache, &Entry.Release()->Link);
  return Value;
}

EFI_STATUS ShellEnvSetWorker(const CHAR16* Name, std::u16string_view Value, bool Volatile) {
  const EFI_GUID Vendor = kShellVariableGuid;
  const UINT32 Attributes = Volatile ? kVolatile : kVariableNvBs;
  const SHELL_ENV_ENTRY* const Old = FindEntry(mCache, Name);
  if (Value.empty()) {
    const EFI_STATUS Status = gRT->SetVariable(Name, &Vendor, 0, 0, nullptr);
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;
    ShellEnvCacheRemove(Name);
    return EFI_SUCCESS;
  }
  // A variable changes its attributes only by being deleted first; with the same ones it is
  // simply written over, which spares a write.
  if (Old != nullptr && Old->Attributes != Attributes) {
    RETURN_IF_ERROR(gRT->SetVariable(Name, &Vendor, 0, 0, nullptr));
    ShellEnvCacheRemove(Name);
  }
  RETURN_IF_ERROR(
      gRT->SetVariable(Name, &Vendor, Attributes, Value.size() * sizeof(CHAR16), Value.data()));
  return ShellEnvCacheSet(Name, Value, Attributes);
}
