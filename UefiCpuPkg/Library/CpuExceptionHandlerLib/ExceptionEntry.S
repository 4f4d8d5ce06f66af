// The 32 exception stubs, the entry that saves the whole processor state for DispatchException,
// and the entry by which a handler that was in the IDT before returns into the chain.
//
// There are two flavours, which differ only in how they return to the interrupted code: PEI with
// IRETQ, MM with a far return, because IRETQ would unblock NMIs in SMM.

.set kErrorCodeVectors, 0x20227D00
.set kVmmCommunication, 29
.set kContextSize, 872
.set kCr4DebuggingExtensions, 1 << 3
.set kCr4Osfxsr, 1 << 9

// The frame that the common entry keeps at RBP.
.set kSavedRbp, 0
.set kVector, 8
.set kErrorCode, 16
.set kRip, 24
.set kCs, 32
.set kRflags, 40
.set kRsp, 48
.set kSs, 56

// One stub: PUSH imm8, PUSH RAX, MOVABS RAX, imm64, JMP RAX; 15 bytes.
.macro stub vector, target
  .byte 0x6A, \vector
  push %rax
  movabs $\target, %rax
  jmp *%rax
.endm

.macro flavour name, return
  .section .text.ExceptionStubs\name, "ax"
  .globl ExceptionStubs\name, HookAfterTemplate\name
  .hidden ExceptionStubs\name, HookAfterTemplate\name
ExceptionStubs\name:
  .set vector, 0
  .rept 32
    stub vector, CommonEntry\name
    .set vector, vector + 1
  .endr
HookAfterTemplate\name:
  stub 0, HookAfterEntry\name

CommonEntry\name:
  cli
  // [RSP]: RAX, the vector, then the error code if the processor pushed one, and RIP.
  pop %rax
  xchg %rcx, (%rsp)
  push %rdx
  xor %edx, %edx
  cmp $32, %rcx
  jae 1f
  mov $kErrorCodeVectors, %edx
  shr %cl, %edx
  and $1, %edx
1:
  test %edx, %edx
  pop %rdx
  jnz 2f
  // No error code: put a zero in its place, between the vector and RIP.
  pushq (%rsp)
  movq $0, 8(%rsp)
2:
  xchg %rcx, (%rsp)
  push %rbp
  mov %rsp, %rbp
  // The record lies at 8 modulo 16, so that its FXSAVE area is aligned.
  and $-16, %rsp

  pushq $0  // OldIdtHandler
  pushq $0  // ExceptionDataFlag
  .irp register, r15, r14, r13, r12, r11, r10, r9, r8, rax, rcx, rdx, rbx
    push %\register
  .endr
  pushq kRsp(%rbp)
  pushq kSavedRbp(%rbp)
  push %rsi
  push %rdi
  movzwq kSs(%rbp), %rax
  push %rax
  movzwq kCs(%rbp), %rax
  push %rax
  .irp segment, ds, es, fs, gs
    mov %\segment, %eax
    push %rax
  .endr
  pushq kRip(%rbp)

  // IDTR and GDTR as base and limit.
  .irp table, sidt, sgdt
    xor %eax, %eax
    push %rax
    push %rax
    \table (%rsp)
    xchg 2(%rsp), %rax
    xchg (%rsp), %rax
    xchg 8(%rsp), %rax
  .endr
  xor %eax, %eax
  str %ax
  push %rax
  sldt %ax
  push %rax
  pushq kRflags(%rbp)

  mov %cr8, %rax
  push %rax
  mov %cr4, %rax
  or $(kCr4DebuggingExtensions | kCr4Osfxsr), %rax
  mov %rax, %cr4
  push %rax
  mov %cr3, %rax
  push %rax
  mov %cr2, %rax
  push %rax
  pushq $0  // CR1
  mov %cr0, %rax
  push %rax

  // The #VC handler must not cause a #VC itself, which reading the debug registers would.
  cmpq $kVmmCommunication, kVector(%rbp)
  jne 3f
  .rept 6
    pushq $0
  .endr
  jmp 4f
