// The texts of "%r".
#pragma once

#include <Base/Status.h>

// nullptr for a status that has none.
const CHAR8* GetStatusText(EFI_STATUS Status);
