// The machine code that runs where C++ cannot: the entry of each processor's MMIs, and the first
// MMI of each processor, which moves its SMBASE. The bytes are templates that the driver patches at
// the labels named gPatch*, each of which marks the end of an instruction whose immediate operand
// is filled in. They lie in a writable section, and refer to nothing by a 16- or 32-bit absolute
// address: the entry template runs at every processor's SMBASE + 0x8000, and the relocation code
// where the image lies.

#include <Register/FlatGdt.h>

#define MSR_EFER 0xC0000080
#define MSR_IA32_MISC_ENABLE 0x1A0
#define EFER_LME 0x100
#define EFER_NXE 0x800
#define MISC_ENABLE_XD_DISABLE_HIGH 0x4  // Bit 34, in the high half.
#define CODE32_SELECTOR 0x08
#define DATA32_SELECTOR 0x20
#define TSS_SELECTOR 0x40
#define SMM_DESCRIPTOR 0xFB00
#define SMM_DESCRIPTOR_DATA_SELECTOR (SMM_DESCRIPTOR + 0x10)
#define SMM_DESCRIPTOR_STACK_SELECTOR (SMM_DESCRIPTOR + 0x12)
#define SMM_DESCRIPTOR_OTHER_SELECTOR (SMM_DESCRIPTOR + 0x14)
#define SMM_DESCRIPTOR_GDT_BASE (SMM_DESCRIPTOR + 0x30)
#define SMM_DESCRIPTOR_GDT_SIZE (SMM_DESCRIPTOR + 0x38)
#define SMI_ENTRY_OFFSET 0x8000

.macro global name
  .globl \name
  .hidden \name
\name:
.endm

// Fills the return-stack buffer with harmless entries before RSM: 32 calls, whose return
// addresses are then dropped.
.macro fill_return_stack
  mov $16, %ecx
1:
  call 2f
3:
  pause
  lfence
  jmp 3b
2:
  call 4f
5:
  pause
  lfence
  jmp 5b
4:
  dec %ecx
  jnz 1b
  add $0x100, %rsp
.endm

  .data

// The entry of every MMI, copied to SMBASE + 0x8000 of each processor. It starts in real-address
// mode with CS based at SMBASE.
  .balign 16
global gcSmiHandlerTemplate
  .code16
  movl $0x12345678, %edi            // The processor's SMBASE.
global gPatchSmbase
  mov $(SmiGdtDescriptor - gcSmiHandlerTemplate + SMI_ENTRY_OFFSET), %bx
  movw %cs:SMM_DESCRIPTOR_GDT_SIZE, %ax
  dec %ax
  movw %ax, %cs:(%bx)
  movl %cs:SMM_DESCRIPTOR_GDT_BASE, %eax
  movl %eax, %cs:2(%bx)
  lgdtl %cs:(%bx)
  lea (SmiProtectedMode - gcSmiHandlerTemplate + SMI_ENTRY_OFFSET)(%edi), %eax
  movl %eax, %cs:(SmiFarPointer - SmiGdtDescriptor)(%bx)
  mov %cr0, %eax
  and $0x9FFAFFF3, %eax             // No CD, NW, AM, WP, TS or EM.
  or $0x23, %eax                    // PE, MP and NE.
  mov %eax, %cr0
  ljmpl *%cs:(SmiFarPointer - SmiGdtDescriptor)(%bx)

  .code32
SmiProtectedMode:
  mov $DATA32_SELECTOR, %ax
  mov %ax, %ds
  mov %ax, %es
  mov %ax, %fs
  mov %ax, %gs
  mov %ax, %ss
  mov $0x12345678, %esp             // The top of the processor's stack, less its slot number.
global gPatchSmiStack
  mov $0x12345678, %eax             // The MM page tables.
global gPatchSmiCr3
  mov %eax, %cr3
  mov $0x668, %eax                  // DE, PAE, MCE, OSFXSR and OSXMMEXCPT.
  mov $0, %cl
global gPatch5LevelPaging
  test %cl, %cl
  jz 1f
  or $0x1000, %eax                  // LA57.
1:
  mov %eax, %cr4
  mov SMM_DESCRIPTOR_GDT_BASE(%edi), %eax
  movb $0x89, (TSS_SELECTOR + 5)(%eax)  // Available again, so that LTR takes it.
  mov $TSS_SELECTOR, %ax
  ltr %ax

  // The high half of IA32_MISC_ENABLE as it was, or 0, stays on the stack until RSM.
  sub $8, %esp
  movl $0, (%esp)
  movl $0, 4(%esp)
  mov $1, %cl
global gPatchXdSupported
  test %cl, %cl
  jz SmiNoXd
  mov $1, %cl
global gPatchMsrIa32MiscEnableSupported
  test %cl, %cl
  jz SmiEnableNx
  mov $MSR_IA32_MISC_ENABLE, %ecx
  rdmsr
  mov %edx, (%esp)
  test $MISC_ENABLE_XD_DISABLE_HIGH, %edx
  jz SmiEnableNx
  and $~MISC_ENABLE_XD_DISABLE_HIGH, %edx
  wrmsr
SmiEnableNx:
  mov $MSR_EFER, %ecx
  rdmsr
  or $EFER_NXE, %eax
  wrmsr
SmiNoXd:
  mov $MSR_EFER, %ecx
  rdmsr
  or $EFER_LME, %eax
  wrmsr
  mov %cr0, %eax
  or $0x80010023, %eax              // PG, WP, NE, MP and PE.
  mov %eax, %cr0
  lea (SmiLongMode - gcSmiHandlerTemplate + SMI_ENTRY_OFFSET)(%edi), %eax
  push $GDT_CODE64_SELECTOR
  push %eax
  lret

  .code64
