// An application for the boot manager's tests: it says so on the console and returns content.
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>

namespace {

EFI_STATUS Main(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ConsolePrint(u"ReturningApp: done\n");
  return EFI_SUCCESS;
}

}  // namespace

UEFI_APPLICATION_ENTRY(Main)
