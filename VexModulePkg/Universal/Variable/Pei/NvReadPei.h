// NvReadPei reads variables before the variable services exist: from a store that an earlier phase
// hands over in a HOB, then from the store in flash. It never writes flash. Where a fault-tolerant
// write has left part of the flash store in the spare area, it reads that part from there.
//
// State that outlasts a call lies in HOBs, since the module runs in place: an index of the flash
// store's live records, and a copy of the one record that begins in flash and ends in the spare.
#pragma once

#include <Guid/FtwJournal.h>
#include <Library/VariableStoreView.h>
#include <Pi/PeiServices.h>
#include <Ppi/ReadOnlyVariable2.h>

enum VARIABLE_STORE_TYPE : UINTN {
  VariableStoreTypeHob,
  VariableStoreTypeNv,
  VariableStoreTypeMax,
};

inline constexpr UINTN kVariableIndexCapacity = 122;
inline constexpr UINTN kVariableIndexMaxDistance = UINT16_MAX;

// Entry i is the distance of a live record from that of entry i - 1, or from the first record for
// entry 0, in bytes of the store.
struct VARIABLE_INDEX_TABLE {
  static constexpr EFI_GUID kGuid = "8CFDB8C8-D6B2-40F3-8E97-02307CC98B7C"_guid;

  UINT16 Length;
  UINT16 WholeStoreIndexed;  // Then Index lists every live record.
  UINT32 Reserved;
  EFI_PHYSICAL_ADDRESS StoreEnd;
  EFI_PHYSICAL_ADDRESS FirstRecord;
  UINT16 Index[kVariableIndexCapacity];
  UINT32 Reserved2;
};
static_assert(sizeof(VARIABLE_INDEX_TABLE) == 272 && offsetof(VARIABLE_INDEX_TABLE, Index) == 24);

// The record that crosses into the spare area: its offset in the store, then the record.
inline constexpr EFI_GUID kVariableSplitRecordGuid = "34C8C28F-B61C-45A2-8F2E-89E46BECC63B"_guid;

struct VARIABLE_STORE_INFO {
  VARIABLE_STORE_TYPE Type = VariableStoreTypeHob;
  VariableStore Store;                             // Absent when there is none.
  VARIABLE_INDEX_TABLE* IndexTable = nullptr;      // The flash store's.
  const FTW_LAST_WRITE_DATA* LastWrite = nullptr;  // When part of the store lies in the spare.
};

// Finds a store and, for flash, its index. A corrupted volume is logged and gives no store.
// Duplicate store HOBs are an assertion.
VARIABLE_STORE_INFO NvReadLocateStore(VARIABLE_STORE_TYPE Type);

// Whether a store can be searched.
//
// EFI_INVALID_PARAMETER  There is no such store.
// EFI_UNSUPPORTED        The store is not formatted, or not healthy.
// EFI_NOT_FOUND          It is erased.
EFI_STATUS NvReadCheckStore(const VariableStore& Store);

// The live copy of a variable in one store: the added one, or else the one being replaced. An empty
// name matches any live record. Searching flash extends its index.
//
// The errors of NvReadCheckStore, or EFI_NOT_FOUND.
EFI_STATUS NvReadSearchStore(VARIABLE_STORE_INFO& Info, const VariableKey& Key,
                             VariableRecord& Found);

// The same over the HOB store, then flash. Info describes the store that holds the record.
//
// EFI_INVALID_PARAMETER  A name without a GUID.
// EFI_NOT_FOUND
EFI_STATUS NvReadSearchAllStores(const CHAR16* Name, const EFI_GUID* Guid,
                                 VARIABLE_STORE_INFO& Info, VariableRecord& Found);

EFI_STATUS EFIAPI NvReadGetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* This,
                                    const CHAR16* VariableName, const EFI_GUID* VariableGuid,
                                    UINT32* Attributes, UINTN* DataSize, void* Data);
EFI_STATUS EFIAPI NvReadNextVariableName(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* This,
                                         UINTN* VariableNameSize, CHAR16* VariableName,
                                         EFI_GUID* VariableGuid);

// Installs the PPI, and returns the status of that.
EFI_STATUS NvReadPeiImageEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** Services);
