// NvReadPei's PPI.
#include "NvReadPei.h"

#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/PeiServicesLib.h>

namespace {

constexpr EFI_PEI_READ_ONLY_VARIABLE2_PPI kVariablePpi{NvReadGetVariable, NvReadNextVariableName};
constexpr EFI_PEI_PPI_DESCRIPTOR kVariablePpiDescriptor{
    kLastPpi, &EFI_PEI_READ_ONLY_VARIABLE2_PPI::kGuid, &kVariablePpi};

// Whether a record stands for its variable in an enumeration: a copy being replaced does not while
// its successor exists, and flash does not where the HOB store has the variable.
bool IsListed(VARIABLE_STORE_TYPE Type, VARIABLE_STORE_INFO& Info, VARIABLE_STORE_INFO& HobStore,
              VariableRecord Record) {
  // A record without a sound name, torn or damaged, has nothing to list.
  if (!Record.IsLive() || !Record.HasSoundName()) return false;
  VariableRecord Found;
  if (Record.State() == VARIABLE_STATE_BEING_REPLACED &&
      !EFI_ERROR(NvReadSearchStore(Info, Record.Key(), Found)) && Found != Record) {
    return false;
  }
  return Type != VariableStoreTypeNv || !HobStore.Store ||
         EFI_ERROR(NvReadSearchStore(HobStore, Record.Key(), Found));
}

}  // namespace

EFI_STATUS EFIAPI NvReadGetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI*,
                                    const CHAR16* VariableName, const EFI_GUID* VariableGuid,
                                    UINT32* Attributes, UINTN* DataSize, void* Data) {
  if (VariableName == nullptr || VariableGuid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (VariableName[0] == 0) return EFI_NOT_FOUND;
  VARIABLE_STORE_INFO Info;
  VariableRecord Record;
  RETURN_IF_ERROR(NvReadSearchAllStores(VariableName, VariableGuid, Info, Record));

  const UINTN Size = Record.DataSize();
  const bool Fits = *DataSize >= Size;
  if (Fits) {
    if (Data == nullptr) return EFI_INVALID_PARAMETER;
    CopyMem(Data, Record.Data().data(), Size);
  }
  if (Attributes != nullptr) *Attributes = Record.Attributes();
  *DataSize = Size;
  return Fits ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}

EFI_STATUS EFIAPI NvReadNextVariableName(const EFI_PEI_READ_ONLY_VARIABLE2_PPI*,
                                         UINTN* VariableNameSize, CHAR16* VariableName,
                                         EFI_GUID* VariableGuid) {
  if (VariableName == nullptr || VariableGuid == nullptr || VariableNameSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VARIABLE_STORE_INFO Stores[VariableStoreTypeMax] = {NvReadLocateStore(VariableStoreTypeHob),
                                                      NvReadLocateStore(VariableStoreTypeNv)};
  for (VARIABLE_STORE_INFO& Info : Stores) {
    if (EFI_ERROR(NvReadCheckStore(Info.Store))) Info.Store = {};
  }
  VARIABLE_STORE_TYPE Type = VariableStoreTypeHob;
  VariableRecord Record;
  if (VariableName[0] == 0) {
    // From the first record, live or not: a search would pass over a lone copy being replaced.
    Type = Stores[VariableStoreTypeHob].Store ? VariableStoreTypeHob : VariableStoreTypeNv;
    Record = Stores[Type].Store.First();
  } else {
    VARIABLE_STORE_INFO Holder;
    RETURN_IF_ERROR(NvReadSearchAllStores(VariableName, VariableGuid, Holder, Record));
    Type = Holder.Type;
    Record = Stores[Type].Store.After(Record);
  }

  for (;; Record = Stores[Type].Store.After(Record)) {
    while (!Record) {
      if (Type != VariableStoreTypeHob || !Stores[VariableStoreTypeNv].Store) return EFI_NOT_FOUND;
      Type = VariableStoreTypeNv;
      Record = Stores[Type].Store.First();
    }
    if (IsListed(Type, Stores[Type], Stores[VariableStoreTypeHob], Record)) break;
  }

  const UINTN NameSize = Record.NameSize();
  ASSERT_TEXT(NameSize != 0, "VarNameSize != 0");
  const bool Fits = *VariableNameSize >= NameSize;
  if (Fits) {
    CopyMem(VariableName, Record.Name().data(), NameSize);
    *VariableGuid = Record.Guid();
  }
  *VariableNameSize = NameSize;
  return Fits ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}

EFI_STATUS NvReadPeiImageEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  return PeiSvcInstallPpi(&kVariablePpiDescriptor);
}

PEI_MODULE_ENTRY(NvReadPeiImageEntry)
