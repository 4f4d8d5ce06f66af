// The 256 entries of the core's interrupt table, and the path that they share into C++.

.set kErrorCodeVectors, 0x20227D00

// Each entry is 16 bytes: an error code where the processor pushes none, the vector, a jump.
  .section .text.InterruptEntries, "ax"
  .globl InterruptEntries
  .hidden InterruptEntries
  .p2align 4
InterruptEntries:
  .set vector, 0
  .rept 256
    .p2align 4
    .if vector >= 32 || ((kErrorCodeVectors >> vector) & 1) == 0
      pushq $0
    .endif
    pushq $vector
    jmp CommonInterruptEntry
    .set vector, vector + 1
  .endr

// Saves the general registers as an INTERRUPT_FRAME and the others with FXSAVE, and calls
// HandleInterrupt(frame, FXSAVE area) on a 16-byte aligned stack.
  .section .text.CommonInterruptEntry, "ax"
CommonInterruptEntry:
  cld
  .irp register, rax, rcx, rdx, rbx, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15
    push %\register
  .endr
  mov %rsp, %rbx
  and $-16, %rsp
  sub $512, %rsp
  fxsave64 (%rsp)
  mov %rbx, %rdi
  mov %rsp, %rsi
  call HandleInterrupt
  fxrstor64 (%rsp)
  mov %rbx, %rsp
  .irp register, r15, r14, r13, r12, r11, r10, r9, r8, rdi, rsi, rbp, rbx, rdx, rcx, rax
    pop %\register
  .endr
  add $16, %rsp  // The vector and the error code.
  iretq
