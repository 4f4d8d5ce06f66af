// Lock boxes in the table in reserved memory, for a build without SMRAM.
#include <Guid/LockBox.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/MmSealVaultLib.h>
#include <Library/PlatformLayoutLib.h>

namespace {

MEMORY_LOCK_BOX_TABLE& Table() {
  return *AtPhysical<MEMORY_LOCK_BOX_TABLE>(PlatformLayout().LockBoxTable.Base);
}

// The entries in use: those in front of the first of size 0.
std::span<const MEMORY_LOCK_BOX_ENTRY> UsedEntries() {
  const std::span<const MEMORY_LOCK_BOX_ENTRY> Entries{Table().Entries};
  UINTN Count = 0;
  while (Count < Entries.size() && Entries[Count].Size != 0) ++Count;
  return Entries.first(Count);
}

bool MayRestoreInPlace(const MEMORY_LOCK_BOX_ENTRY& Entry) {
  return (Entry.Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) != 0;
}

void CopyBox(const MEMORY_LOCK_BOX_ENTRY& Entry, EFI_PHYSICAL_ADDRESS Destination) {
  CopyMem(AtPhysical(Destination), AtPhysical(Entry.CopyAddress), Entry.Size);
}

// DXE finds the table by its signature. It comes after the timer, as the module's own start does.
EFI_STATUS StampTable() {
  if (Table().Signature != kMemoryLockBoxSignature) Table().Signature = kMemoryLockBoxSignature;
  return EFI_SUCCESS;
}
LIBRARY_CONSTRUCTOR(Module, StampTable);

}  // namespace

EFI_STATUS RestoreLockBox(const EFI_GUID& Guid, void* Buffer, UINTN* Length) {
  WriteDebugMessage(DEBUG_VERBOSE, "%a: Guid=%g Buffer=%p\n", "RestoreLockBox", Guid, Buffer);
  if ((Buffer == nullptr) != (Length == nullptr)) return EFI_INVALID_PARAMETER;
  for (const MEMORY_LOCK_BOX_ENTRY& Entry : UsedEntries()) {
    if (Entry.Guid != Guid) continue;
    EFI_PHYSICAL_ADDRESS Destination = ToAddress(Buffer);
    if (Buffer == nullptr) {
      if (!MayRestoreInPlace(Entry)) return EFI_WRITE_PROTECTED;
      Destination = Entry.OrigAddress;
    } else {
      const bool Fits = *Length >= Entry.Size;
      *Length = Entry.Size;
      if (!Fits) return EFI_BUFFER_TOO_SMALL;
    }
    CopyBox(Entry, Destination);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS RestoreAllLockBoxInPlace() {
  for (const MEMORY_LOCK_BOX_ENTRY& Entry : UsedEntries()) {
    if (!MayRestoreInPlace(Entry)) continue;
    CopyBox(Entry, Entry.OrigAddress);
    const EFI_GUID Name = Entry.Guid;
    const EFI_PHYSICAL_ADDRESS Place = Entry.OrigAddress;
    WriteDebugMessage(DEBUG_VERBOSE, "%a: Guid=%g Buffer=%p\n", "RestoreAllLockBoxInPlace", Name,
                      Place);
  }
  return EFI_SUCCESS;
}
