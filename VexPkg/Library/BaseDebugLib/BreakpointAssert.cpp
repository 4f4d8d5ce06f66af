// For an image that may go on after an assertion, once a debugger resumes it.
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>

void StopAfterAssertion() { CpuBreakpoint(); }
