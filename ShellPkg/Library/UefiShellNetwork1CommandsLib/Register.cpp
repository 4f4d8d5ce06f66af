// The set's string package and its commands, in the shell's registration order.
#include <Library/HiiLib.h>
#include <Library/NetLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellNetwork1CommandsLib.h>

#include "Network1Commands.h"
#include "Network1Strings.h"

namespace {

struct Network1Command {
  const CHAR16* Name;
  SHELL_COMMAND_HANDLER Handler;
  EFI_STRING_ID Help;
};

constexpr Network1Command kCommands[] = {
    {u"ping", ShellCmdPing, Network1Str::HelpPing},
    {u"ifconfig", ShellCmdIfconfig, Network1Str::HelpIfconfig},
};

constexpr UINT32 kLevel = 0;

const CHAR16* Network1ManFileName() { return u"ShellCommands"; }

// The commands never wait for a state to become known.
EFI_STATUS CurrentMediaState(EFI_HANDLE Controller, EFI_STATUS* MediaState) {
  return NetMediaStateWait(Controller, 0, MediaState);
}

}  // namespace

NETWORK1_MEDIA_STATE gNetwork1MediaState = CurrentMediaState;

EFI_STATUS ShellNetwork1CommandsRegister(EFI_HANDLE ImageHandle) {
  gNetwork1Strings = HiiPublishPackages(kNetwork1StringsGuid, ImageHandle, {kNetwork1Strings});
  if (gNetwork1Strings == nullptr) return EFI_DEVICE_ERROR;
  for (const Network1Command& Command : kCommands) {
    ShellCommandRegisterHandler(Command.Name, Command.Handler, Network1ManFileName, kLevel,
                                u"network1", true, gNetwork1Strings, Command.Help);
  }
  return EFI_SUCCESS;
}

void ShellNetwork1CommandsUnregister() {
  if (gNetwork1Strings != nullptr) HiiRemovePackageList(gNetwork1Strings);
  gNetwork1Strings = nullptr;
}
