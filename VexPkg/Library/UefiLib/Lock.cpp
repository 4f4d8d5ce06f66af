// Task-priority locks.
#include <Library/DebugLib.h>
#include <Library/UefiLib.h>

void AcquireTplLock(EFI_LOCK* Lock) {
  ASSERT(Lock->Lock == EfiLockReleased);
  Lock->OwnerTpl = gBS->RaiseTPL(Lock->Tpl);
  Lock->Lock = EfiLockAcquired;
}

void ReleaseTplLock(EFI_LOCK* Lock) {
  ASSERT(Lock->Lock == EfiLockAcquired);
  Lock->Lock = EfiLockReleased;
  gBS->RestoreTPL(Lock->OwnerTpl);
}

EFI_STATUS AcquireTplLockOrFail(EFI_LOCK* Lock) {
  ASSERT(Lock->Lock != EfiLockUninitialized);
  if (Lock->Lock == EfiLockAcquired) return EFI_ACCESS_DENIED;
  AcquireTplLock(Lock);
  return EFI_SUCCESS;
}
