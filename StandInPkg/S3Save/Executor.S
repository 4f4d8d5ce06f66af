// The boot-script executor of an S3 wake, and its routine that enters a real-mode waking vector.
// The bytes are a template that the driver copies into ACPI NVS, where the operating system leaves
// them alone, and patches at the labels gS3Patch*. Nothing in it refers to an absolute address, so
// it runs wherever the copy lies. No script is run: the platform's PEI module has already set up
// again what a script would restore.

// PEI_S3_RESUME_STATE, which the wake path hands over and which is returned through.
#define STATE_SCRIPT_STATUS 2
#define STATE_RETURN_ENTRY 10
#define STATE_RETURN_STACK 18
#define STATE_TRANSFER_ROUTINE 26
#define SHADOW_SPACE 32  // The callee's home for its four register arguments.

#define CODE16_SELECTOR 0x08
#define DATA16_SELECTOR 0x10
#define MSR_EFER 0xC0000080
#define EFER_LME 0x100
#define CR0_PE 0x1
#define CR0_PG 0x80000000
#define CR4_PAE 0x20
#define REAL_MODE_IDT_LIMIT 0x3FF

.macro global name
  .globl \name
  .hidden \name
\name:
.endm

  .data
  .balign 16

// The executor's entry, called in long mode on its own stack with (RCX ACPI S3 context, RDX resume
// state) in the Microsoft convention. It reports success, names its transfer routine and returns
// as the state says: on ReturnStack, to ReturnEntry with the same two arguments.
global gS3ExecutorTemplate
  movq $0, STATE_SCRIPT_STATUS(%rdx)
  leaq S3TransferRoutine(%rip), %rax
  movq %rax, STATE_TRANSFER_ROUTINE(%rdx)
  movq STATE_RETURN_STACK(%rdx), %rsp
  andq $-16, %rsp
  subq $SHADOW_SPACE, %rsp
  callq *STATE_RETURN_ENTRY(%rdx)
1:
  cli
  hlt
  jmp 1b

// TransferRoutine (RCX waking vector, RDX 0): leaves long mode for real mode and jumps to the
// vector as segment (vector >> 4) and offset (vector & 0xF). It uses no stack and writes only its
// own far pointer, so nothing below 1 MiB changes before the operating system runs.
  .balign 16
global gS3TransferRoutine
S3TransferRoutine:
  cli
  movl %ecx, %eax
  andl $0xF, %eax
  movw %ax, RealModeTarget(%rip)
  shrl $4, %ecx
  movw %cx, RealModeTarget+2(%rip)
  lgdt TransferGdtr(%rip)
  // Compatibility mode first, in a 16-bit segment based at this routine: long mode can be left
  // only from there, and real mode keeps that base until the far jump.
  ljmpl *Compat16Pointer(%rip)

  .code16
Compat16:
  movl %cr0, %eax
  andl $~CR0_PG, %eax
  movl %eax, %cr0
  movl $MSR_EFER, %ecx
  rdmsr
  andl $~EFER_LME, %eax
  wrmsr
  movl %cr4, %eax
  andl $~CR4_PAE, %eax
  movl %eax, %cr4
  // Segments of 64 KiB at 0, which real mode keeps.
  movw $DATA16_SELECTOR, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %fs
  movw %ax, %gs
  movw %ax, %ss
  lidtl %cs:(RealModeIdtr - S3TransferRoutine)
  movl %cr0, %eax
  andl $~CR0_PE, %eax
  movl %eax, %cr0
  ljmpw *%cs:(RealModeTarget - S3TransferRoutine)
  .code64

  .balign 8
global gS3TransferGdt
  .quad 0
// 16-bit code of 64 KiB; the driver writes its base, the routine's address.
global gS3PatchCode16Descriptor
  .quad 0x00009B000000FFFF
  .quad 0x000093000000FFFF  // 16-bit data of 64 KiB at 0.
TransferGdtEnd:

TransferGdtr:
  .word TransferGdtEnd - gS3TransferGdt - 1
// The driver writes the GDT's address here.
global gS3PatchGdtBase
  .quad 0

Compat16Pointer:
  .long Compat16 - S3TransferRoutine
  .word CODE16_SELECTOR

RealModeIdtr:
  .word REAL_MODE_IDT_LIMIT
  .long 0

// Offset, then segment, as a far jump reads them.
RealModeTarget:
  .word 0, 0

global gS3ExecutorTemplateEnd

  .section .note.GNU-stack,"",@progbits
