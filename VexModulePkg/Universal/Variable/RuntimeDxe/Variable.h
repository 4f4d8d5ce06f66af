// NvStoreMm's state, and the steps that its services, its handler and its start share.
//
// Three stores are searched, in this order: the volatile store in SMRAM, a store that PEI handed
// over in a HOB (until the write service has moved its variables to flash), and the non-volatile
// cache, an SMRAM copy of the store on flash. Every flash write is made first and copied into the
// cache only once it succeeded, so the cache never claims what flash does not hold.
#pragma once

#include <optional>
#include <span>

#include <Library/AuthVariableLib.h>
#include <Library/VariableLookupLib.h>
#include <Protocol/MmFaultTolerantWrite.h>
#include <Protocol/MmFirmwareVolumeBlock.h>
#include <Protocol/MmVarCheck.h>
#include <Support/PoolPtr.h>
#include <Uefi/RuntimeServices.h>

inline constexpr UINTN kVariableRangeSize = 0xE000;  // Volume header and store.
inline constexpr UINTN kVolatileStoreSize = 0xE000;
inline constexpr UINTN kMaxVariableSize = 0x2000;
inline constexpr UINTN kMaxAuthVariableSize = 0x2800;
inline constexpr UINTN kScratchBufferSize = kMaxAuthVariableSize;
inline constexpr UINTN kMaxHardwareErrorVariableSize = 0x8000;

inline constexpr UINT32 kVariableAttributesMask =
    kVariableNvBsRt | EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_APPEND_WRITE;
inline constexpr UINT32 kNvRuntime = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 kAccessBits = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 kAuthBits =
    EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
inline constexpr UINT32 kHwErrNv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_HARDWARE_ERROR_RECORD;

// Who asks for a write: read-only properties bind only the untrusted.
inline constexpr UINT32 kVarCheckTrusted = 2;
inline constexpr UINT32 kVarCheckUntrusted = 3;

// A copy of a store outside SMRAM that the runtime driver reads without an SMI.
struct VARIABLE_RUNTIME_CACHE {
  UINT32 PendingUpdateOffset;
  UINT32 PendingUpdateLength;
  VARIABLE_STORE_HEADER* Store;
};

// The buffers are owners, so a start that fails part way frees what it made.
struct VARIABLE_MODULE_GLOBAL {
  PoolPtr<UINT8> NvFvHeaderCache;  // The variable range as flash held it at start, kept in step.
  VARIABLE_STORE_HEADER* NvVariableCache;               // Within NvFvHeaderCache.
  PoolPtr<VARIABLE_STORE_HEADER> VolatileVariableBase;  // The scratch area follows it.
  PoolPtr<VARIABLE_STORE_HEADER> HobVariableBase;
  EFI_PHYSICAL_ADDRESS NonVolatileVariableBase;  // The store on flash, once writes are possible.
  UINTN NonVolatileLastVariableOffset;
  UINTN VolatileLastVariableOffset;
  MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* FvbInstance;  // Set when the write service starts.

  bool AuthFormat;
  bool AuthSupport;
  bool AtRuntime;
  bool EndOfDxe;
  bool ReclaimedBeforeBoot;

  UINTN CommonVariableSpace;
  UINTN CommonMaxUserVariableSpace;
  UINTN CommonRuntimeVariableSpace;
  UINTN HwErrVariableTotalSize;
  UINTN CommonVariableTotalSize;
  UINTN CommonUserVariableTotalSize;
  UINTN MaxVariableSize;
  UINTN MaxAuthVariableSize;
  UINTN MaxVolatileVariableSize;
  UINTN ScratchBufferSize;

  UINT32 RequestSource;
  UINT8 CurrentBootVarErrFlag;
  UINT32 ReentrantState;

  VARIABLE_RUNTIME_CACHE HobCache;
  VARIABLE_RUNTIME_CACHE NvCache;
  VARIABLE_RUNTIME_CACHE VolatileCache;
  volatile UINT8* ReadLock;
  volatile UINT8* PendingUpdate;
  volatile UINT8* HobFlushComplete;

  PoolPtr<UINT8> CommPayloadBuffer;
  UINTN CommPayloadSize;
};

extern VARIABLE_MODULE_GLOBAL* mVariableModuleGlobal;

inline VARIABLE_MODULE_GLOBAL& Global() { return *mVariableModuleGlobal; }
inline UINTN HeaderSize() { return VariableHeaderSize(Global().AuthFormat); }

// The stores as lookups see them, with the runtime filter as it stands or switched off.
VariableStoreSet StoreSet(bool IgnoreRuntimeCheck = false);
VARIABLE_STORE_HEADER* StoreOf(VARIABLE_STORE_TYPE Type);

// The writer (VariableUpdate.cpp).
//
// Track is the search result for Name and Guid over StoreSet(true); it is moved onto the new record
// when a reclaim places it. TimeStamp is only given by authenticated writes.
EFI_STATUS UpdateVariableRecord(const CHAR16* Name, const EFI_GUID& Guid, const void* Data,
                                UINTN DataSize, UINT32 Attributes, UINT32 KeyIndex,
                                UINT64 MonotonicCount, VARIABLE_TRACK& Track,
                                const EFI_TIME* TimeStamp);
