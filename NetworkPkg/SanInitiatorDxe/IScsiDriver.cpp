// The module-wide state and its lookups.
#include "IScsiDriver.h"

#include <Support/List.h>

// Holds the state shared by the whole module; the lookups below walk its lists and return the
// first match. They dereference this pointer unchecked, so the state must be allocated first.
ISCSI_MODULE_STATE* mPrivate = nullptr;

ISCSI_NIC_RECORD* IScsiFindNicByIndex(UINT8 NicIndex) {
  for (ISCSI_NIC_RECORD& Nic : ListRange<&ISCSI_NIC_RECORD::Link>{mPrivate->NicInfoList}) {
    if (Nic.NicIndex == NicIndex) return &Nic;
  }
  return nullptr;
}

ISCSI_ATTEMPT_RECORD* IScsiFindAttemptByIndex(UINT8 AttemptConfigIndex) {
  for (ISCSI_ATTEMPT_RECORD& Attempt :
       ListRange<&ISCSI_ATTEMPT_RECORD::Link>{mPrivate->AttemptConfigs}) {
    if (Attempt.AttemptConfigIndex == AttemptConfigIndex) return &Attempt;
  }
  return nullptr;
}