3:
  .irp register, dr7, dr6, dr3, dr2, dr1, dr0
    mov %\register, %rax
    push %rax
  .endr
4:
  sub $512, %rsp
  fxsave (%rsp)
  pushq kErrorCode(%rbp)

  // The interrupted code may have set the direction flag; the compiler's code expects it clear.
  cld
  mov kVector(%rbp), %rdi
  mov %rsp, %rsi
  sub $8, %rsp
  call DispatchException
  add $8, %rsp

  // Handlers may have changed the registers that are written back here.
  add $8, %rsp  // ExceptionData
  fxrstor (%rsp)
  add $(512 + 6 * 8), %rsp  // The debug registers stay as they are.
  pop %rax
  mov %rax, %cr0
  add $8, %rsp  // CR1
  pop %rax
  mov %rax, %cr2
  pop %rax
  mov %rax, %cr3
  pop %rax
  mov %rax, %cr4
  pop %rax
  mov %rax, %cr8
  popq kRflags(%rbp)
  add $(6 * 8), %rsp  // LDTR, TR, GDTR and IDTR
  popq kRip(%rbp)
  add $16, %rsp  // GS and FS
  pop %rax
  mov %eax, %es
  pop %rax
  mov %eax, %ds
  popq kCs(%rbp)
  popq kSs(%rbp)
  pop %rdi
  pop %rsi
  add $8, %rsp  // RBP, which the frame holds
  popq kRsp(%rbp)
  .irp register, rbx, rdx, rcx, rax, r8, r9, r10, r11, r12, r13, r14, r15
    pop %\register
  .endr

  // [RSP]: ExceptionDataFlag, OldIdtHandler.
  cmpq $0, 8(%rsp)
  je 6f
  cmpq $0, (%rsp)
  je 5f
  // The old handler gets the error code too.
  pushq 8(%rsp)
  popq kVector(%rbp)
  mov %rbp, %rsp
  pop %rbp
  ret
5:
  pushq 8(%rsp)
  popq kErrorCode(%rbp)
  mov %rbp, %rsp
  pop %rbp
  lea 8(%rsp), %rsp
  ret
6:
  mov %rbp, %rsp
  pop %rbp
  lea 16(%rsp), %rsp  // The vector and the error code
  \return

// The old handler returns here, through the copy of the template that names the vector. A frame
// like the processor's goes below the interrupted stack; DispatchException fills it in again.
HookAfterEntry\name:
  // [RSP]: RAX, the vector.
  mov %rsp, %rax
  and $-16, %rsp
  sub $(5 * 8), %rsp
  push %rcx
  push %rdx
  mov 8(%rax), %rcx
  mov $kErrorCodeVectors, %edx
  shr %cl, %edx
  test $1, %edx
  pop %rdx
  pop %rcx
  jz 7f
  pushq $0
7:
  pushq 8(%rax)
  pushq (%rax)
  jmp CommonEntry\name
.endm

.macro interrupt_return
  iretq
.endm

// Restores RFLAGS and returns to CS:RIP on the interrupted stack.
.macro far_return
  push %rax
  push %rbx
  push %rcx
  push %rdx
  // [RSP + 32]: RIP, CS, RFLAGS, RSP. All the stores go at or above RFLAGS.
  mov 32(%rsp), %rax
  mov 40(%rsp), %rbx
  mov 48(%rsp), %rcx
  mov 56(%rsp), %rdx
  mov %rbx, -8(%rdx)
  mov %rax, -16(%rdx)
  mov %rcx, -24(%rdx)
  lea -24(%rdx), %rdx
  mov %rdx, 32(%rsp)
  pop %rdx
  pop %rcx
  pop %rbx
  pop %rax
  mov (%rsp), %rsp
  popfq
  lretq
.endm

flavour Pei, interrupt_return
flavour Mm, far_return
