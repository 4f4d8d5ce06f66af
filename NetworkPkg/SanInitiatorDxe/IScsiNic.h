// The network interfaces that the initiator has seen, as the form lists them, and the sessions
// that hold an attempt while they run.
#pragma once

#include <Base/Status.h>
#include <Library/ListLib.h>
#include <Uefi/NetworkAddress.h>

#include "IScsiAttempt.h"
#include "IScsiDriver.h"

struct ISCSI_SESSION_RECORD;

// A running session keeps its attempt: the form's deletion hands the record over instead of freeing
// it, and the session's end frees it.
void IScsiSessionStarted(ISCSI_SESSION_RECORD& Session);
void IScsiSessionEnded(ISCSI_SESSION_RECORD& Session);
// Frees an attempt that no running session uses; one that a session uses is freed when it ends.
void IScsiReleaseAttempt(ISCSI_ATTEMPT_RECORD* Attempt);
