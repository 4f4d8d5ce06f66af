// The UEFI variable services for DXE and the operating system, served by NvStoreMm in management
// mode. Reads come from the runtime caches, copies of the stores that MM keeps in this driver's
// runtime memory, so that they cost no SMI; writes, queries and locks go to MM as one request in a
// runtime buffer. The same code runs before and after ExitBootServices and SetVirtualAddressMap:
// MM is given physical addresses, and this driver reads through its converted pointers.
#include <Guid/EventGroup.h>
#include <Guid/MmVariableCommunication.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>
#include <Library/TableChecksumLib.h>
#include <Library/UefiLib.h>
#include <Library/VariableLookupLib.h>
#include <Protocol/MmCommunication.h>
#include <Protocol/VariableArch.h>
#include <Protocol/VariableLock.h>
#include <Uefi/SystemTable.h>

namespace {

// What the handler did not answer keeps this status.
constexpr EFI_STATUS kNotAnswered = EFI_PROTOCOL_ERROR;
constexpr UINTN kMessageOffset = sizeof(EFI_MM_COMMUNICATE_HEADER);
constexpr UINTN kPayloadOffset = kMessageOffset + sizeof(MM_VARIABLE_COMM_HEADER);

struct Cache {
  VARIABLE_STORE_HEADER* Header;  // Converted at the change to virtual addresses.
  EFI_PHYSICAL_ADDRESS Physical;
  UINTN Capacity;
};

struct ForwarderState {
  EFI_MM_COMMUNICATION_PROTOCOL* Communication;
  UINT8* Buffer;  // Header, request header, payload.
  EFI_PHYSICAL_ADDRESS BufferPhysical;
  UINTN PayloadSize;
  Cache NvCache;
  Cache VolatileCache;
  // MM writes the flags by their physical addresses; they lie in this record.
  volatile UINT8 ReadLock;
  volatile UINT8 PendingUpdate;
  volatile UINT8 HobFlushComplete;
  bool CachesReady;
  bool AtRuntime;
};

ForwarderState* mState = nullptr;
VARIABLE_LOCK_PROTOCOL mVariableLock;

UINT8* Payload() { return mState->Buffer + kPayloadOffset; }

// Memory that stays mapped for the operating system, which MM may read and write.
void* AllocateRuntime(UINTN Size) {
  void* Buffer = nullptr;
  return gBS->AllocatePool(EfiRuntimeServicesData, Size, &Buffer) == EFI_SUCCESS ? Buffer : nullptr;
}

// Sends the request in the buffer, PayloadSize bytes of payload; the status is the handler's.
EFI_STATUS Send(MmVariableFunction Function, UINTN PayloadSize) {
  ForwarderState& State = *mState;
  const EFI_MM_COMMUNICATE_HEADER Header{MM_VARIABLE_PROTOCOL::kGuid,
                                         sizeof(MM_VARIABLE_COMM_HEADER) + PayloadSize};
  CopyMem(State.Buffer, &Header, sizeof Header);
  const MM_VARIABLE_COMM_HEADER Request{Function, kNotAnswered};
  CopyMem(State.Buffer + kMessageOffset, &Request, sizeof Request);
  UINTN Size = kPayloadOffset + PayloadSize;
  RETURN_IF_ERROR(State.Communication->Communicate(
      State.Communication, reinterpret_cast<void*>(State.BufferPhysical), &Size));
  MM_VARIABLE_COMM_HEADER Answer;
  CopyMem(&Answer, State.Buffer + kMessageOffset, sizeof Answer);
  return Answer.ReturnStatus;
}

VariableStoreSet CacheSet() {
  VariableStoreSet Set{.RuntimeOnly = mState->AtRuntime};
  Set.Stores[VariableStoreTypeVolatile] =
      VariableStore{mState->VolatileCache.Header, mState->VolatileCache.Capacity};
  Set.Stores[VariableStoreTypeNv] = VariableStore{mState->NvCache.Header, mState->NvCache.Capacity};
  return Set;
}

// Holds the caches against MM's copies while a read walks them; brings them up to date first.
class CacheReader {
 public:
  CacheReader() {
    if (mState->PendingUpdate) Send(MmVariableFunction::SyncRuntimeCaches, 0);
    mState->ReadLock = 1;
  }
  ~CacheReader() { mState->ReadLock = 0; }
  CacheReader(const CacheReader&) = delete;
  CacheReader& operator=(const CacheReader&) = delete;
};

// Name and data in the payload behind an access record; false when they do not fit.
bool PackAccess(const CHAR16* Name, const EFI_GUID& Guid, UINT32 Attributes, UINTN DataSize,
                const void* Data, UINTN& PayloadSize) {
  const UINTN NameSize = StrSize(Name);
  UINTN Total = 0;
  if (__builtin_add_overflow(NameSize, DataSize, &Total) ||
      __builtin_add_overflow(Total, sizeof(MM_VARIABLE_ACCESS_RECORD), &Total) ||
      Total > mState->PayloadSize) {
    return false;
  }
  const MM_VARIABLE_ACCESS_RECORD Record{Guid, DataSize, NameSize, Attributes};
  CopyMem(Payload(), &Record, sizeof Record);
  CopyMem(Payload() + sizeof Record, Name, NameSize);
  if (Data != nullptr) CopyMem(Payload() + sizeof Record + NameSize, Data, DataSize);
  PayloadSize = Total;
  return true;
}

EFI_STATUS EFIAPI GetVariableFromMm(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes,
                                    UINTN* DataSize, void* Data) {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) return EFI_INVALID_PARAMETER;
  if (Name[0] == 0) return EFI_NOT_FOUND;
  // Ask for no more than the payload holds: the answer says how much there is.
  const UINTN NameSize = StrSize(Name);
  if (NameSize + sizeof(MM_VARIABLE_ACCESS_RECORD) > mState->PayloadSize) return EFI_NOT_FOUND;
  const UINTN Room =
      std::min(*DataSize, mState->PayloadSize - sizeof(MM_VARIABLE_ACCESS_RECORD) - NameSize);
  UINTN PayloadSize = 0;
  PackAccess(Name, *Guid, 0, Room, nullptr, PayloadSize);
  const EFI_STATUS Status = Send(MmVariableFunction::GetVariable, PayloadSize);
  MM_VARIABLE_ACCESS_RECORD Answer;
  CopyMem(&Answer, Payload(), sizeof Answer);
  if (Status == EFI_SUCCESS || Status == EFI_BUFFER_TOO_SMALL) {
    if (Attributes != nullptr) *Attributes = Answer.Attributes;
    if (Status == EFI_SUCCESS) {
      if (Answer.DataSize > Room) return EFI_DEVICE_ERROR;
      if (Data == nullptr && Answer.DataSize != 0) return EFI_INVALID_PARAMETER;
      CopyMem(Data, Payload() + sizeof Answer + NameSize, Answer.DataSize);
    }
    *DataSize = Answer.DataSize;
  }
  return Status;
}

