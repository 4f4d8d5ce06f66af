// The shell image's entry: the command library, the command sets, then the shell itself.
//
// Each command set publishes its string package and registers its commands and aliases here, in a
// fixed order, before the shell runs; nothing is registered later.
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/ShellBcfgCommandLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellDebug1CommandsLib.h>
#include <Library/ShellDriver1CommandsLib.h>
#include <Library/ShellLevel1CommandsLib.h>
#include <Library/ShellLevel2CommandsLib.h>
#include <Library/ShellLevel3CommandsLib.h>
#include <Library/ShellNetwork1CommandsLib.h>
#include <Library/UefiLib.h>

#include "Shell.h"

namespace {

EFI_STATUS ShellImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  // Without a collation no name of a command, option or file can be compared.
  RETURN_IF_ERROR(ShellCommandLibInit());
  // A set whose package cannot be published is left out; the shell runs without it.
  ShellLevel2CommandsRegister(ImageHandle);
  ShellLevel1CommandsRegister(ImageHandle);
  ShellLevel3CommandsRegister(ImageHandle);
  ShellDriver1CommandsRegister(ImageHandle);
  ShellDebug1CommandsRegister(ImageHandle);
  // bcfg joins the debug profile; without the debug set, or when its package cannot be published
  // there, it is tried once more under the installation profile.
  if (!BcfgCommandRegistered() && ShellDebug1CommandsRegistered()) {
    BcfgCommandRegister(ImageHandle, SystemTable, u"Debug1");
  }
  if (!BcfgCommandRegistered()) {
    ASSERT_SUCCEEDS(BcfgCommandRegister(ImageHandle, SystemTable, u"Install1"));
  }
  ShellNetwork1CommandsRegister(ImageHandle);
  const EFI_STATUS Status = ShellMain(ImageHandle, SystemTable);
  ShellCommandLibTeardown();
  ShellNetwork1CommandsUnregister();
  BcfgCommandUnregister();
  ShellDebug1CommandsUnregister();
  ShellDriver1CommandsUnregister();
  ShellLevel3CommandsUnregister();
  ShellLevel1CommandsUnregister();
  ShellLevel2CommandsUnregister();
  return Status;
}

}  // namespace

UEFI_APPLICATION_ENTRY(ShellImageEntry)