SmiLongMode:
  movabs $0x123456789ABCDEF0, %rax  // The SMI IDT's descriptor.
global gPatchSmiIdtr
  lidt (%rax)
  movzwl SMM_DESCRIPTOR_DATA_SELECTOR(%rdi), %eax
  mov %eax, %ds
  movzwl SMM_DESCRIPTOR_OTHER_SELECTOR(%rdi), %eax
  mov %eax, %es
  mov %eax, %fs
  mov %eax, %gs
  movzwl SMM_DESCRIPTOR_STACK_SELECTOR(%rdi), %eax
  mov %eax, %ss
  mov 8(%rsp), %rbx                 // The slot number.

  mov %rsp, %rsi
  sub $512, %rsp
  and $-16, %rsp
  fxsave (%rsp)
  sub $32, %rsp
  mov %rbx, %rcx
  movabs $0x123456789ABCDEF0, %rax  // SmiRendezvous.
global gPatchSmiRendezvous
  call *%rax
  add $32, %rsp
  fxrstor (%rsp)
  mov %rsi, %rsp

  mov (%rsp), %edx
  test $MISC_ENABLE_XD_DISABLE_HIGH, %edx
  jz 1f
  mov $MSR_IA32_MISC_ENABLE, %ecx
  rdmsr
  or $MISC_ENABLE_XD_DISABLE_HIGH, %edx
  wrmsr
1:
  fill_return_stack
  rsm

  .balign 8
SmiGdtDescriptor:
  .word 0
  .long 0
SmiFarPointer:
  .long 0
  .word CODE32_SELECTOR
gcSmiHandlerTemplateEnd:
global gcSmiHandlerSize
  .word gcSmiHandlerTemplateEnd - gcSmiHandlerTemplate

// The first MMI of a processor enters here, at the default SMBASE 0x30000 + 0x8000, with CS based
// at 0x30000. It jumps to the relocation code, whose address the driver puts at offset 0x10.
  .balign 16
global gcSmmInitTemplate
  .code16
  movl %cs:(SMI_ENTRY_OFFSET + 0x10), %ebp
  sub $0x30000, %ebp
  jmpl *%ebp
  .org gcSmmInitTemplate + 0x10
global gSmmInitStartupAddress
  .quad 0
gcSmmInitTemplateEnd:
global gcSmmInitSize
  .word gcSmmInitTemplateEnd - gcSmmInitTemplate

// The relocation code, run in place. Its 16-bit part stays within one page: real-address code at
// an EIP above 0xFFFF goes astray when it crosses a page boundary. EBP holds its address less the
// default SMBASE, and the GDT's descriptor lies right before it.
  .balign 256
  .skip 246
global gcSmmJmpGdtr
  .word 0
  .quad 0
global gcSmmStartup
  mov $0x80000001, %eax
  cpuid
  mov %edx, %ebx                    // Whether NX exists: bit 20.
  mov $0x12345678, %eax
global gPatchSmmCr3
  mov %eax, %cr3
  lgdtl %cs:-10(%ebp)
  mov $0x12345678, %eax
global gPatchSmmCr4
  or $0x200, %eax                   // OSFXSR.
  mov %eax, %cr4
  mov $MSR_EFER, %ecx
  rdmsr
  or $EFER_LME, %eax
  bt $20, %ebx
  jnc 1f
  or $EFER_NXE, %eax
1:
  wrmsr
  mov $0x12345678, %eax
global gPatchSmmCr0
  mov %eax, %cr0
  .byte 0x66, 0xEA                  // A far jump to the long-mode label.
  .long 0
global gPatchSmmStartupJump
  .word GDT_CODE64_SELECTOR

  .code64
global gcSmmStartupLongMode
  movabs $0x123456789ABCDEF0, %rsp  // The top of processor 0's stack, which all share in turn.
global gPatchSmmInitStack
  and $-16, %rsp
  sub $96, %rsp
  movdqu %xmm0, 0(%rsp)
  movdqu %xmm1, 16(%rsp)
  movdqu %xmm2, 32(%rsp)
  movdqu %xmm3, 48(%rsp)
  movdqu %xmm4, 64(%rsp)
  movdqu %xmm5, 80(%rsp)
  sub $32, %rsp
  call RelocationSmiHandler
  add $32, %rsp
  movdqu 0(%rsp), %xmm0
  movdqu 16(%rsp), %xmm1
  movdqu 32(%rsp), %xmm2
  movdqu 48(%rsp), %xmm3
  movdqu 64(%rsp), %xmm4
  movdqu 80(%rsp), %xmm5
  add $96, %rsp
  fill_return_stack
  rsm

// Where a relocated processor goes after its RSM: it marks itself rebased and returns to what it
// was interrupted in. It reads the return address before it sets the flag, since the next
// processor's relocation may take the cell once the flag is set.
  .code64
global gcSmmRebasedStub64
  push %rax
  pushq gSmmReturnAddress(%rip)
  mov gSmmRebasedFlag(%rip), %rax
  movb $1, (%rax)
  mov 8(%rsp), %rax
  ret $8

  .code32
global gcSmmRebasedStub32
  push %eax
  .byte 0xFF, 0x35                  // Push the return address from its cell.
  .long 0
global gPatchReturnCell32
  mov $0x12345678, %eax             // The processor's rebased flag.
global gPatchRebasedFlag32
  movb $1, (%eax)
  mov 4(%esp), %eax
  ret $4
  .code64
