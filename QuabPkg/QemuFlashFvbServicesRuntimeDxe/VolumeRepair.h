// Makes the variable volume sound before anything reads it: a machine must not be lost to its
// variable flash.
#pragma once

#include <Base/Status.h>
#include <Pi/FirmwareVolume.h>

// The header that the volume instance copies. A header that the last interrupted write was
// rewriting stays as it is: its copy in the spare area stands for it until the write is finished,
// and the store it covers is left alone too. Otherwise:
// - a header that is wrong only in its checksum, over a sound store, is rewritten and the store
//   kept;
// - any other header that is not valid is rewritten from the template with an empty store behind
//   it, after the whole volume (store, journal and spare area) is erased;
// - a valid header over a store header that is not sound gets the same empty store, after the
//   store's blocks are erased.
// The log says what was lost.
// EFI_WRITE_PROTECTED  A header cannot be made valid.
EFI_STATUS SelectVolumeHeader(const EFI_FIRMWARE_VOLUME_HEADER*& Header);
