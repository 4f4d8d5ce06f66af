// Storing attempts: "Save Changes", the counters of enabled attempts, and the attempt variables.
#pragma once

#include <Support/PoolPtr.h>

#include "IScsiConfig.h"

// "Attempt %d" as a record of its own; EFI_NOT_FOUND when the variable is missing or not a record
// of that number.
EFI_STATUS IScsiReadAttempt(UINT8 Number, PoolPtr<ISCSI_ATTEMPT_RECORD>& Record);
// Makes the attempt active on the interface, with the ISID drawn from its MAC.
void IScsiTakeInterface(ISCSI_ATTEMPT_RECORD& Attempt, const ISCSI_NIC_RECORD& Nic);
// Checks the page, then stores it into Current and its variable. Each refusal has shown its
// pop-up.
EFI_STATUS IScsiSaveAttempt(const ISCSI_CONFIG_IFR_NVDATA& Page, ISCSI_ATTEMPT_RECORD& Current);
