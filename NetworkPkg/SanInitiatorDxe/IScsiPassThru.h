// The extended SCSI pass-thru protocol of a controller with a logged-in session: one target (id 0)
// with one logical unit, the attempt's boot LUN. A request that fails is run once more after a
// fresh login.
#pragma once

#include <Protocol/ExtScsiPassThru.h>

#include "IScsiDriver.h"

// Copied into each controller record, whose ExtScsiPassThruMode the copy's Mode then points at.
extern const EFI_EXT_SCSI_PASS_THRU_PROTOCOL gIScsiExtScsiPassThruTemplate;

// Mode values of every controller.
inline constexpr UINT32 kIScsiPassThruAdapterId = 2;
inline constexpr UINT32 kIScsiPassThruIoAlign = 4;

// Fills the controller's pass-thru and its mode.
void IScsiInitPassThru(ISCSI_CONTROLLER_RECORD& Private);
