// The device path utilities, to-text and from-text protocols, for their driver and for host tests.
#pragma once

#include <Base/Status.h>

// Installs all three on a new handle.
EFI_STATUS InstallDevicePathProtocols();
