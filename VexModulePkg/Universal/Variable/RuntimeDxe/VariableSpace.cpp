// What the stores have room for, and the error flag that records a variable that did not fit.
#include <Guid/VariableErrorFlag.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>

#include "Variable.h"

namespace {

constexpr UINT32 kVarErrorFlagAttributes = kVariableNvBsRt;

// Whether a record counts against the space: before runtime a reclaim would drop the dead ones.
bool Counts(const VariableStore& Store, VariableRecord Record) {
  if (Global().AtRuntime || Record.IsAdded()) return true;
  if (Record.State() != VARIABLE_STATE_BEING_REPLACED) return false;
  return FindVariableInStore(Store, Record.Key(), false).Current == Record;
}

}  // namespace

void QueryVariableSpace(UINT32 Attributes, UINT64& MaximumStorage, UINT64& Remaining,
                        UINT64& MaximumVariable) {
  const VARIABLE_MODULE_GLOBAL& Module = Global();
  const bool NonVolatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  const bool HwErr = (Attributes & kHwErrNv) == kHwErrNv;
  const VARIABLE_STORE_HEADER* const Header =
      NonVolatile ? Module.NvVariableCache : Module.VolatileVariableBase.Get();
  const UINTN RecordHeader = HeaderSize();
  MaximumStorage = Header->Size - sizeof(VARIABLE_STORE_HEADER);
  if (HwErr) {
    MaximumStorage = 0;
    MaximumVariable = kMaxHardwareErrorVariableSize - RecordHeader;
  } else {
    if (NonVolatile) {
      MaximumStorage =
          Module.AtRuntime ? Module.CommonRuntimeVariableSpace : Module.CommonVariableSpace;
    }
    MaximumVariable = (Attributes & kAuthBits) != 0 ? Module.MaxAuthVariableSize
                      : NonVolatile                 ? Module.MaxVariableSize
                                                    : Module.MaxVolatileVariableSize;
    MaximumVariable -= RecordHeader;
  }

  UINT64 HwErrSum = 0;
  UINT64 CommonSum = 0;
  const VariableStore Store{Header};
  for (const VariableRecord Record : Store) {
    if (!Counts(Store, Record)) continue;
    ((Record.Attributes() & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0 ? HwErrSum : CommonSum) +=
        Record.AlignedSize();
  }
  const UINT64 Sum = (Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0 ? HwErrSum : CommonSum;
  Remaining = MaximumStorage > Sum ? MaximumStorage - Sum : 0;
  MaximumVariable =
      Remaining < RecordHeader ? 0 : std::min<UINT64>(MaximumVariable, Remaining - RecordHeader);
}

bool CheckSpaceForEntries(UINT32 Attributes, std::span<VARIABLE_SPACE_ENTRY> Entries) {
  UINT64 MaximumStorage = 0;
  UINT64 Remaining = 0;
  UINT64 MaximumVariable = 0;
  QueryVariableSpace(Attributes, MaximumStorage, Remaining, MaximumVariable);
  UINT64 Total = 0;
  for (VARIABLE_SPACE_ENTRY& Entry : Entries) {
    Entry.VariableSize =
        AlignUp(HeaderSize() + StrSize(Entry.Name) + Entry.VariableSize, kVariableRecordAlignment);
    Total += Entry.VariableSize;
  }
  if (Remaining >= Total) return true;
  if (Global().AtRuntime) return false;
  // What a reclaim would give back: the copies that the entries replace.
  const VariableStore Nv{Global().NvVariableCache};
  for (const VARIABLE_SPACE_ENTRY& Entry : Entries) {
    if (const VARIABLE_TRACK Track = FindVariableInStore(Nv, {Entry.Name, *Entry.Guid}, false))
      Remaining += Track.Current.AlignedSize();
    if (Entry.VariableSize > Remaining) return false;
    Remaining -= Entry.VariableSize;
  }
  return true;
}

bool IsUserVariable(const VariableKey& Key) {
  const VARIABLE_MODULE_GLOBAL& Module = Global();
  if (!Module.EndOfDxe || Module.CommonMaxUserVariableSpace == Module.CommonVariableSpace)
    return false;
  // A torn record has no name to look up. A name that does not end within its record has no
  // property, since every property names a string.
  const ByteSpan Name = Key.Name;
  if (Name.empty()) return false;
  CHAR16 Last = 1;
  if (Name.size() % sizeof Last == 0)
    CopyMem(&Last, Name.data() + Name.size() - sizeof Last, sizeof Last);
  if (Last != 0) return true;
  VAR_CHECK_PROPERTY Property;
  return VarCheckVariablePropertyGet(reinterpret_cast<const CHAR16*>(Name.data()), &Key.Guid,
                                     &Property) == EFI_NOT_FOUND;
}

void RecordVarErrorFlag(UINT8 Flag, const CHAR16* Name, const EFI_GUID& Guid, UINT32 Attributes,
                        UINTN VariableSize) {
  VARIABLE_MODULE_GLOBAL& Module = Global();
  WriteDebugMessage(DEBUG_ERROR, "RecordVarErrorFlag (0x%02x) %s:%g - 0x%08x - 0x%x\n", Flag, Name,
                    &Guid, Attributes, VariableSize);
  if (Flag != VAR_ERROR_FLAG_SYSTEM_SPACE) {
    WriteDebugMessage(DEBUG_ERROR,
                      "CommonMaxUserVariableSpace = 0x%x - CommonUserVariableTotalSize = 0x%x\n",
                      Module.CommonMaxUserVariableSpace, Module.CommonUserVariableTotalSize);
  } else if (Module.AtRuntime) {
    WriteDebugMessage(DEBUG_ERROR,
                      "CommonRuntimeVariableSpace = 0x%x - CommonVariableTotalSize = 0x%x\n",
                      Module.CommonRuntimeVariableSpace, Module.CommonVariableTotalSize);
  } else {
    WriteDebugMessage(DEBUG_ERROR, "CommonVariableSpace = 0x%x - CommonVariableTotalSize = 0x%x\n",
                      Module.CommonVariableSpace, Module.CommonVariableTotalSize);
  }
  if (!Module.EndOfDxe) {
    Module.CurrentBootVarErrFlag &= Flag;
    return;
  }
  const VARIABLE_TRACK Track =
      FindVariableInStores(StoreSet(), {VAR_ERROR_FLAG_NAME, kVarErrorFlagGuid});
  if (!Track || Track.Store != VariableStoreTypeNv || Track.Current.DataSize() != 1) return;
  const UINT8 Stored = Track.Current.Data()[0];
  const UINT8 Updated = Stored & Flag;
  if (Updated == Stored) return;
  // Bits are only cleared, so the byte is programmed in place.
  const UINTN Offset =
      Track.Current.Data().data() - reinterpret_cast<const UINT8*>(Module.NvVariableCache);
  if (EFI_ERROR(WriteStoreBytes(false, Offset, AsBytes(&Updated, 1)))) return;
  ASSERT_SUCCEEDS(MarkRuntimeCache(
      Module.NvCache, AlignUp(Module.NvVariableCache->Size, kVariableRecordAlignment)));
}

void InitializeVariableQuota() {
  VARIABLE_MODULE_GLOBAL& Module = Global();
  if (!Module.EndOfDxe) return;
  WriteDebugMessage(DEBUG_INFO, "Initialize variable error flag (%02x)\n",
                    Module.CurrentBootVarErrFlag);
  VARIABLE_TRACK Track = FindVariableInStores(StoreSet(), {VAR_ERROR_FLAG_NAME, kVarErrorFlagGuid});
  if (!(Track && Track.Current.DataSize() == 1 &&
        Track.Current.Data()[0] == Module.CurrentBootVarErrFlag)) {
    const UINT8 Flag = Module.CurrentBootVarErrFlag;
    UpdateVariableRecord(VAR_ERROR_FLAG_NAME, kVarErrorFlagGuid, &Flag, sizeof Flag,
                         kVarErrorFlagAttributes, 0, 0, Track, nullptr);
  }
  // Records start to count as user variables' here. The count starts from zero, since the flag's
  // write may have compacted the store and counted them already.
  if (Module.CommonMaxUserVariableSpace == Module.CommonVariableSpace) return;
  Module.CommonUserVariableTotalSize = 0;
  for (const VariableRecord Record : VariableStore{Module.NvVariableCache}) {
    if ((Record.Attributes() & EFI_VARIABLE_HARDWARE_ERROR_RECORD) == 0 && IsUserVariable(Record))
      Module.CommonUserVariableTotalSize += Record.AlignedSize();
  }
}
