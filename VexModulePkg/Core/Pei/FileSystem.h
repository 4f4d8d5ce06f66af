// The foundation's own firmware-volume PPIs, for the file systems FFS2 and FFS3.
#pragma once

#include "Instance.h"

// A search type for the files that the dispatcher runs or opens.
inline constexpr EFI_FV_FILETYPE kDispatchableFiles = 0xFF;

void InstallFileSystems(PEI_FOUNDATION_INSTANCE& Core);

// Replaces those of the image that ran before with this image's.
void ReinstallFileSystems(PEI_FOUNDATION_INSTANCE& Core);
