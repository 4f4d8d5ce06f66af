// The network commands ping and ifconfig, with their string package.
#pragma once

#include <Base/Status.h>

// EFI_DEVICE_ERROR when the string package cannot be published; nothing is registered then.
EFI_STATUS ShellNetwork1CommandsRegister(EFI_HANDLE ImageHandle);
void ShellNetwork1CommandsUnregister();

// How the commands learn whether an interface has media: the status of the question, and in
// *MediaState EFI_SUCCESS (media), EFI_NO_MEDIA or EFI_NOT_READY (not known yet). *MediaState is
// EFI_SUCCESS before the call. The default asks the network library without waiting; tests put a
// fake in its place.
using NETWORK1_MEDIA_STATE = EFI_STATUS (*)(EFI_HANDLE Controller, EFI_STATUS* MediaState);
extern NETWORK1_MEDIA_STATE gNetwork1MediaState;
