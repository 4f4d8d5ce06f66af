// The FAT12, FAT16 and FAT32 driver, for its image and for host tests.
#pragma once

#include <Base/Status.h>

// Installs the driver binding, which puts a simple file system on block devices.
EFI_STATUS InstallFatDriver(EFI_HANDLE Image);
