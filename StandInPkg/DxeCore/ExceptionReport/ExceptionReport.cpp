// The exception report of images that link no exception library: the vector, the error code and
// the registers, on the debug port. The library's report, where it is linked, comes first.
#include <Library/CpuExceptionHandlerLib.h>
#include <Library/DebugLib.h>

void ReportUnhandledException(EFI_EXCEPTION_TYPE Vector, const EFI_SYSTEM_CONTEXT_X64& Context) {
  WriteDebugMessage(DEBUG_ERROR, "!!!! X64 Exception Type - %02x  ExceptionData - %016lx !!!!\n",
                    Vector, Context.ExceptionData);
  WriteDebugMessage(DEBUG_ERROR, "RIP  - %016lx, CS  - %016lx, RFLAGS - %016lx\n", Context.Rip,
                    Context.Cs, Context.Rflags);
  WriteDebugMessage(DEBUG_ERROR, "RAX  - %016lx, RCX - %016lx, RDX - %016lx\n", Context.Rax,
                    Context.Rcx, Context.Rdx);
  WriteDebugMessage(DEBUG_ERROR, "RBX  - %016lx, RSP - %016lx, RBP - %016lx\n", Context.Rbx,
                    Context.Rsp, Context.Rbp);
  WriteDebugMessage(DEBUG_ERROR, "RSI  - %016lx, RDI - %016lx, CR2 - %016lx\n", Context.Rsi,
                    Context.Rdi, Context.Cr2);
}
