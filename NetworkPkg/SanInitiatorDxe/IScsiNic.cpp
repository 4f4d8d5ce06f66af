// Interfaces by index, and attempts that outlive their place in the attempt list while a session
// runs on them.
#include "IScsiNic.h"

#include <Library/AllocationLib.h>

#include "IScsiDriver.h"

namespace {

constexpr UINTN kMaxSessions = 16;

struct HeldAttempt {
  ISCSI_SESSION_RECORD* Session;
  bool Released;  // Out of the list: freed when the session ends.
};

HeldAttempt mHeld[kMaxSessions];

HeldAttempt* HolderOf(const ISCSI_ATTEMPT_RECORD* Attempt) {
  for (HeldAttempt& Held : mHeld) {
    if (Held.Session != nullptr && Held.Session->ConfigData == Attempt) return &Held;
  }
  return nullptr;
}

}  // namespace

void IScsiSessionStarted(ISCSI_SESSION_RECORD& Session) {
  for (HeldAttempt& Held : mHeld) {
    if (Held.Session == nullptr) {
      Held = {&Session, false};
      return;
    }
  }
}

void IScsiSessionEnded(ISCSI_SESSION_RECORD& Session) {
  for (HeldAttempt& Held : mHeld) {
    if (Held.Session != &Session) continue;
    if (Held.Released) ReleasePool(Session.ConfigData);
    if (Held.Released) Session.ConfigData = nullptr;
    Held = {};
  }
}

void IScsiReleaseAttempt(ISCSI_ATTEMPT_RECORD* Attempt) {
  HeldAttempt* Held = HolderOf(Attempt);
  if (Held != nullptr) {
    Held->Released = true;
    return;
  }
  ReleasePool(Attempt);
}
