// The boot manager: the DXE core enters it once it has dispatched all it can.
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Protocol/Bds.h>

#include "Policy.h"

namespace {

using namespace BootManager;

void EFIAPI Entry(EFI_BDS_ARCH_PROTOCOL*) {
  WriteDebugMessage(DEBUG_INFO, "[Bds] Entry...\n");
  ReportVariableServices();
  PrepareConsoles();
  SeedPlatformVariables();
  EndPlatformPhase();
  LoadDriverOptions();
  RegisterApplications();
  BootOptions();
}

constinit EFI_BDS_ARCH_PROTOCOL mBds{Entry};

EFI_STATUS BootManagerMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  EFI_HANDLE Handle = nullptr;
  return InstallProtocol(Handle, mBds);
}

}  // namespace

UEFI_IMAGE_ENTRY(BootManagerMain)
