// Requests to variable services, addressed to the GUID of MM_VARIABLE_PROTOCOL: the header, then
// the function's record.
#pragma once

#include <Guid/VariableStore.h>
#include <Protocol/MmVarCheck.h>
#include <Protocol/MmVariable.h>

// Markers in the DXE database, without an interface: reads, then writes, may be forwarded.
inline constexpr EFI_GUID kMmVariableReadReadyGuid = MM_VARIABLE_PROTOCOL::kGuid;
inline constexpr EFI_GUID kMmVariableWriteReadyGuid = "93BA1826-DFFB-45DD-82A7-E7DCAA3BBDF3"_guid;

enum class MmVariableFunction : UINT64 {
  GetVariable = 1,      // MM_VARIABLE_ACCESS_RECORD
  GetNextVariableName,  // MM_VARIABLE_NAME_RECORD; the payload's last character must be 0.
  SetVariable,          // MM_VARIABLE_ACCESS_RECORD
  QueryVariableInfo,    // MM_VARIABLE_QUERY_RECORD
  ReadyToBoot,
  ExitBootServices,
  GetStatistics,            // Unsupported.
  LockVariable,             // MM_VARIABLE_NAME_RECORD, until the end of DXE.
  SetProperty,              // MM_VARIABLE_PROPERTY_RECORD, until the end of DXE.
  GetProperty,              // MM_VARIABLE_PROPERTY_RECORD
  GetPayloadSize,           // A UINTN comes back: the longest payload that is served.
  InitRuntimeCacheContext,  // MM_VARIABLE_CACHE_CONTEXT_RECORD, until the end of DXE.
  SyncRuntimeCaches,
  GetRuntimeCacheInfo,  // MM_VARIABLE_CACHE_INFO_RECORD
};

struct MM_VARIABLE_COMM_HEADER {
  MmVariableFunction Function;
  EFI_STATUS ReturnStatus;  // Not written for a malformed request.
};
static_assert(sizeof(MM_VARIABLE_COMM_HEADER) == 16);

// The name follows, and then the data or room for it.
struct [[gnu::packed]] MM_VARIABLE_ACCESS_RECORD {
  EFI_GUID Guid;
  UINTN DataSize;
  UINTN NameSize;
  UINT32 Attributes;
};
static_assert(sizeof(MM_VARIABLE_ACCESS_RECORD) == 36);

// The name follows.
struct MM_VARIABLE_NAME_RECORD {
  EFI_GUID Guid;
  UINTN NameSize;
};
static_assert(sizeof(MM_VARIABLE_NAME_RECORD) == 24);

struct MM_VARIABLE_QUERY_RECORD {
  UINT64 MaximumVariableStorageSize;
  UINT64 RemainingVariableStorageSize;
  UINT64 MaximumVariableSize;
  UINT32 Attributes;
};
static_assert(sizeof(MM_VARIABLE_QUERY_RECORD) == 32);

// The name follows.
struct MM_VARIABLE_PROPERTY_RECORD {
  EFI_GUID Guid;
  UINTN NameSize;
  VAR_CHECK_PROPERTY Property;
};
static_assert(sizeof(MM_VARIABLE_PROPERTY_RECORD) == 48);

// Memory outside SMRAM in which MM keeps copies of its stores. The Size in each cache's header
// gives its capacity, which must reach the store's size rounded up to 4. The caches are filled by
// the next SyncRuntimeCaches.
struct MM_VARIABLE_CACHE_CONTEXT_RECORD {
  volatile UINT8* ReadLock;                // Set by the reader: MM then leaves the caches alone.
  volatile UINT8* PendingUpdate;           // Set by MM while the caches are behind.
  volatile UINT8* HobFlushComplete;        // Set by MM once the HOB cache is obsolete.
  VARIABLE_STORE_HEADER* RuntimeHobCache;  // Optional.
  VARIABLE_STORE_HEADER* RuntimeNvCache;
  VARIABLE_STORE_HEADER* RuntimeVolatileCache;
};
static_assert(sizeof(MM_VARIABLE_CACHE_CONTEXT_RECORD) == 48);

struct MM_VARIABLE_CACHE_INFO_RECORD {
  UINTN HobStoreSize;  // 0 without a HOB store.
  UINTN NvStoreSize;
  UINTN VolatileStoreSize;
  UINT8 AuthFormat;
};
static_assert(sizeof(MM_VARIABLE_CACHE_INFO_RECORD) == 32);
