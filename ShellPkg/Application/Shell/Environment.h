// The shell's environment: UEFI variables under the shell's GUID, with a cache in memory that every
// change of the shell goes through, so that reads need no variable service.
#pragma once

#include <Base/Guid.h>
#include <Support/List.h>
#include <Support/PoolString.h>

inline constexpr EFI_GUID kShellVariableGuid = "158DEF5A-F656-419C-B027-7A3192C079D2"_guid;

struct SHELL_ENV_ENTRY {
  LIST_NODE Link;
  PoolString Name;  // Compared exactly.
  PoolString Value;
  UINT32 Attributes;
};
using ShellEnvList = List<&SHELL_ENV_ENTRY::Link>;

// Appends an entry for every variable under the shell GUID, in the firmware's order. On an error
// the list is left empty.
EFI_STATUS ShellEnvGetAll(ShellEnvList& Entries);
void ShellEnvFreeList(ShellEnvList& Entries);

// The cache, which ShellEnvLoad fills from the variables and ShellEnvUnload frees.
EFI_STATUS ShellEnvLoad();
void ShellEnvUnload();
ShellEnvList& ShellEnvCache();

// Makes the cache match the variables again after a program (a nested shell, say) changed them
// behind its back: vanished names leave it, new ones enter, changed values are taken. An entry
// whose value is unchanged keeps its text. On an error the cache is left as it was.
EFI_STATUS ShellEnvRefresh();

// The value of Name, from the cache or, when it lacks the name, from the variable (which then
// enters the cache). Null when there is no such variable. The text belongs to the cache.
const CHAR16* ShellEnvGet(const CHAR16* Name);

// The value of the variable Name as it is stored now, bypassing the cache, with its attributes.
//   EFI_NOT_FOUND  there is no such variable.
EFI_STATUS ShellEnvRead(const CHAR16* Name, PoolString& Value, UINT32* Attributes = nullptr);

// Whether Name is volatile; an absent variable counts as volatile. Errors of the read are returned.
EFI_STATUS ShellEnvIsVolatile(const CHAR16* Name, bool& Volatile);

// The cache alone, for writers that have already changed the variable.
EFI_STATUS ShellEnvCacheSet(const CHAR16* Name, std::u16string_view Value, UINT32 Attributes);
void ShellEnvCacheRemove(const CHAR16* Name);

// Makes the shell variables exactly those of Entries (a lasting entry stays lasting, the others
// are volatile), cache included, and frees the entries. The first failing write is returned, and
// the entries are freed all the same.
EFI_STATUS ShellEnvSetFromList(ShellEnvList& Entries);

// The same for texts "name=value", all volatile; Environment ends with a null entry. A text
// without "=" is EFI_INVALID_PARAMETER, and nothing changes. An empty array deletes every shell
// variable.
EFI_STATUS ShellEnvSetFromText(const CHAR16* const* Environment);

// Whether the shell keeps Name itself, so that SetEnv and a redirection into a variable refuse it:
// "cwd", "lasterror", "profiles" and the version names, and "nonesting" unless the shell was
// started with -nonest.
bool ShellEnvIsReadOnly(const CHAR16* Name);

// Writes Name as a volatile (or lasting) variable and then the cache. A failed write returns its
// status and leaves the old value and its cache entry as they were. An empty value deletes.
EFI_STATUS ShellEnvSetWorker(const CHAR16* Name, std::u16string_view Value, bool Volatile);
