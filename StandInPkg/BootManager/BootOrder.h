// Where the options that a refresh of the automatic options appended go in BootOrder.
#pragma once

#include <span>

#include <Base/Status.h>
#include <Support/PoolVector.h>

namespace BootManager {

// The refresh appends a new device's option at the end of the order, which would leave it behind
// the firmware's own applications: the shell starts and never returns. The options of Added move,
// in their order, in front of the first of Applications in Order when it stands before them; every
// other entry keeps its place. Changed says whether Order changed; EFI_OUT_OF_RESOURCES leaves it
// as it was.
EFI_STATUS PlaceAddedOptions(std::span<const UINT16> Added, std::span<const UINT16> Applications,
                             PoolVector<UINT16>& Order, bool& Changed);

}  // namespace BootManager
