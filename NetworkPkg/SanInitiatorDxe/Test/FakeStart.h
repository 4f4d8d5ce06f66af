// The controller start that the driver's tests link in place of the real one.
#pragma once

#include "../IScsiAttempt.h"

// The attempt (pool) that the next start loads and logs in with; the start takes it. nullptr: the
// start finds no attempt for its interface and fails.
extern ISCSI_ATTEMPT_RECORD* gFakeStartAttempt;
