// The module-wide state.
#include "IScsiDriver.h"

ISCSI_MODULE_STATE* mPrivate = nullptr;
