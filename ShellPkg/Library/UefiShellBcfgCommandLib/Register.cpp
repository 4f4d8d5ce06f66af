// bcfg's string package and its one command.
#include <Library/HiiLib.h>
#include <Library/ShellBcfgCommandLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/UefiLib.h>

#include "BcfgCommand.h"
#include "BcfgStrings.h"

namespace {

// Publishes bcfg's strings before registering the command, because the registration takes the
// package handle for the help text. That handle, gBcfgStrings, also marks whether the package is
// published, which the query and the teardown both read.
constexpr UINT32 kBcfgLevel = 0;

const CHAR16* BcfgManFileName() { return u"ShellCommands"; }

}  // namespace

EFI_STATUS BcfgCommandRegister(EFI_HANDLE, EFI_SYSTEM_TABLE*, const CHAR16* ProfileName) {
  gBcfgStrings = HiiPublishPackages(kBcfgStringsGuid, gImageHandle, {kBcfgStrings});
  if (gBcfgStrings == nullptr) return EFI_DEVICE_ERROR;
  // bcfg's status does not become lasterror.
  ShellCommandRegisterHandler(u"bcfg", ShellCmdBcfg, BcfgManFileName, kBcfgLevel, ProfileName,
                              false, gBcfgStrings, BcfgStr::Help);
  return EFI_SUCCESS;
}

bool BcfgCommandRegistered() { return gBcfgStrings != nullptr; }

void BcfgCommandUnregister() {
  if (gBcfgStrings != nullptr) HiiRemovePackageList(gBcfgStrings);
  // With the handle cleared, a second call skips the removal.
  gBcfgStrings = nullptr;
}
