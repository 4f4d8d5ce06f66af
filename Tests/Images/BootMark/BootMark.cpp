// The benchmark's boot loader: its first instruction powers the machine off through QEMU's
// debug-exit device, so that QEMU's end marks the moment the firmware handed over.
#include <Library/ImageEntry.h>
#include <Library/IoLib.h>

namespace {

constexpr UINT16 kDebugExitPort = 0xF4;

EFI_STATUS Main(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  WritePort8(kDebugExitPort, 0);
  return EFI_SUCCESS;
}

}  // namespace

UEFI_APPLICATION_ENTRY(Main)
