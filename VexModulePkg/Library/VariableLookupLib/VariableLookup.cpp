// Which record holds a variable, and the order in which variables are enumerated.
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>
#include <Library/VariableLookupLib.h>
#include <Uefi/RuntimeServices.h>

namespace {

// A record without a sound name, torn or damaged, is nobody's: it is neither found nor listed. Its
// name could not be given out, nor found again to list what follows it.
bool IsVisible(VariableRecord Record, bool RuntimeOnly) {
  return Record.IsLive() && Record.HasSoundName() &&
         (!RuntimeOnly || (Record.Attributes() & EFI_VARIABLE_RUNTIME_ACCESS) != 0);
}

// Only the record that a search would give stands for its variable. Otherwise a store with two
// live copies could send an enumeration round in a circle.
bool IsEnumerated(const VariableStoreSet& Set, UINTN Type, VariableRecord Record) {
  const auto Search = [&](UINTN In) {
    return FindVariableInStore(Set.Stores[In], Record.Key(), Set.RuntimeOnly);
  };
  if (!IsVisible(Record, Set.RuntimeOnly) || Search(Type).Current != Record) return false;
  return Type != VariableStoreTypeNv || !Search(VariableStoreTypeHob);
}

}  // namespace

VARIABLE_TRACK FindVariableInStore(VariableStore Store, const VariableKey& Key, bool RuntimeOnly) {
  VariableRecord BeingReplaced;
  for (const VariableRecord Record : Store) {
    if (!IsVisible(Record, RuntimeOnly) || Record.Key() != Key) continue;
    if (Record.IsAdded()) return {.Current = Record, .InDeletedTransition = BeingReplaced};
    BeingReplaced = Record;
  }
  return {.Current = BeingReplaced};
}

VARIABLE_TRACK FindVariableInStores(const VariableStoreSet& Set, const VariableKey& Key) {
  for (UINTN Type = 0; Type < VariableStoreTypeMax; ++Type) {
    if (VARIABLE_TRACK Track = FindVariableInStore(Set.Stores[Type], Key, Set.RuntimeOnly)) {
      Track.Store = static_cast<VARIABLE_STORE_TYPE>(Type);
      return Track;
    }
  }
  return {};
}

EFI_STATUS GetNextVariableInStores(const VariableStoreSet& Set, const VariableKey& Key,
                                   VariableRecord& Next) {
  UINTN Type = 0;
  VariableRecord Record = Set.Stores[Type].First();
  if (Key.Name.size() > sizeof(CHAR16)) {
    const VARIABLE_TRACK Track = FindVariableInStores(Set, Key);
    if (!Track) return EFI_INVALID_PARAMETER;
    Type = Track.Store;
    Record = Set.Stores[Type].After(Track.Current);
  }
  while (!Record || !IsEnumerated(Set, Type, Record)) {
    if (!Record && ++Type == VariableStoreTypeMax) return EFI_NOT_FOUND;
    Record = Record ? Set.Stores[Type].After(Record) : Set.Stores[Type].First();
  }
  Next = Record;
  return EFI_SUCCESS;
}

EFI_STATUS ReadVariableFromStores(const VariableStoreSet& Set, const CHAR16* VariableName,
                                  const EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize,
                                  void* Data) {
  if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (VariableName[0] == 0) return EFI_NOT_FOUND;
  const VariableRecord Record = FindVariableInStores(Set, {VariableName, *VendorGuid}).Current;
  if (!Record) return EFI_NOT_FOUND;

  // A record from flash may claim no data; it reads as empty.
  const UINTN VarDataSize = Record.DataSize();
  const bool Fits = *DataSize >= VarDataSize;
  if (Fits) {
    if (Data == nullptr) return EFI_INVALID_PARAMETER;
    CopyMem(Data, Record.Data().data(), VarDataSize);
  }
  *DataSize = VarDataSize;
  if (Attributes != nullptr) *Attributes = Record.Attributes();
  return Fits ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}

EFI_STATUS ReadNextNameFromStores(const VariableStoreSet& Set, UINTN* VariableNameSize,
                                  CHAR16* VariableName, EFI_GUID* VendorGuid) {
  if (VariableNameSize == nullptr || VariableName == nullptr || VendorGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Capacity = *VariableNameSize / sizeof(CHAR16);
  if (StrnLenS(VariableName, Capacity) == Capacity) return EFI_INVALID_PARAMETER;
  VariableRecord Record;
  RETURN_IF_ERROR(GetNextVariableInStores(Set, {VariableName, *VendorGuid}, Record));

  const UINTN VarNameSize = Record.NameSize();
  ASSERT(VarNameSize != 0);
  const bool Fits = *VariableNameSize >= VarNameSize;
  if (Fits) {
    CopyMem(VariableName, Record.Name().data(), VarNameSize);
    *VendorGuid = Record.Guid();
  }
  *VariableNameSize = VarNameSize;
  return Fits ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}
