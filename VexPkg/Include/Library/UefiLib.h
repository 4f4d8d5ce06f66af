// The UEFI tables of a DXE, MM or application image, and everyday uses of them.
#pragma once

#include <initializer_list>

#include <Support/PoolPtr.h>
#include <Support/PoolString.h>
#include <Support/PoolVector.h>
#include <Uefi/SystemTable.h>

struct EFI_COMPONENT_NAME_PROTOCOL;
struct EFI_COMPONENT_NAME2_PROTOCOL;
struct EFI_DRIVER_BINDING_PROTOCOL;
struct EFI_DXE_SERVICES;
struct EFI_INPUT_KEY;

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE* gST;
extern EFI_BOOT_SERVICES* gBS;
extern EFI_RUNTIME_SERVICES* gRT;
extern EFI_DXE_SERVICES* gDS;

// EFI_NOT_FOUND leaves nullptr in Table.
EFI_STATUS LookupConfigurationTable(const EFI_GUID& Guid, void** Table);

// The first instance.
void* LocateProtocolOrNull(const EFI_GUID& Guid);
template <typename Protocol>
Protocol* LocateProtocolOrNull() {
  return static_cast<Protocol*>(LocateProtocolOrNull(Protocol::kGuid));
}
template <typename Protocol>
EFI_STATUS LocateProtocol(Protocol*& Interface) {
  return gBS->LocateProtocol(&Protocol::kGuid, nullptr, reinterpret_cast<void**>(&Interface));
}
template <typename Protocol>
EFI_STATUS HandleProtocol(EFI_HANDLE Handle, Protocol*& Interface) {
  return gBS->HandleProtocol(Handle, &Protocol::kGuid, reinterpret_cast<void**>(&Interface));
}

// The handles that carry Protocol, or every handle when Protocol is null. Empty when there are
// none, or when the pool runs out.
PoolVector<EFI_HANDLE> LocateHandles(const EFI_GUID* Protocol);

// A null Handle becomes a new one.
template <typename Protocol>
EFI_STATUS InstallProtocol(EFI_HANDLE& Handle, Protocol& Interface) {
  return gBS->InstallProtocolInterface(&Handle, &Protocol::kGuid, EFI_NATIVE_INTERFACE, &Interface);
}

// An event that is signalled now and at each installation of the protocol. Failure is an assertion.
EFI_EVENT CreateProtocolNotifyEvent(const EFI_GUID& ProtocolGuid, EFI_TPL NotifyTpl,
                                    EFI_EVENT_NOTIFY NotifyFunction, void* NotifyContext,
                                    void** Registration);

// A null DriverBindingHandle asks for a new handle. Failure is an assertion too.
EFI_STATUS InstallDriverBindingAndComponentName(EFI_HANDLE ImageHandle,
                                                const EFI_SYSTEM_TABLE* SystemTable,
                                                EFI_DRIVER_BINDING_PROTOCOL& DriverBinding,
                                                EFI_HANDLE DriverBindingHandle,
                                                const EFI_COMPONENT_NAME_PROTOCOL& ComponentName,
                                                const EFI_COMPONENT_NAME2_PROTOCOL& ComponentName2);
EFI_STATUS UninstallDriverBindingAndComponentName(
    EFI_DRIVER_BINDING_PROTOCOL& DriverBinding, const EFI_COMPONENT_NAME_PROTOCOL& ComponentName,
    const EFI_COMPONENT_NAME2_PROTOCOL& ComponentName2);

// The whole variable, with GetVariable's status. Value is empty on failure.
EFI_STATUS GetVariableAllocated(const CHAR16* Name, const EFI_GUID& Guid, PoolBytes& Value);
EFI_STATUS GetGlobalVariableAllocated(const CHAR16* Name, PoolBytes& Value);

// Lists of languages are RFC 4646 tags between ";" or, with Iso639, three-letter codes end to end.
// Gives the first supported language that begins like a requested one, which is shortened at its
// "-" until one does; null when there is none. A null request ends the requests.
PoolAsciiString PickBestLanguage(const CHAR8* SupportedLanguages, bool Iso639,
                                 std::initializer_list<const CHAR8*> Requested);

// EFI_UNSUPPORTED unless Target is one of the tags in Languages.
EFI_STATUS CheckLanguageSupported(const CHAR8* Languages, const CHAR8* Target);

// One name of a driver or controller, in several languages.
struct NameTableEntry {
  PoolAsciiString Language;
  PoolString UnicodeString;
};
using NameTable = PoolVector<NameTableEntry>;

//   EFI_INVALID_PARAMETER  Language or UnicodeString is null
//   EFI_UNSUPPORTED        the language is not supported, or (lookup) has no entry
//   EFI_ALREADY_STARTED    (add) the language has an entry
EFI_STATUS LookupNameTableString(const CHAR8* Language, const CHAR8* SupportedLanguages,
                                 const NameTable& Table, const CHAR16** UnicodeString, bool Iso639);
EFI_STATUS AddNameTableString(const CHAR8* Language, const CHAR8* SupportedLanguages,
                              NameTable& Table, const CHAR16* UnicodeString, bool Iso639);
inline void FreeNameTable(NameTable& Table) { Table = {}; }

enum EFI_LOCK_STATE { EfiLockUninitialized, EfiLockReleased, EfiLockAcquired };

// Excludes the event notifications at Tpl and below.
struct EFI_LOCK {
  EFI_TPL Tpl;
  EFI_TPL OwnerTpl = TPL_APPLICATION;
  EFI_LOCK_STATE Lock = EfiLockReleased;
};
void AcquireTplLock(EFI_LOCK* Lock);
void ReleaseTplLock(EFI_LOCK* Lock);

// EFI_ACCESS_DENIED when the lock is held.
EFI_STATUS AcquireTplLockOrFail(EFI_LOCK* Lock);

// Writes to the console output, and returns the number of characters or 0.
UINTN ConsolePrintV(const CHAR16* Format, FormatArguments Arguments);
UINTN ConsolePrintAsciiV(const CHAR8* Format, FormatArguments Arguments);
UINTN ConsolePrint(const CHAR16* Format, const auto&... Values) {
  return ConsolePrintV(Format, FormatSlots{Values...});
}
UINTN ConsolePrintAscii(const CHAR8* Format, const auto&... Values) {
  return ConsolePrintAsciiV(Format, FormatSlots{Values...});
}

// The characters after one of these take one column, or two.
inline constexpr CHAR16 kNarrowDirective = 0xFFF0;
inline constexpr CHAR16 kWideDirective = 0xFFF1;

// Twice the string's columns. With LimitMode it stops after the first character that passes Limit
// columns, whose position goes to Index.
UINTN StringWidthUpTo(const CHAR16* String, bool LimitMode, UINTN Limit, UINTN* Index);

// Draws the lines in a centred box and, if Key is given, waits for one. A line wider than the
// screen wraps onto the rows below it, at its last blank that fits; rows beyond the screen's are
// left out.
void ShowPopUpLines(UINTN Attribute, EFI_INPUT_KEY* Key,
                    std::initializer_list<const CHAR16*> Lines);
