// A call on another stack, which returns.

  .section .text.CryptCallOnStack, "ax"
  .globl CryptCallOnStack
  .hidden CryptCallOnStack
// RDI routine, RSI its context, RDX top of the new stack (16-byte aligned).
CryptCallOnStack:
  push %rbp
  mov %rsp, %rbp
  mov %rdx, %rsp
  mov %rdi, %rax
  mov %rsi, %rdi
  call *%rax
  mov %rbp, %rsp
  pop %rbp
  ret
