// The six callbacks through which the authenticated-variable library reads and writes the stores,
// and its start with the write service.
#include <Library/DebugLib.h>

#include "Variable.h"

namespace {

void Describe(VariableRecord Record, AUTH_VARIABLE_INFO& Info) {
  const ByteSpan Data = Record.Data();
  Info.Attributes = Record.Attributes();
  Info.DataSize = Data.size();
  Info.Data = Data.data();
  if (const AUTH_VARIABLE_RECORD_HEADER* Header = Record.AuthHeader()) {
    Info.PubKeyIndex = Header->PubKeyIndex;
    Info.MonotonicCount = Header->MonotonicCount;
    // Records are 4-aligned, and so is the stamp in the header.
    Info.TimeStamp =
        AtOffset<EFI_TIME>(Record.Address(), offsetof(AUTH_VARIABLE_RECORD_HEADER, TimeStamp));
  }
}

EFI_STATUS EFIAPI AuthVarFindVariable(const CHAR16* Name, const EFI_GUID* Guid,
                                      AUTH_VARIABLE_INFO* Info) {
  const VARIABLE_TRACK Track = FindVariableInStores(StoreSet(), {Name, *Guid});
  Info->Attributes = 0;
  Info->DataSize = 0;
  Info->Data = nullptr;
  Info->PubKeyIndex = 0;
  Info->MonotonicCount = 0;
  Info->TimeStamp = nullptr;
  if (!Track) return EFI_NOT_FOUND;
  Describe(Track.Current, *Info);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AuthVarFindNextVariable(const CHAR16* Name, const EFI_GUID* Guid,
                                          AUTH_VARIABLE_INFO* Info) {
  VariableRecord Next;
  const EFI_STATUS Status = GetNextVariableInStores(StoreSet(), {Name, *Guid}, Next);
  *Info = {};
  if (EFI_ERROR(Status)) return Status;
  Info->VariableName = reinterpret_cast<const CHAR16*>(Next.Name().data());
  // The GUID lies in the record; a copy would not outlive this call.
  Info->VendorGuid =
      AtOffset<EFI_GUID>(Next.Address(), Next.AuthHeader() != nullptr
                                             ? offsetof(AUTH_VARIABLE_RECORD_HEADER, VendorGuid)
                                             : offsetof(VARIABLE_RECORD_HEADER, VendorGuid));
  Describe(Next, *Info);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AuthVarUpdateVariable(const AUTH_VARIABLE_INFO* Info) {
  VARIABLE_TRACK Track = FindVariableInStores(StoreSet(), {Info->VariableName, *Info->VendorGuid});
  return UpdateVariableRecord(Info->VariableName, *Info->VendorGuid, Info->Data, Info->DataSize,
                              Info->Attributes, Info->PubKeyIndex, Info->MonotonicCount, Track,
                              Info->TimeStamp);
}

EFI_STATUS EFIAPI AuthVarGetScratchBuffer(UINTN* Size, void** Buffer) {
  const VARIABLE_MODULE_GLOBAL& Module = Global();
  if (*Size > Module.ScratchBufferSize) {
    *Size = Module.ScratchBufferSize;
    return EFI_UNSUPPORTED;
  }
  *Buffer = reinterpret_cast<UINT8*>(Module.VolatileVariableBase.Get()) + kVolatileStoreSize;
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI AuthVarCheckRemainingSpace(UINT32 Attributes, ...) {
  constexpr UINTN kMostEntries = 8;
  VARIABLE_SPACE_ENTRY Entries[kMostEntries];
  UINTN Count = 0;
  __builtin_ms_va_list Arguments;
  __builtin_ms_va_start(Arguments, Attributes);
  bool TooMany = false;
  while (auto* const Entry = __builtin_va_arg(Arguments, VARIABLE_SPACE_ENTRY*)) {
    if (Count == kMostEntries) {
      TooMany = true;
      break;
    }
    Entries[Count++] = *Entry;
  }
  __builtin_ms_va_end(Arguments);
  return !TooMany && CheckSpaceForEntries(Attributes, {Entries, Count});
}

BOOLEAN EFIAPI AuthVarAtRuntime() { return Global().AtRuntime; }

AUTH_VARIABLE_CONTEXT_IN mContextIn = {
    .Revision = AUTH_VARIABLE_CONTEXT_REVISION,
    .StructSize = sizeof(AUTH_VARIABLE_CONTEXT_IN),
    .FindVariable = AuthVarFindVariable,
    .FindNextVariable = AuthVarFindNextVariable,
    .UpdateVariable = AuthVarUpdateVariable,
    .GetScratchBuffer = AuthVarGetScratchBuffer,
    .CheckRemainingSpace = AuthVarCheckRemainingSpace,
    .AtRuntime = AuthVarAtRuntime,
};

}  // namespace

EFI_STATUS StartAuthVariableLib() {
  VARIABLE_MODULE_GLOBAL& Module = Global();
  mContextIn.MaxAuthVariableSize = Module.MaxAuthVariableSize - HeaderSize();
  AUTH_VARIABLE_CONTEXT_OUT Out{};
  const EFI_STATUS Status = AuthVariableLibInitialize(&mContextIn, &Out);
  if (Status == EFI_UNSUPPORTED) {
    WriteDebugMessage(DEBUG_INFO, "NOTICE - AuthVariableLibInitialize() returns %r!\n", Status);
    WriteDebugMessage(DEBUG_INFO,
                      "Variable driver will continue to work without auth variable support!\n");
    Module.AuthSupport = false;
    return EFI_SUCCESS;
  }
  RETURN_IF_ERROR(Status);
  WriteDebugMessage(DEBUG_INFO, "Variable driver will work with auth variable support!\n");
  Module.AuthSupport = true;
  for (const VARIABLE_ENTRY_PROPERTY& Entry :
       std::span{Out.PropertyEntries, Out.PropertyEntryCount})
    ASSERT_SUCCEEDS(VarCheckVariablePropertySet(Entry.Name, Entry.Guid, &Entry.Property));
  return EFI_SUCCESS;
}
