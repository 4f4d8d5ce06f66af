// The variable store, as it lies on flash, in SMRAM, in a HOB and in the runtime caches: a header,
// then records of header, name and data, each starting at a multiple of 4. Readers walk it with
// <Library/VariableStoreView.h>.
#pragma once

#include <Base/Guid.h>
#include <Uefi/Time.h>

// The file system of the firmware volume that holds the store.
inline constexpr EFI_GUID kSystemNvDataVolumeGuid = "FFF12B8D-7696-4C8B-A985-2747075B4F50"_guid;

// A store's signature says which record header it uses. The same GUIDs name the store HOBs.
inline constexpr EFI_GUID kAuthVariableStoreGuid = "AAF32C78-947B-439A-A180-2E144EC37792"_guid;
inline constexpr EFI_GUID kPlainVariableStoreGuid = "DDCF3616-3275-4164-98B6-FE85707FFE7D"_guid;

inline constexpr UINT8 VARIABLE_STORE_FORMATTED = 0x5A;
inline constexpr UINT8 VARIABLE_STORE_HEALTHY = 0xFE;

struct [[gnu::packed, gnu::aligned(2)]] VARIABLE_STORE_HEADER {
  EFI_GUID Signature;
  UINT32 Size;  // With this header.
  UINT8 Format = VARIABLE_STORE_FORMATTED;
  UINT8 State = VARIABLE_STORE_HEALTHY;
  UINT16 Reserved = 0;
  UINT32 Reserved1 = 0;
};
static_assert(sizeof(VARIABLE_STORE_HEADER) == 28 && offsetof(VARIABLE_STORE_HEADER, State) == 21);

inline constexpr UINTN kVariableRecordAlignment = 4;
inline constexpr UINT16 kVariableStartId = 0x55AA;

// Flash can only clear bits, so a record goes from blank to header-valid to added, and from there
// to deleted, directly or through the transition.
using VARIABLE_RECORD_STATE = UINT8;
inline constexpr VARIABLE_RECORD_STATE VARIABLE_STATE_BLANK = 0xFF;
inline constexpr VARIABLE_RECORD_STATE VARIABLE_STATE_HEADER_VALID = 0x7F;
inline constexpr VARIABLE_RECORD_STATE VARIABLE_STATE_ADDED = 0x3F;
// These two are ANDed into the state.
inline constexpr VARIABLE_RECORD_STATE VARIABLE_STATE_IN_DELETED_TRANSITION = 0xFE;
inline constexpr VARIABLE_RECORD_STATE VARIABLE_STATE_DELETED = 0xFD;
// Still in force, until its successor is added.
inline constexpr VARIABLE_RECORD_STATE VARIABLE_STATE_BEING_REPLACED =
    VARIABLE_STATE_ADDED & VARIABLE_STATE_IN_DELETED_TRANSITION;

struct [[gnu::packed]] VARIABLE_RECORD_HEADER {
  UINT16 StartId = kVariableStartId;
  VARIABLE_RECORD_STATE State;
  UINT8 Reserved = 0;
  UINT32 Attributes;
  UINT32 NameSize;  // In bytes, with the terminator.
  UINT32 DataSize;
  EFI_GUID VendorGuid;
};
static_assert(sizeof(VARIABLE_RECORD_HEADER) == 32);

struct [[gnu::packed]] AUTH_VARIABLE_RECORD_HEADER {
  UINT16 StartId = kVariableStartId;
  VARIABLE_RECORD_STATE State;
  UINT8 Reserved = 0;
  UINT32 Attributes;
  UINT64 MonotonicCount;
  EFI_TIME TimeStamp;  // Zero unless a time-based authenticated write supplied one.
  UINT32 PubKeyIndex;
  UINT32 NameSize;
  UINT32 DataSize;
  EFI_GUID VendorGuid;
};
static_assert(sizeof(AUTH_VARIABLE_RECORD_HEADER) == 60 &&
              offsetof(AUTH_VARIABLE_RECORD_HEADER, NameSize) == 36);

// The same in both headers.
inline constexpr UINTN kVariableStateOffset = offsetof(VARIABLE_RECORD_HEADER, State);

constexpr UINTN VariableHeaderSize(bool AuthFormat) {
  return AuthFormat ? sizeof(AUTH_VARIABLE_RECORD_HEADER) : sizeof(VARIABLE_RECORD_HEADER);
}
