// Requests from outside management mode. The buffer lies where the caller can change it at any
// time: the records whose fields decide what is read are copied into SMRAM first, checked there,
// and only the copy is used. The runtime caches are copies of the stores in the caller's memory,
// refreshed after every change unless the reader holds them.
#include <Guid/MmVariableCommunication.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/MemoryLib.h>
#include <Library/SmmMemLib.h>

#include "Variable.h"

namespace {

constexpr UINTN kCommHeaderSize = sizeof(MM_VARIABLE_COMM_HEADER);

struct Request {
  UINT8* Payload;  // The caller's.
  UINTN PayloadSize;
};

bool IsOutsideSmram(const volatile void* Buffer, UINT64 Length) {
  return SmmIsBufferOutsideSmmValid(ToAddress(const_cast<void*>(Buffer)), Length);
}

// A NUL-terminated UCS-2 name of NameSize bytes at Name.
bool IsTerminatedName(const UINT8* Name, UINTN NameSize) {
  if (NameSize < sizeof(CHAR16)) return false;
  CHAR16 Last;
  CopyMem(&Last, Name + (NameSize / sizeof(CHAR16) - 1) * sizeof(CHAR16), sizeof Last);
  return Last == 0;
}

// The payload copied into SMRAM, with its fixed record; nullopt when too short for the record.
template <typename Record>
std::optional<Record> CopyIn(const Request& Message, const CHAR8* ShortMessage) {
  if (Message.PayloadSize < sizeof(Record)) {
    WriteDebugMessage(DEBUG_ERROR, ShortMessage);
    return std::nullopt;
  }
  CopyMem(Global().CommPayloadBuffer, Message.Payload, Message.PayloadSize);
  Record Copy;
  CopyMem(&Copy, Global().CommPayloadBuffer, sizeof Copy);
  return Copy;
}

void CopyBack(const Request& Message) {
  CopyMem(Message.Payload, Global().CommPayloadBuffer, Message.PayloadSize);
}

// Name and data of an access record within the payload, or EFI_ACCESS_DENIED.
EFI_STATUS CheckAccessRecord(const MM_VARIABLE_ACCESS_RECORD& Record, UINTN PayloadSize,
                             const CHAR8* OversizeMessage) {
  UINTN End = 0;
  if (__builtin_add_overflow(Record.DataSize, sizeof Record, &End) ||
      __builtin_add_overflow(End, Record.NameSize, &End)) {
    return EFI_ACCESS_DENIED;
  }
  if (End > PayloadSize) {
    WriteDebugMessage(DEBUG_ERROR, OversizeMessage);
    return EFI_ACCESS_DENIED;
  }
  SpeculationFence();
  return IsTerminatedName(Global().CommPayloadBuffer + sizeof Record, Record.NameSize)
             ? EFI_SUCCESS
             : EFI_ACCESS_DENIED;
}

std::optional<EFI_STATUS> GetVariable(const Request& Message) {
  const auto Record = CopyIn<MM_VARIABLE_ACCESS_RECORD>(
      Message, "GetVariable: SMM communication buffer size invalid!\n");
  if (!Record) return std::nullopt;
  RETURN_IF_ERROR(
      CheckAccessRecord(*Record, Message.PayloadSize,
                        "GetVariable: Data size exceed communication buffer size limit!\n"));
  UINT8* const Copy = Global().CommPayloadBuffer;
  MM_VARIABLE_ACCESS_RECORD Result = *Record;
  const EFI_GUID Guid = Result.Guid;
  UINT32 Attributes = Result.Attributes;
  UINTN DataSize = Result.DataSize;
  const EFI_STATUS Status =
      VariableServiceGetVariable(reinterpret_cast<const CHAR16*>(Copy + sizeof Result), &Guid,
                                 &Attributes, &DataSize, Copy + sizeof Result + Result.NameSize);
  Result.Attributes = Attributes;
  Result.DataSize = DataSize;
  CopyMem(Copy, &Result, sizeof Result);
  CopyBack(Message);
  return Status;
}

std::optional<EFI_STATUS> GetNextVariableName(const Request& Message) {
  const auto Record = CopyIn<MM_VARIABLE_NAME_RECORD>(
      Message, "GetNextVariableName: SMM communication buffer size invalid!\n");
  if (!Record) return std::nullopt;
  UINTN End = 0;
  if (__builtin_add_overflow(Record->NameSize, sizeof *Record, &End)) return EFI_ACCESS_DENIED;
  if (End > Message.PayloadSize) {
    WriteDebugMessage(DEBUG_ERROR,
                      "GetNextVariableName: Data size exceed communication buffer size limit!\n");
    return EFI_ACCESS_DENIED;
  }
  UINT8* const Copy = Global().CommPayloadBuffer;
  const UINTN NameBuffer = Message.PayloadSize - sizeof *Record;
  if (!IsTerminatedName(Copy + sizeof *Record, NameBuffer)) return EFI_ACCESS_DENIED;
  MM_VARIABLE_NAME_RECORD Result = *Record;
  EFI_GUID Guid = Result.Guid;
  UINTN NameSize = Result.NameSize;
  const EFI_STATUS Status = VariableServiceGetNextVariableName(
      &NameSize, reinterpret_cast<CHAR16*>(Copy + sizeof Result), &Guid);
  Result.Guid = Guid;
  Result.NameSize = NameSize;
  CopyMem(Copy, &Result, sizeof Result);
  CopyBack(Message);
  return Status;
}

std::optional<EFI_STATUS> SetVariable(const Request& Message) {
  const auto Record = CopyIn<MM_VARIABLE_ACCESS_RECORD>(
      Message, "SetVariable: SMM communication buffer size invalid!\n");
  if (!Record) return std::nullopt;
  RETURN_IF_ERROR(
      CheckAccessRecord(*Record, Message.PayloadSize,
                        "SetVariable: Data size exceed communication buffer size limit!\n"));
  const UINT8* const Copy = Global().CommPayloadBuffer;
  const EFI_GUID Guid = Record->Guid;
  return VariableServiceSetVariable(reinterpret_cast<const CHAR16*>(Copy + sizeof *Record), &Guid,
                                    Record->Attributes, Record->DataSize,
                                    Copy + sizeof *Record + Record->NameSize);
}

std::optional<EFI_STATUS> QueryVariableInfo(const Request& Message) {
  if (Message.PayloadSize < sizeof(MM_VARIABLE_QUERY_RECORD)) {
    WriteDebugMessage(DEBUG_ERROR, "QueryVariableInfo: SMM communication buffer size invalid!\n");
    return std::nullopt;
  }
  MM_VARIABLE_QUERY_RECORD Record;
  CopyMem(&Record, Message.Payload, sizeof Record);
  const EFI_STATUS Status = VariableServiceQueryVariableInfo(
      Record.Attributes, &Record.MaximumVariableStorageSize, &Record.RemainingVariableStorageSize,
      &Record.MaximumVariableSize);
  CopyMem(Message.Payload, &Record, sizeof Record);
  return Status;
}

// A name record and its terminated name, copied out of the caller's buffer. Locks and property sets
// take effect for good, so a name that the caller may still change is never used.
template <typename Record>
std::optional<Record> CopyNamed(const Request& Message) {
  if (Message.PayloadSize < sizeof(Record)) return std::nullopt;
  std::optional<Record> Copy = CopyIn<Record>(Message, "");
  UINTN End = 0;
  if (__builtin_add_overflow(Copy->NameSize, sizeof(Record), &End) || End > Message.PayloadSize ||
      !IsTerminatedName(Global().CommPayloadBuffer + sizeof(Record), Copy->NameSize)) {
    return std::nullopt;
  }
  return Copy;
}

EFI_STATUS LockVariable(const Request& Message) {
  const auto Record = CopyNamed<MM_VARIABLE_NAME_RECORD>(Message);
  if (!Record) return EFI_ACCESS_DENIED;
  return LockVariableRequest(
      reinterpret_cast<const CHAR16*>(Global().CommPayloadBuffer + sizeof *Record), &Record->Guid);
}

EFI_STATUS SetProperty(const Request& Message) {
  const auto Record = CopyNamed<MM_VARIABLE_PROPERTY_RECORD>(Message);
  if (!Record) return EFI_ACCESS_DENIED;
  return VarCheckVariablePropertySet(
      reinterpret_cast<const CHAR16*>(Global().CommPayloadBuffer + sizeof *Record), &Record->Guid,
      &Record->Property);
}

std::optional<EFI_STATUS> GetProperty(const Request& Message) {
  if (Message.PayloadSize < sizeof(MM_VARIABLE_PROPERTY_RECORD)) {
    WriteDebugMessage(DEBUG_ERROR,
                      "VarCheckVariablePropertyGet: SMM communication buffer size invalid!\n");
    return std::nullopt;
  }
  const auto Record = CopyIn<MM_VARIABLE_PROPERTY_RECORD>(Message, "");
  UINTN End = 0;
  if (__builtin_add_overflow(Record->NameSize, sizeof *Record, &End)) return EFI_ACCESS_DENIED;
  if (End > Message.PayloadSize) {
    WriteDebugMessage(
        DEBUG_ERROR,
        "VarCheckVariablePropertyGet: Data size exceed communication buffer size limit!\n");
    return EFI_ACCESS_DENIED;
  }
  SpeculationFence();
  UINT8* const Copy = Global().CommPayloadBuffer;
  if (!IsTerminatedName(Copy + sizeof *Record, Record->NameSize)) return EFI_ACCESS_DENIED;
  MM_VARIABLE_PROPERTY_RECORD Result = *Record;
  VAR_CHECK_PROPERTY Property = Result.Property;
  const EFI_STATUS Status = VarCheckVariablePropertyGet(
      reinterpret_cast<const CHAR16*>(Copy + sizeof Result), &Result.Guid, &Property);
  Result.Property = Property;
  CopyMem(Copy, &Result, sizeof Result);
  CopyBack(Message);
  return Status;
}

// Each cache is checked to lie outside SMRAM before its header is read, and must hold its store.
EFI_STATUS InitRuntimeCacheContext(const Request& Message) {
  VARIABLE_MODULE_GLOBAL& Module = Global();
  if (Message.PayloadSize < sizeof(MM_VARIABLE_CACHE_CONTEXT_RECORD)) {
    WriteDebugMessage(DEBUG_ERROR,
                      "InitRuntimeVariableCacheContext: SMM communication buffer size invalid!\n");
    return EFI_ACCESS_DENIED;
  }
  if (Module.EndOfDxe) {
    WriteDebugMessage(DEBUG_ERROR,
                      "InitRuntimeVariableCacheContext: Cannot init context after end of DXE!\n");
    return EFI_ACCESS_DENIED;
  }
  MM_VARIABLE_CACHE_CONTEXT_RECORD Record;
  CopyMem(&Record, Message.Payload, sizeof Record);
  if (Record.RuntimeVolatileCache == nullptr || Record.RuntimeNvCache == nullptr ||
      Record.PendingUpdate == nullptr || Record.ReadLock == nullptr ||
      Record.HobFlushComplete == nullptr) {
    WriteDebugMessage(DEBUG_ERROR,
                      "InitRuntimeVariableCacheContext: Required runtime cache buffer is NULL!\n");
    return EFI_ACCESS_DENIED;
  }
  struct Cache {
    VARIABLE_STORE_HEADER* Header;
    const VARIABLE_STORE_HEADER* Store;
    const CHAR8* Message;
  };
  const Cache Caches[] = {
      {Record.RuntimeHobCache, Module.HobVariableBase,
       "InitRuntimeVariableCacheContext: Runtime HOB cache buffer in SMRAM or overflow!\n"},
      {Record.RuntimeVolatileCache, Module.VolatileVariableBase,
       "InitRuntimeVariableCacheContext: Runtime volatile cache buffer in SMRAM or overflow!\n"},
      {Record.RuntimeNvCache, Module.NvVariableCache,
       "InitRuntimeVariableCacheContext: Runtime non-volatile cache buffer in SMRAM or "
       "overflow!\n"},
  };
  for (const Cache& Entry : Caches) {
    if (Entry.Header == nullptr) continue;
    if (!IsOutsideSmram(Entry.Header, sizeof(VARIABLE_STORE_HEADER))) {
      WriteDebugMessage(DEBUG_ERROR, Entry.Message);
      return EFI_ACCESS_DENIED;
    }
    const UINT32 Size = Entry.Header->Size;  // Read once: the caller may change it.
    if (Size < sizeof(VARIABLE_STORE_HEADER) ||
        (Entry.Store != nullptr && Size < AlignUp(Entry.Store->Size, kVariableRecordAlignment))) {
      WriteDebugMessage(
          DEBUG_ERROR,
          "InitRuntimeVariableCacheContext: A runtime cache buffer size is invalid!\n");
      return EFI_ACCESS_DENIED;
    }
    if (!IsOutsideSmram(Entry.Header, Size)) {
      WriteDebugMessage(DEBUG_ERROR, Entry.Message);
      return EFI_ACCESS_DENIED;
    }
  }
  const struct {
    const volatile UINT8* Flag;
    const CHAR8* Message;
  } Flags[] = {
      {Record.PendingUpdate,
       "InitRuntimeVariableCacheContext: Runtime cache pending update buffer in SMRAM or "
       "overflow!\n"},
      {Record.ReadLock,
       "InitRuntimeVariableCacheContext: Runtime cache read lock buffer in SMRAM or overflow!\n"},
      {Record.HobFlushComplete,
       "InitRuntimeVariableCacheContext: Runtime cache HOB flush complete buffer in SMRAM or "
       "overflow!\n"},
  };
  for (const auto& Entry : Flags) {
    if (!IsOutsideSmram(Entry.Flag, 1)) {
      WriteDebugMessage(DEBUG_ERROR, Entry.Message);
      return EFI_ACCESS_DENIED;
    }
  }

  const auto Register = [](VARIABLE_RUNTIME_CACHE& Cache, VARIABLE_STORE_HEADER* Header,
                           const VARIABLE_STORE_HEADER* Store) {
    Cache = {.PendingUpdateOffset = 0, .PendingUpdateLength = 0, .Store = Header};
    if (Header == nullptr || Store == nullptr) return;
    Cache.PendingUpdateLength = static_cast<UINT32>(AlignUp(Store->Size, kVariableRecordAlignment));
    Header->Signature = Store->Signature;
  };
  Register(Module.HobCache, Record.RuntimeHobCache, Module.HobVariableBase);
  Register(Module.VolatileCache, Record.RuntimeVolatileCache, Module.VolatileVariableBase);
  Register(Module.NvCache, Record.RuntimeNvCache, Module.NvVariableCache);
  Module.ReadLock = Record.ReadLock;
  Module.PendingUpdate = Record.PendingUpdate;
  Module.HobFlushComplete = Record.HobFlushComplete;
  *Module.PendingUpdate = 1;
  *Module.ReadLock = 0;
  *Module.HobFlushComplete = 0;
  return EFI_SUCCESS;
}

std::optional<EFI_STATUS> GetRuntimeCacheInfo(const Request& Message) {
  if (Message.PayloadSize < sizeof(MM_VARIABLE_CACHE_INFO_RECORD)) {
    WriteDebugMessage(DEBUG_ERROR, "GetRuntimeCacheInfo: SMM communication buffer size invalid!\n");
    return std::nullopt;
  }
  const VARIABLE_MODULE_GLOBAL& Module = Global();
  const MM_VARIABLE_CACHE_INFO_RECORD Info{
      .HobStoreSize = Module.HobVariableBase != nullptr ? Module.HobVariableBase->Size : 0,
      .NvStoreSize = Module.NvVariableCache->Size,
      .VolatileStoreSize = Module.VolatileVariableBase->Size,
      .AuthFormat = Module.AuthFormat};
  CopyMem(Message.Payload, &Info, sizeof Info);
  return EFI_SUCCESS;
}

std::optional<EFI_STATUS> Dispatch(MmVariableFunction Function, const Request& Message) {
  VARIABLE_MODULE_GLOBAL& Module = Global();
  switch (Function) {
    case MmVariableFunction::GetVariable:
      return GetVariable(Message);
    case MmVariableFunction::GetNextVariableName:
      return GetNextVariableName(Message);
    case MmVariableFunction::SetVariable:
      return SetVariable(Message);
    case MmVariableFunction::QueryVariableInfo:
      return QueryVariableInfo(Message);
    case MmVariableFunction::ReadyToBoot:
      if (Module.AtRuntime) return EFI_UNSUPPORTED;
      if (!Module.EndOfDxe) VariableEndOfDxe();
      if (!Module.ReclaimedBeforeBoot) ReclaimBeforeBoot();
      return EFI_SUCCESS;
    case MmVariableFunction::ExitBootServices:
      Module.AtRuntime = true;
      return EFI_SUCCESS;
    case MmVariableFunction::GetStatistics:
      return EFI_UNSUPPORTED;
    case MmVariableFunction::LockVariable:
      return Module.EndOfDxe ? EFI_ACCESS_DENIED : LockVariable(Message);
    case MmVariableFunction::SetProperty:
      return Module.EndOfDxe ? EFI_ACCESS_DENIED : SetProperty(Message);
    case MmVariableFunction::GetProperty:
      return GetProperty(Message);
    case MmVariableFunction::GetPayloadSize: {
      if (Message.PayloadSize < sizeof(UINTN)) {
        WriteDebugMessage(DEBUG_ERROR, "GetPayloadSize: SMM communication buffer size invalid!\n");
        return std::nullopt;
      }
      const UINTN Size = Module.CommPayloadSize;
      CopyMem(Message.Payload, &Size, sizeof Size);
      return EFI_SUCCESS;
    }
    case MmVariableFunction::InitRuntimeCacheContext:
      return InitRuntimeCacheContext(Message);
    case MmVariableFunction::SyncRuntimeCaches:
      return FlushRuntimeCaches();
    case MmVariableFunction::GetRuntimeCacheInfo:
      return GetRuntimeCacheInfo(Message);
  }
  return EFI_UNSUPPORTED;
}

void CopyPending(VARIABLE_RUNTIME_CACHE& Cache, const VARIABLE_STORE_HEADER* Store) {
  if (Cache.Store == nullptr || Store == nullptr) return;
  CopyMem(reinterpret_cast<UINT8*>(Cache.Store) + Cache.PendingUpdateOffset,
          reinterpret_cast<const UINT8*>(Store) + Cache.PendingUpdateOffset,
          Cache.PendingUpdateLength);
  Cache.PendingUpdateOffset = 0;
  Cache.PendingUpdateLength = 0;
}

}  // namespace

