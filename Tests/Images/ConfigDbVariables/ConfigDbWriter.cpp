// Writes settings that variables back, as a platform's setup would: the boot time-out, and the
// test's read-only setting both before the end of DXE, when the write goes through, and after it,
// when the variable services must refuse it.
#include <Guid/EventGroup.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/PcdLib.h>
#include <Library/UefiLib.h>
#include <Settings.h>

#include "ReadOnlySetting.h"

namespace {

constexpr UINT16 kTimeoutSeconds = 5;
constexpr UINT32 kBeforeLock = 0x11;
constexpr UINT32 kAfterLock = 0x22;

// Ready to boot comes after the end of DXE, whatever order the end of DXE's handlers run in.
void EFIAPI WriteAfterLock(EFI_EVENT Event, void*) {
  gBS->CloseEvent(Event);
  const EFI_STATUS Status = PcdSet(kPcdTestReadOnly, kAfterLock);
  WriteDebugMessage(DEBUG_INFO, "ConfigDbWriter: after end of DXE set 0x%x: %r, reads 0x%x\n",
                    kAfterLock, Status, PcdGet(kPcdTestReadOnly));
}

EFI_STATUS Main(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  WriteDebugMessage(DEBUG_INFO, "ConfigDbWriter: time-out %d, read-only 0x%x\n",
                    PcdGet(PcdBootTimeout), PcdGet(kPcdTestReadOnly));
  const EFI_STATUS Timeout = PcdSet(PcdBootTimeout, kTimeoutSeconds);
  const EFI_STATUS ReadOnly = PcdSet(kPcdTestReadOnly, kBeforeLock);
  WriteDebugMessage(DEBUG_INFO, "ConfigDbWriter: set time-out %d: %r, read-only 0x%x: %r\n",
                    kTimeoutSeconds, Timeout, kBeforeLock, ReadOnly);
  EFI_EVENT Event = nullptr;
  return gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, WriteAfterLock, nullptr,
                            &kEventReadyToBootGuid, &Event);
}

}  // namespace

UEFI_IMAGE_ENTRY(Main)
