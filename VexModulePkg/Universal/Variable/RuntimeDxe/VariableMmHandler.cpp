// Requests from outside management mode. The buffer lies where the caller can change it at any
// time: the records whose fields decide what is read are copied into SMRAM first, checked there,
// and only the copy is used. The runtime caches are copies of the stores in the caller's memory,
// refreshed after every change unless the reader holds them.
#include <Guid/MmVariableCommunication.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/MemoryLib.h>
#include <Library/SmmMemLib.h>
#include <Support/CommBuffer.h>

#include "Variable.h"

namespace {

constexpr UINTN kCommHeaderSize = sizeof(MM_VARIABLE_COMM_HEADER);

bool IsOutsideSmram(const volatile void* Buffer, UINT64 Length) {
  return SmmIsBufferOutsideSmmValid(ToAddress(const_cast<void*>(Buffer)), Length);
}

// A NUL-terminated UCS-2 name: its last whole character is 0.
bool IsTerminatedName(std::span<const UINT8> Name) {
  if (Name.size() < sizeof(CHAR16)) return false;
  const auto Last = ByteReader{Name}.ReadAt<CHAR16>(Name.size() / sizeof(CHAR16) * sizeof(CHAR16) -
                                                    sizeof(CHAR16));
  return Last && *Last == 0;
}

// The SMRAM copy of the caller's payload, which CopyIn made.
CommBuffer SmramCopy(const CommBuffer& Payload) {
  return {Global().CommPayloadBuffer.Get(), Payload.Size()};
}

// The payload copied into SMRAM, and its fixed record read from the copy; nullopt when the payload
// is too short for the record.
template <typename Record>
std::optional<Record> CopyIn(const CommBuffer& Payload, const CHAR8* ShortMessage) {
  if (Payload.Size() < sizeof(Record)) {
    if (ShortMessage != nullptr) WriteDebugMessage(DEBUG_ERROR, ShortMessage);
    return std::nullopt;
  }
  Payload.CopyTo(Global().CommPayloadBuffer.Get());
  return SmramCopy(Payload).Read<Record>();
}

void CopyBack(const CommBuffer& Payload) { SmramCopy(Payload).CopyTo(Payload.Data()); }

const CHAR16* NameIn(std::span<UINT8> Name) { return reinterpret_cast<const CHAR16*>(Name.data()); }

// The name and the data behind an access record, in the SMRAM copy.
struct AccessTail {
  std::span<UINT8> Name;
  std::span<UINT8> Data;
};

// The tail of an access record within the payload, or EFI_ACCESS_DENIED.
EFI_STATUS ReadAccessTail(const MM_VARIABLE_ACCESS_RECORD& Record, const CommBuffer& Payload,
                          const CHAR8* OversizeMessage, AccessTail& Tail) {
  const CommBuffer Rest = SmramCopy(Payload).Behind(sizeof Record);
  const auto Name = Rest.Span(0, Record.NameSize);
  const auto Data = Rest.Span(Record.NameSize, Record.DataSize);
  if (!Name || !Data) {
    WriteDebugMessage(DEBUG_ERROR, OversizeMessage);
    return EFI_ACCESS_DENIED;
  }
  SpeculationFence();
  if (!IsTerminatedName(*Name)) return EFI_ACCESS_DENIED;
  Tail = {*Name, *Data};
  return EFI_SUCCESS;
}

std::optional<EFI_STATUS> GetVariable(const CommBuffer& Message) {
  const auto Record = CopyIn<MM_VARIABLE_ACCESS_RECORD>(
      Message, "GetVariable: SMM communication buffer size invalid!\n");
  if (!Record) return std::nullopt;
  AccessTail Tail;
  RETURN_IF_ERROR(ReadAccessTail(
      *Record, Message, "GetVariable: Data size exceed communication buffer size limit!\n", Tail));
  MM_VARIABLE_ACCESS_RECORD Result = *Record;
  const EFI_GUID Guid = Result.Guid;
  UINT32 Attributes = Result.Attributes;
  UINTN DataSize = Result.DataSize;
  const EFI_STATUS Status = VariableServiceGetVariable(NameIn(Tail.Name), &Guid, &Attributes,
                                                       &DataSize, Tail.Data.data());
  Result.Attributes = Attributes;
  Result.DataSize = DataSize;
  SmramCopy(Message).Write(Result);
  CopyBack(Message);
  return Status;
}

std::optional<EFI_STATUS> GetNextVariableName(const CommBuffer& Message) {
  const auto Record = CopyIn<MM_VARIABLE_NAME_RECORD>(
      Message, "GetNextVariableName: SMM communication buffer size invalid!\n");
  if (!Record) return std::nullopt;
  const CommBuffer Name = SmramCopy(Message).Behind(sizeof *Record);
  if (!Name.Span(0, Record->NameSize)) {
    WriteDebugMessage(DEBUG_ERROR,
                      "GetNextVariableName: Data size exceed communication buffer size limit!\n");
    return EFI_ACCESS_DENIED;
  }
  // The service may write a name as long as the whole buffer behind the record.
  if (!IsTerminatedName(Name.Bytes())) return EFI_ACCESS_DENIED;
  MM_VARIABLE_NAME_RECORD Result = *Record;
  EFI_GUID Guid = Result.Guid;
  UINTN NameSize = Result.NameSize;
  const EFI_STATUS Status =
      VariableServiceGetNextVariableName(&NameSize, reinterpret_cast<CHAR16*>(Name.Data()), &Guid);
  Result.Guid = Guid;
  Result.NameSize = NameSize;
  SmramCopy(Message).Write(Result);
  CopyBack(Message);
  return Status;
}

std::optional<EFI_STATUS> SetVariable(const CommBuffer& Message) {
  const auto Record = CopyIn<MM_VARIABLE_ACCESS_RECORD>(
      Message, "SetVariable: SMM communication buffer size invalid!\n");
  if (!Record) return std::nullopt;
  AccessTail Tail;
  RETURN_IF_ERROR(ReadAccessTail(
      *Record, Message, "SetVariable: Data size exceed communication buffer size limit!\n", Tail));
  const EFI_GUID Guid = Record->Guid;
  return VariableServiceSetVariable(NameIn(Tail.Name), &Guid, Record->Attributes, Record->DataSize,
                                    Tail.Data.data());
}

std::optional<EFI_STATUS> QueryVariableInfo(const CommBuffer& Message) {
  auto Record = Message.Read<MM_VARIABLE_QUERY_RECORD>();
  if (!Record) {
    WriteDebugMessage(DEBUG_ERROR, "QueryVariableInfo: SMM communication buffer size invalid!\n");
    return std::nullopt;
  }
  const EFI_STATUS Status = VariableServiceQueryVariableInfo(
      Record->Attributes, &Record->MaximumVariableStorageSize,
      &Record->RemainingVariableStorageSize, &Record->MaximumVariableSize);
  Message.Write(*Record);
  return Status;
}

// A name record copied out of the caller's buffer with its terminated name, and the name in the
// copy. Locks and property sets take effect for good, so a name that the caller may still change is
// never used.
template <typename Record>
std::optional<Record> CopyNamed(const CommBuffer& Message, std::span<UINT8>& Name,
                                const CHAR8* ShortMessage = nullptr,
                                const CHAR8* OversizeMessage = nullptr) {
  const auto Copy = CopyIn<Record>(Message, ShortMessage);
  if (!Copy) return std::nullopt;
  const auto Tail = SmramCopy(Message).Behind(sizeof(Record)).Span(0, Copy->NameSize);
  if (!Tail) {
    if (OversizeMessage != nullptr) WriteDebugMessage(DEBUG_ERROR, OversizeMessage);
    return std::nullopt;
  }
  SpeculationFence();
  if (!IsTerminatedName(*Tail)) return std::nullopt;
  Name = *Tail;
  return Copy;
}

EFI_STATUS LockVariable(const CommBuffer& Message) {
  std::span<UINT8> Name;
  const auto Record = CopyNamed<MM_VARIABLE_NAME_RECORD>(Message, Name);
  if (!Record) return EFI_ACCESS_DENIED;
  return LockVariableRequest(NameIn(Name), &Record->Guid);
}

EFI_STATUS SetProperty(const CommBuffer& Message) {
  std::span<UINT8> Name;
  const auto Record = CopyNamed<MM_VARIABLE_PROPERTY_RECORD>(Message, Name);
  if (!Record) return EFI_ACCESS_DENIED;
  return VarCheckVariablePropertySet(NameIn(Name), &Record->Guid, &Record->Property);
}

std::optional<EFI_STATUS> GetProperty(const CommBuffer& Message) {
  if (Message.Size() < sizeof(MM_VARIABLE_PROPERTY_RECORD)) {
    WriteDebugMessage(DEBUG_ERROR,
                      "VarCheckVariablePropertyGet: SMM communication buffer size invalid!\n");
    return std::nullopt;
  }
  std::span<UINT8> Name;
  const auto Record = CopyNamed<MM_VARIABLE_PROPERTY_RECORD>(
      Message, Name, nullptr,
      "VarCheckVariablePropertyGet: Data size exceed communication buffer size limit!\n");
  if (!Record) return EFI_ACCESS_DENIED;
  MM_VARIABLE_PROPERTY_RECORD Result = *Record;
  VAR_CHECK_PROPERTY Property = Result.Property;
  const EFI_STATUS Status = VarCheckVariablePropertyGet(NameIn(Name), &Result.Guid, &Property);
  Result.Property = Property;
  SmramCopy(Message).Write(Result);
  CopyBack(Message);
  return Status;
}

// Each cache is checked to lie outside SMRAM before its header is read, and must hold its store.
EFI_STATUS InitRuntimeCacheContext(const CommBuffer& Message) {
  VARIABLE_MODULE_GLOBAL& Module = Global();
  const auto Copy = Message.Read<MM_VARIABLE_CACHE_CONTEXT_RECORD>();
  if (!Copy) {
    WriteDebugMessage(DEBUG_ERROR,
                      "InitRuntimeVariableCacheContext: SMM communication buffer size invalid!\n");
    return EFI_ACCESS_DENIED;
  }
  if (Module.EndOfDxe) {
    WriteDebugMessage(DEBUG_ERROR,
                      "InitRuntimeVariableCacheContext: Cannot init context after end of DXE!\n");
    return EFI_ACCESS_DENIED;
  }
  const MM_VARIABLE_CACHE_CONTEXT_RECORD& Record = *Copy;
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
      {Record.RuntimeHobCache, Module.HobVariableBase.Get(),
       "InitRuntimeVariableCacheContext: Runtime HOB cache buffer in SMRAM or overflow!\n"},
      {Record.RuntimeVolatileCache, Module.VolatileVariableBase.Get(),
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
  Register(Module.HobCache, Record.RuntimeHobCache, Module.HobVariableBase.Get());
  Register(Module.VolatileCache, Record.RuntimeVolatileCache, Module.VolatileVariableBase.Get());
  Register(Module.NvCache, Record.RuntimeNvCache, Module.NvVariableCache);
  Module.ReadLock = Record.ReadLock;
  Module.PendingUpdate = Record.PendingUpdate;
  Module.HobFlushComplete = Record.HobFlushComplete;
  *Module.PendingUpdate = 1;
  *Module.ReadLock = 0;
  *Module.HobFlushComplete = 0;
  return EFI_SUCCESS;
}

std::optional<EFI_STATUS> GetRuntimeCacheInfo(const CommBuffer& Message) {
  if (Message.Size() < sizeof(MM_VARIABLE_CACHE_INFO_RECORD)) {
    WriteDebugMessage(DEBUG_ERROR, "GetRuntimeCacheInfo: SMM communication buffer size invalid!\n");
    return std::nullopt;
  }
  const VARIABLE_MODULE_GLOBAL& Module = Global();
  const MM_VARIABLE_CACHE_INFO_RECORD Info{
      .HobStoreSize = Module.HobVariableBase != nullptr ? Module.HobVariableBase->Size : 0,
      .NvStoreSize = Module.NvVariableCache->Size,
      .VolatileStoreSize = Module.VolatileVariableBase->Size,
      .AuthFormat = Module.AuthFormat};
  Message.Write(Info);
  return EFI_SUCCESS;
}

std::optional<EFI_STATUS> Dispatch(MmVariableFunction Function, const CommBuffer& Message) {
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
      if (!Message.Write(UINTN{Module.CommPayloadSize})) {
        WriteDebugMessage(DEBUG_ERROR, "GetPayloadSize: SMM communication buffer size invalid!\n");
        return std::nullopt;
      }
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
  CopyPending(Module.HobCache, Module.HobVariableBase.Get());
  CopyPending(Module.NvCache, Module.NvVariableCache);
  CopyPending(Module.VolatileCache, Module.VolatileVariableBase.Get());
  *Module.PendingUpdate = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SmmVariableHandler(EFI_HANDLE, const void*, void* Buffer, UINTN* BufferSize) {
  if (Buffer == nullptr || BufferSize == nullptr) return EFI_SUCCESS;
  const UINTN Size = *BufferSize;
  if (Size < kCommHeaderSize) {
    WriteDebugMessage(DEBUG_ERROR, "SmmVariableHandler: SMM communication buffer size invalid!\n");
    return EFI_SUCCESS;
  }
  if (Size - kCommHeaderSize > Global().CommPayloadSize) {
    WriteDebugMessage(DEBUG_ERROR,
                      "SmmVariableHandler: SMM communication buffer payload size invalid!\n");
    return EFI_SUCCESS;
  }
  if (!IsOutsideSmram(Buffer, Size)) {
    WriteDebugMessage(DEBUG_ERROR,
                      "SmmVariableHandler: SMM communication buffer in SMRAM or overflow!\n");
    return EFI_SUCCESS;
  }
  const CommBuffer Message{Buffer, Size};
  const auto Header = Message.Read<MM_VARIABLE_COMM_HEADER>();
  if (const auto Status = Dispatch(Header->Function, Message.Behind(kCommHeaderSize)))
    Message.Write(*Status, offsetof(MM_VARIABLE_COMM_HEADER, ReturnStatus));
  return EFI_SUCCESS;
}