EFI_STATUS EFIAPI GetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes,
                              UINTN* DataSize, void* Data) {
  if (!mState->CachesReady) return GetVariableFromMm(Name, Guid, Attributes, DataSize, Data);
  const CacheReader Reader;
  return ReadVariableFromStores(CacheSet(), Name, Guid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI GetNextVariableNameFromMm(UINTN* NameSize, CHAR16* Name, EFI_GUID* Guid) {
  if (NameSize == nullptr || Name == nullptr || Guid == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN Capacity = *NameSize / sizeof(CHAR16);
  const UINTN Length = StrnLenS(Name, Capacity);
  if (Length == Capacity) return EFI_INVALID_PARAMETER;
  const UINTN Room = mState->PayloadSize - sizeof(MM_VARIABLE_NAME_RECORD);
  if ((Length + 1) * sizeof(CHAR16) > Room) return EFI_INVALID_PARAMETER;
  const UINTN Offered = std::min(*NameSize, Room) & ~UINTN{1};
  // The handler takes the whole rest of the payload as the name buffer: it must be terminated.
  SetMem(Payload(), mState->PayloadSize, 0);
  const MM_VARIABLE_NAME_RECORD Record{*Guid, Offered};
  CopyMem(Payload(), &Record, sizeof Record);
  CopyMem(Payload() + sizeof Record, Name, (Length + 1) * sizeof(CHAR16));
  const EFI_STATUS Status = Send(MmVariableFunction::GetNextVariableName, sizeof Record + Offered);
  MM_VARIABLE_NAME_RECORD Answer;
  CopyMem(&Answer, Payload(), sizeof Answer);
  if (Status == EFI_SUCCESS) {
    if (Answer.NameSize > Offered) return EFI_DEVICE_ERROR;
    CopyMem(Name, Payload() + sizeof Answer, Answer.NameSize);
    *Guid = Answer.Guid;
  }
  if (Status == EFI_SUCCESS || Status == EFI_BUFFER_TOO_SMALL) *NameSize = Answer.NameSize;
  return Status;
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN* NameSize, CHAR16* Name, EFI_GUID* Guid) {
  if (!mState->CachesReady) return GetNextVariableNameFromMm(NameSize, Name, Guid);
  if (NameSize != nullptr && *NameSize <= 1) return EFI_INVALID_PARAMETER;
  const CacheReader Reader;
  return ReadNextNameFromStores(CacheSet(), NameSize, Name, Guid);
}

EFI_STATUS EFIAPI SetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes,
                              UINTN DataSize, const void* Data) {
  if (Name == nullptr || Name[0] == 0 || Guid == nullptr) return EFI_INVALID_PARAMETER;
  if (DataSize != 0 && Data == nullptr) return EFI_INVALID_PARAMETER;
  UINTN PayloadSize = 0;
  if (!PackAccess(Name, *Guid, Attributes, DataSize, Data, PayloadSize))
    return EFI_INVALID_PARAMETER;
  return Send(MmVariableFunction::SetVariable, PayloadSize);
}

EFI_STATUS EFIAPI QueryVariableInfo(UINT32 Attributes, UINT64* MaximumStorage, UINT64* Remaining,
                                    UINT64* MaximumVariable) {
  if (MaximumStorage == nullptr || Remaining == nullptr || MaximumVariable == nullptr)
    return EFI_INVALID_PARAMETER;
  MM_VARIABLE_QUERY_RECORD Record{};
  Record.Attributes = Attributes;
  CopyMem(Payload(), &Record, sizeof Record);
  const EFI_STATUS Status = Send(MmVariableFunction::QueryVariableInfo, sizeof Record);
  CopyMem(&Record, Payload(), sizeof Record);
  if (Status == EFI_SUCCESS) {
    *MaximumStorage = Record.MaximumVariableStorageSize;
    *Remaining = Record.RemainingVariableStorageSize;
    *MaximumVariable = Record.MaximumVariableSize;
  }
  return Status;
}

EFI_STATUS EFIAPI RequestToLock(const VARIABLE_LOCK_PROTOCOL*, const CHAR16* Name,
                                const EFI_GUID* Guid) {
  if (Name == nullptr || Name[0] == 0 || Guid == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN NameSize = StrSize(Name);
  if (NameSize > mState->PayloadSize - sizeof(MM_VARIABLE_NAME_RECORD))
    return EFI_INVALID_PARAMETER;
  const MM_VARIABLE_NAME_RECORD Record{*Guid, NameSize};
  CopyMem(Payload(), &Record, sizeof Record);
  CopyMem(Payload() + sizeof Record, Name, NameSize);
  return Send(MmVariableFunction::LockVariable, sizeof Record + NameSize);
}

// A cache of the size MM reports, its header saying how much it holds.
bool AllocateCache(Cache& Into, UINTN StoreSize) {
  const UINTN Capacity = AlignUp(StoreSize, kVariableRecordAlignment);
  auto* const Header = static_cast<VARIABLE_STORE_HEADER*>(AllocateRuntime(Capacity));
  if (Header == nullptr) return false;
  SetMem(Header, Capacity, 0xFF);
  *Header = VARIABLE_STORE_HEADER{.Signature = {}, .Size = static_cast<UINT32>(Capacity)};
  Into = {Header, ToAddress(Header), Capacity};
  return true;
}

// Registers the caches with MM and fills them. Without them every read is a request.
void SetUpCaches() {
  ForwarderState& State = *mState;
  if (Send(MmVariableFunction::GetRuntimeCacheInfo, sizeof(MM_VARIABLE_CACHE_INFO_RECORD)) !=
      EFI_SUCCESS) {
    return;
  }
  MM_VARIABLE_CACHE_INFO_RECORD Info;
  CopyMem(&Info, Payload(), sizeof Info);
  if (Info.HobStoreSize != 0 || !AllocateCache(State.NvCache, Info.NvStoreSize) ||
      !AllocateCache(State.VolatileCache, Info.VolatileStoreSize)) {
    return;
  }
  const MM_VARIABLE_CACHE_CONTEXT_RECORD Context{
      &State.ReadLock, &State.PendingUpdate, &State.HobFlushComplete,
      nullptr,         State.NvCache.Header, State.VolatileCache.Header};
  CopyMem(Payload(), &Context, sizeof Context);
  if (Send(MmVariableFunction::InitRuntimeCacheContext, sizeof Context) != EFI_SUCCESS) return;
  State.CachesReady = Send(MmVariableFunction::SyncRuntimeCaches, 0) == EFI_SUCCESS;
}

void EFIAPI OnReadyToBoot(EFI_EVENT, void*) { Send(MmVariableFunction::ReadyToBoot, 0); }

void EFIAPI OnExitBootServices(EFI_EVENT, void*) {
  Send(MmVariableFunction::ExitBootServices, 0);
  mState->AtRuntime = true;
}

// MM keeps using the physical addresses that it was given.
void EFIAPI OnVirtualAddressChange(EFI_EVENT, void*) {
  ForwarderState& State = *mState;
  gRT->ConvertPointer(0, reinterpret_cast<void**>(&State.Communication));
  gRT->ConvertPointer(0, reinterpret_cast<void**>(&State.Buffer));
  gRT->ConvertPointer(0, reinterpret_cast<void**>(&State.NvCache.Header));
  gRT->ConvertPointer(0, reinterpret_cast<void**>(&State.VolatileCache.Header));
  gRT->ConvertPointer(0, reinterpret_cast<void**>(&mState));
}

}  // namespace

EFI_STATUS EFIAPI VariableForwarderEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  EFI_MM_COMMUNICATION_PROTOCOL* Communication = nullptr;
  RETURN_IF_ERROR(gBS->LocateProtocol(&EFI_MM_COMMUNICATION_PROTOCOL::kGuid, nullptr,
                                      reinterpret_cast<void**>(&Communication)));
  auto* const State = static_cast<ForwarderState*>(AllocateRuntime(sizeof(ForwarderState)));
  if (State == nullptr) return EFI_OUT_OF_RESOURCES;
  SetMem(State, sizeof *State, 0);
  State->Communication = Communication;
  mState = State;

  // The payload size first, in a buffer just large enough to ask for it. MM takes requests only
  // in memory of the kinds that it may use.
  auto* const Probe = static_cast<UINT8*>(AllocateRuntime(kPayloadOffset + sizeof(UINTN)));
  if (Probe == nullptr) return EFI_OUT_OF_RESOURCES;
  State->Buffer = Probe;
  State->BufferPhysical = ToAddress(Probe);
  State->PayloadSize = sizeof(UINTN);
  SetMem(Payload(), sizeof(UINTN), 0);
  EFI_STATUS Status = Send(MmVariableFunction::GetPayloadSize, sizeof(UINTN));
  UINTN PayloadSize = 0;
  CopyMem(&PayloadSize, Payload(), sizeof PayloadSize);
  gBS->FreePool(Probe);
  if (EFI_ERROR(Status) || PayloadSize < sizeof(MM_VARIABLE_CACHE_CONTEXT_RECORD)) {
    WriteDebugMessage(DEBUG_ERROR, "Variable forwarder: no answer from MM - %r\n", Status);
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  State->Buffer = static_cast<UINT8*>(AllocateRuntime(kPayloadOffset + PayloadSize));
  if (State->Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  State->BufferPhysical = ToAddress(State->Buffer);
  State->PayloadSize = PayloadSize;
  SetUpCaches();
  WriteDebugMessage(DEBUG_INFO, "Variable forwarder: payload 0x%x, caches %a\n", PayloadSize,
                    State->CachesReady ? "in use" : "absent");

  gRT->GetVariable = GetVariable;
  gRT->GetNextVariableName = GetNextVariableName;
  gRT->SetVariable = SetVariable;
  gRT->QueryVariableInfo = QueryVariableInfo;
  UpdateTableChecksum(gRT->Hdr);

  EFI_EVENT Event = nullptr;
  ASSERT_SUCCEEDS(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, nullptr,
                                     &kEventReadyToBootGuid, &Event));
  ASSERT_SUCCEEDS(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnExitBootServices, nullptr,
                                     &kEventExitBootServicesGuid, &Event));
  ASSERT_SUCCEEDS(gBS->CreateEvent(EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY,
                                   OnVirtualAddressChange, nullptr, &Event));

  mVariableLock.RequestToLock = RequestToLock;
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallMultipleProtocolInterfaces(
      &Handle, &kVariableArchProtocolGuid, nullptr, &kVariableWriteArchProtocolGuid, nullptr,
      &VARIABLE_LOCK_PROTOCOL::kGuid, &mVariableLock, nullptr);
}
