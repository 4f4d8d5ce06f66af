// An application for the boot manager's tests: it says so on the console and gives up.
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>

namespace {

EFI_STATUS Main(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ConsolePrint(u"AbortingApp: giving up\n");
  return EFI_ABORTED;
}

}  // namespace

UEFI_APPLICATION_ENTRY(Main)
