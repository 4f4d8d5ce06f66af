// Loading the stored attempts of an interface when a controller starts.
#include <Library/AllocationLib.h>
#include <Library/UefiLib.h>

#include "IScsiAttempt.h"
#include "IScsiStart.h"

void IScsiReadConfigVariable(const CHAR16* Name, void** Buffer, UINTN* Size) {
  *Buffer = nullptr;
  *Size = 0;
  UINTN Needed = 0;
  if (gRT->GetVariable(Name, &kIScsiConfigGuid, nullptr, &Needed, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return;
  }
  void* Data = AllocZeroPool(Needed);
  if (Data == nullptr) return;
  *Buffer = Data;
  if (!EFI_ERROR(gRT->GetVariable(Name, &kIScsiConfigGuid, nullptr, &Needed, Data))) *Size = Needed;
}
