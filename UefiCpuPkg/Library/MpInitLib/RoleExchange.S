// Two processors trade their contexts: each leaves with the other's registers, descriptor tables and
// stack. Both call this with their own record first; see CPU_EXCHANGE_ROLE_INFO.

.set kState, 0
.set kStackPointer, 8
.set kGdtr, 16
.set kIdtr, 26
.set kStored, 1
.set kLoaded, 2

.section .text.ExchangeProcessorRole, "ax"
.globl ExchangeProcessorRole
.hidden ExchangeProcessorRole
// RCX: this processor's record; RDX: the other's.
ExchangeProcessorRole:
  .irp register, rax, rbx, rcx, rdx, rbp, rdi, rsi, r8, r9, r10, r11, r12, r13, r14, r15
    push %\register
  .endr
  mov %cr0, %rax
  push %rax
  mov %cr4, %rax
  push %rax
  pushfq
  cli

  sgdt kGdtr(%rcx)
  sidt kIdtr(%rcx)
  mov %rsp, kStackPointer(%rcx)
  movb $kStored, kState(%rcx)
1:
  cmpb $kStored, kState(%rdx)
  je 2f
  pause
  jmp 1b
2:
  lgdt kGdtr(%rdx)
  lidt kIdtr(%rdx)
  mov kStackPointer(%rdx), %rsp
  movb $kLoaded, kState(%rdx)
3:
  cmpb $kLoaded, kState(%rcx)
  je 4f
  pause
  jmp 3b
4:
  popfq
  pop %rax
  mov %rax, %cr4
  pop %rax
  mov %rax, %cr0
  .irp register, r15, r14, r13, r12, r11, r10, r9, r8, rsi, rdi, rbp, rdx, rcx, rbx, rax
    pop %\register
  .endr
  ret
