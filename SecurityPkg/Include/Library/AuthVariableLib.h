// Authenticated variables and the secure-boot state. Variable services hand the library every
// write; it reaches the stores only through the callbacks that they give it.
#pragma once

#include <Protocol/MmVarCheck.h>
#include <Uefi/Time.h>

// Pointers that a search returns lead into the store, and last until the next update.
struct AUTH_VARIABLE_INFO {
  const CHAR16* VariableName;
  const EFI_GUID* VendorGuid;
  UINT32 Attributes;
  UINTN DataSize;
  const void* Data;  // At any alignment.
  UINT32 PubKeyIndex;
  UINT64 MonotonicCount;
  const EFI_TIME* TimeStamp;  // Optional in an update.
};

struct VARIABLE_SPACE_ENTRY {
  const EFI_GUID* Guid;
  const CHAR16* Name;
  UINTN VariableSize;  // In: the size of the data. Out: that of the whole record.
};

inline constexpr UINTN AUTH_VARIABLE_CONTEXT_REVISION = 1;

struct AUTH_VARIABLE_CONTEXT_IN {
  UINTN Revision;
  UINTN StructSize;
  UINTN MaxAuthVariableSize;  // Name and data together.

  // Both find only what is visible now. FindVariable leaves Info's name and GUID alone; on a
  // failure the other fields are zero.
  //
  // The data of a volatile variable may be changed where it lies during AuthVariableProcess of a
  // time-based write: the volatile runtime cache is renewed after each.
  EFI_STATUS(EFIAPI* FindVariable)(const CHAR16* Name, const EFI_GUID* VendorGuid,
                                   AUTH_VARIABLE_INFO* Info);
  EFI_STATUS(EFIAPI* FindNextVariable)(const CHAR16* Name, const EFI_GUID* VendorGuid,
                                       AUTH_VARIABLE_INFO* Info);

  // Creates, replaces, appends to or deletes a variable, past all checks and locks.
  EFI_STATUS(EFIAPI* UpdateVariable)(const AUTH_VARIABLE_INFO* Info);

  // Memory that UpdateVariable overwrites, so it must not hold that call's arguments.
  //
  // EFI_UNSUPPORTED  Size is too large, and has been set to what there is.
  EFI_STATUS(EFIAPI* GetScratchBuffer)(UINTN* Size, void** Buffer);

  // Takes VARIABLE_SPACE_ENTRY pointers, then nullptr. Says whether all of them can be written.
  BOOLEAN(EFIAPI* CheckRemainingSpace)(UINT32 Attributes, ...);

  BOOLEAN(EFIAPI* AtRuntime)();
};
static_assert(sizeof(AUTH_VARIABLE_CONTEXT_IN) == 72);

struct AUTH_VARIABLE_CONTEXT_OUT {
  UINTN Revision;
  UINTN StructSize;
  const VARIABLE_ENTRY_PROPERTY* PropertyEntries;  // For variable services to register.
  UINTN PropertyEntryCount;
  void** const* AddressPointers;  // For a service that must convert them to virtual addresses.
  UINTN AddressPointerCount;
};
static_assert(sizeof(AUTH_VARIABLE_CONTEXT_OUT) == 48);

// Creates the mode variables and the certificate databases. In must last.
//
// EFI_UNSUPPORTED  Variable services are to run without authenticated variables.
// EFI_OUT_OF_RESOURCES, or the status of a write that failed.
EFI_STATUS AuthVariableLibInitialize(const AUTH_VARIABLE_CONTEXT_IN* In,
                                     AUTH_VARIABLE_CONTEXT_OUT* Out);

// Authenticates and performs one SetVariable, of any variable. The caller has checked that a
// time-based write's descriptor lies within Data.
//
// EFI_SECURITY_VIOLATION  The signature or the time stamp is refused.
// EFI_INVALID_PARAMETER   A key database has the wrong attributes or a malformed signature list.
// EFI_WRITE_PROTECTED, EFI_OUT_OF_RESOURCES, or the status of a callback.
EFI_STATUS AuthVariableProcess(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                               const void* Data, UINTN DataSize, UINT32 Attributes);
