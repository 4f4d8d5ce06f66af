// Before DXE the window may not be open yet.
#include <Library/PciLib.h>

UINT64 GetPciExpressWindow() { return 0; }