EFI_STATUS MarkRuntimeCache(VARIABLE_RUNTIME_CACHE& Cache, UINTN Length) {
  VARIABLE_MODULE_GLOBAL& Module = Global();
  if (Cache.Store == nullptr) return EFI_SUCCESS;
  if (Module.PendingUpdate == nullptr || Module.ReadLock == nullptr) return EFI_UNSUPPORTED;
  if (*Module.PendingUpdate && Cache.PendingUpdateLength != 0) {
    Cache.PendingUpdateLength = static_cast<UINT32>(
        std::max<UINTN>(Cache.PendingUpdateOffset + Cache.PendingUpdateLength, Length));
  } else {
    Cache.PendingUpdateLength = static_cast<UINT32>(Length);
  }
  Cache.PendingUpdateOffset = 0;
  *Module.PendingUpdate = 1;
  return *Module.ReadLock ? EFI_SUCCESS : FlushRuntimeCaches();
}

EFI_STATUS FlushRuntimeCaches() {
  VARIABLE_MODULE_GLOBAL& Module = Global();
  if (Module.NvCache.Store == nullptr || Module.VolatileCache.Store == nullptr ||
      Module.PendingUpdate == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (!*Module.PendingUpdate) return EFI_SUCCESS;
  CopyPending(Module.HobCache, Module.HobVariableBase);
  CopyPending(Module.NvCache, Module.NvVariableCache);
  CopyPending(Module.VolatileCache, Module.VolatileVariableBase);
  *Module.PendingUpdate = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SmmVariableHandler(EFI_HANDLE, const void*, void* CommBuffer,
                                     UINTN* CommBufferSize) {
  if (CommBuffer == nullptr || CommBufferSize == nullptr) return EFI_SUCCESS;
  const UINTN Size = *CommBufferSize;
  if (Size < kCommHeaderSize) {
    WriteDebugMessage(DEBUG_ERROR, "SmmVariableHandler: SMM communication buffer size invalid!\n");
    return EFI_SUCCESS;
  }
  if (Size - kCommHeaderSize > Global().CommPayloadSize) {
    WriteDebugMessage(DEBUG_ERROR,
                      "SmmVariableHandler: SMM communication buffer payload size invalid!\n");
    return EFI_SUCCESS;
  }
  if (!IsOutsideSmram(CommBuffer, Size)) {
    WriteDebugMessage(DEBUG_ERROR,
                      "SmmVariableHandler: SMM communication buffer in SMRAM or overflow!\n");
    return EFI_SUCCESS;
  }
  auto* const Header = static_cast<MM_VARIABLE_COMM_HEADER*>(CommBuffer);
  const MmVariableFunction Function = Header->Function;
  const Request Message{static_cast<UINT8*>(CommBuffer) + kCommHeaderSize, Size - kCommHeaderSize};
  if (const auto Status = Dispatch(Function, Message)) Header->ReturnStatus = *Status;
  return EFI_SUCCESS;
}
