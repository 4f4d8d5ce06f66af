// The core's interrupt table: exceptions are dumped and stop the processor, the timer's interrupt
// drives the clock of the boot services.
#pragma once

#include <Base/Types.h>

namespace DxeCore {

// What the common entry saves, lowest address first.
struct INTERRUPT_FRAME {
  UINT64 R15, R14, R13, R12, R11, R10, R9, R8;
  UINT64 Rdi, Rsi, Rbp, Rbx, Rdx, Rcx, Rax;
  UINT64 Vector, ErrorCode;
  UINT64 Rip, Cs, Rflags, Rsp, Ss;  // As the processor pushes them.
};

// Loads the table. Interrupts stay off.
void InstallInterruptTable();

}  // namespace DxeCore
