// VMGEXIT, which assemblers know as REP VMMCALL.
#include <Library/VmgExitLib.h>

void IssueVmgExit() { asm volatile(".byte 0xF3, 0x0F, 0x01, 0xD9" : : : "memory"); }
