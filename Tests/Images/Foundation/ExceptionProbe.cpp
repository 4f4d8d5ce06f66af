// Installs the exception handlers and executes an undefined instruction.
#include <Library/CpuExceptionHandlerLib.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>

namespace {

EFI_STATUS Main(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  ASSERT_SUCCEEDS(InitExceptionHandlers());
  WriteDebugMessage(DEBUG_INFO, "ExceptionProbe: handlers installed\n");
  asm volatile("ud2");
  return EFI_SUCCESS;
}

}  // namespace

PEI_MODULE_ENTRY(Main)
