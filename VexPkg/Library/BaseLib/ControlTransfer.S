// Stack switches, jump buffers and the way out of long mode.

.macro function name
  .section .text.\name, "ax"
  .globl \name
  .hidden \name
\name:
.endm

// RDI entry point, RSI and RDX contexts, RCX top of the stack.
function JumpToNewStack
  lea -32(%rcx), %rsp  // The callee's home area.
  mov %rsi, %rcx
  call *%rdi
  call StopOnNewStack

// Applies an operation to the registers that lie in a JUMP_BUFFER at RCX, all but RSP and RIP.
.macro saved_registers general, vector
  \general %rbx, 0
  .set offset, 16
  .irp register, rbp, rdi, rsi, r12, r13, r14, r15
    \general %\register, offset
    .set offset, offset + 8
  .endr
  .irp number, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    \vector %xmm\number, 88+16*(\number-6)
  .endr
.endm
.macro save_general register, offset
  mov \register, \offset(%rcx)
.endm
.macro save_vector register, offset
  movdqu \register, \offset(%rcx)
.endm
.macro load_general register, offset
  mov \offset(%rcx), \register
.endm
.macro load_vector register, offset
  movdqu \offset(%rcx), \register
.endm
.set kRsp, 8
.set kRip, 72
.set kMxCsr, 80
.set kSsp, 248

function SetJump
  push %rcx
  sub $32, %rsp
  call CheckJumpBuffer
  add $32, %rsp
  pop %rcx
  saved_registers save_general, save_vector
  stmxcsr kMxCsr(%rcx)
  movq $0, kSsp(%rcx)
  lea 8(%rsp), %rax
  mov %rax, kRsp(%rcx)
  mov (%rsp), %rax
  mov %rax, kRip(%rcx)
  xor %eax, %eax
  ret

function ResumeFromJumpBuffer
  saved_registers load_general, load_vector
  ldmxcsr kMxCsr(%rcx)
  mov kRsp(%rcx), %rsp
  mov %rdx, %rax
  jmp *kRip(%rcx)

// RDI code segment, RSI entry point, RDX and RCX contexts, R8 top of the stack. This image may lie
// above 4 GiB, so the 32-bit tail runs from a copy on the new stack.
function LeaveLongMode
  cli
  mov %rdi, %rax
  mov %rsi, %rbx
  mov %rcx, %rbp
  mov $(2f - 1f), %ecx
  sub %rcx, %r8
  mov %r8, %rdi
  lea 1f(%rip), %rsi
  rep movsb
  mov %rdx, %rsi
  mov %r8, %rsp
  push %rax
  push %r8
  lretq

  .balign 4
  .code32
1:
  mov %cr0, %eax
  btr $31, %eax  // PG
  mov %eax, %cr0
  mov $0xC0000080, %ecx  // EFER
  rdmsr
  btr $8, %eax  // LME
  wrmsr
  mov %cr4, %eax
  btr $5, %eax  // PAE
  mov %eax, %cr4
  push %ebp
  push %esi
  call *%ebx
3:
  hlt
  jmp 3b
  .balign 4
2:
  .code64

.section .note.GNU-stack, "", @progbits
