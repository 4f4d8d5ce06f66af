// The driver and device commands: connect, devices, openinfo, disconnect, reconnect, unload,
// drvdiag, dh, drivers, devtree and drvcfg, with their string package.
#pragma once

#include <Base/Status.h>

// EFI_DEVICE_ERROR when the string package cannot be published; nothing is registered then.
EFI_STATUS ShellDriver1CommandsRegister(EFI_HANDLE ImageHandle);
void ShellDriver1CommandsUnregister();