// Compacts a store; for flash through the fault-tolerant write service. NewRecord, when given, is
// placed behind the others and Track is moved onto it.
EFI_STATUS ReclaimStore(bool IsVolatile, VARIABLE_TRACK* Track, ByteSpan NewRecord);
void ReclaimBeforeBoot();
// Moves the variables of the HOB store to flash, except Name under Guid, which the caller has just
// written or deleted. The HOB store is dropped once all are there; a failure keeps it.
void FlushHobVariables(const CHAR16* Name, const EFI_GUID* Guid);
// Counts the records of the non-volatile cache into the totals, and finds where the next goes.
void RecountNvStore();
EFI_STATUS GetFvbByAddress(EFI_PHYSICAL_ADDRESS Address, EFI_HANDLE* Handle,
                           MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL** Fvb);
// Writes bytes at Offset of the store: in SMRAM for the volatile one, on flash and then in the
// cache for the other.
EFI_STATUS WriteStoreBytes(bool Volatile, UINTN Offset, ByteSpan Bytes);

// Space (VariableSpace.cpp). An entry's VariableSize becomes the aligned size of its record.
void QueryVariableSpace(UINT32 Attributes, UINT64& MaximumStorage, UINT64& Remaining,
                        UINT64& MaximumVariable);
bool CheckSpaceForEntries(UINT32 Attributes, std::span<VARIABLE_SPACE_ENTRY> Entries);
// Whether a record counts against the limit of user variables, those without a property. Only a
// separate limit makes any variable one.
bool IsUserVariable(const VariableKey& Key);
inline bool IsUserVariable(VariableRecord Record) { return IsUserVariable(Record.Key()); }
void RecordVarErrorFlag(UINT8 Flag, const CHAR16* Name, const EFI_GUID& Guid, UINT32 Attributes,
                        UINTN VariableSize);
void InitializeVariableQuota();

// The services (VariableServices.cpp), with the UEFI signatures.
EFI_STATUS EFIAPI VariableServiceGetVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                             UINT32* Attributes, UINTN* DataSize, void* Data);
EFI_STATUS EFIAPI VariableServiceGetNextVariableName(UINTN* VariableNameSize, CHAR16* VariableName,
                                                     EFI_GUID* VendorGuid);
EFI_STATUS EFIAPI VariableServiceSetVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                             UINT32 Attributes, UINTN DataSize, const void* Data);
EFI_STATUS EFIAPI MmTrustedSetVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                       UINT32 Attributes, UINTN DataSize, const void* Data);
EFI_STATUS EFIAPI VariableServiceQueryVariableInfo(UINT32 Attributes,
                                                   UINT64* MaximumVariableStorageSize,
                                                   UINT64* RemainingVariableStorageSize,
                                                   UINT64* MaximumVariableSize);

// Language synchronisation (VariableLanguage.cpp): keeps Lang and PlatformLang in step when one of
// them or their code lists is set under the global-variable GUID.
EFI_STATUS SyncLanguageVariables(const CHAR16* Name, const EFI_GUID& Guid, const void* Data,
                                 UINTN DataSize);
void ResetLanguages();

// The memory-overwrite request lock (VariableMor.cpp). The hook decides about writes of its two
// variables: nullopt lets SetVariable go on, EFI_SUCCESS means the hook did the write itself.
std::optional<EFI_STATUS> SetVariableCheckHandlerMor(const CHAR16* Name, const EFI_GUID& Guid,
                                                     UINT32 Attributes, UINTN PayloadSize,
                                                     const void* Payload);
void MorLockRequireInitialization();
void MorLockInitAtEndOfDxe();
void ResetMor();

// Checks and locks (VarCheck.cpp).
EFI_STATUS EFIAPI VarCheckRegisterSetVariableCheckHandler(VAR_CHECK_HANDLER Handler);
EFI_STATUS EFIAPI VarCheckVariablePropertySet(const CHAR16* Name, const EFI_GUID* Guid,
                                              const VAR_CHECK_PROPERTY* Property);
EFI_STATUS EFIAPI VarCheckVariablePropertyGet(const CHAR16* Name, const EFI_GUID* Guid,
                                              VAR_CHECK_PROPERTY* Property);
EFI_STATUS LockVariableRequest(const CHAR16* Name, const EFI_GUID* Guid);
EFI_STATUS CheckSetVariableRequest(const CHAR16* Name, const EFI_GUID& Guid, UINT32 Attributes,
                                   UINTN PayloadSize, const void* Payload, UINT32 RequestSource);
void VarCheckRegisterUefiVariables();
void VarCheckOnEndOfDxe();
void VarCheckReset();

// The handler and the runtime caches (VariableMmHandler.cpp).
EFI_STATUS EFIAPI SmmVariableHandler(EFI_HANDLE DispatchHandle, const void* Context,
                                     void* CommBuffer, UINTN* CommBufferSize);
// Bytes [0, Length) of the store that Cache mirrors changed.
EFI_STATUS MarkRuntimeCache(VARIABLE_RUNTIME_CACHE& Cache, UINTN Length);
EFI_STATUS FlushRuntimeCaches();

// Starts the authenticated-variable library over the callbacks (VariableAuthContext.cpp) and
// registers its properties. EFI_SUCCESS also when the library declines: AuthSupport tells.
EFI_STATUS StartAuthVariableLib();

// The end-of-DXE steps, from the notification or from the ready-to-boot request.
void VariableEndOfDxe();
