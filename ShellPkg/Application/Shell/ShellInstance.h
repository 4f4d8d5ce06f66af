// The shell protocol that this shell publishes on its own image. The shell's parts open files by
// name through it, as the images that the shell starts do, so that every name means the same to
// both.
#pragma once

#include <Protocol/Shell.h>

// Null until the shell has installed it.
EFI_SHELL_PROTOCOL* ShellInstance();
