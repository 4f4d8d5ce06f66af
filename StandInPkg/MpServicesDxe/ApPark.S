// Where the application processors wait while DXE runs: a start-up page below 1 MiB, copied there
// and filled in by the driver, which takes each processor from real-address mode to long mode, on
// a stack of its own, into a halt loop. An MMI may wake the processor; it halts again after.

#define PARK_GDTR 0x00        // 6 bytes: limit and 32-bit base.
#define PARK_LONG_MODE 0x08   // 6 bytes: 32-bit offset and selector of the long-mode code.
#define PARK_CR3 0x10         // 32 bits.
#define PARK_COUNT 0x14       // 32 bits: the processors that have arrived.
#define PARK_STACKS 0x18      // 64 bits: the stacks, one after another.
#define PARK_STACK_SIZE 0x20  // 64 bits.
#define PARK_APIC_IDS 0x28    // 32 bits for each processor, in the order of arrival.
#define MSR_EFER 0xC0000080

  .data
  .balign 16
  .globl gcApParkTemplate
  .hidden gcApParkTemplate
gcApParkTemplate:
  .code16
  cli
  mov %cs, %ax
  mov %ax, %ds
  mov $ApParkData - gcApParkTemplate, %si
  lgdtl PARK_GDTR(%si)
  mov %cr4, %eax
  or $0x20, %eax                    // PAE.
  mov %eax, %cr4
  movl PARK_CR3(%si), %eax
  mov %eax, %cr3
  mov $MSR_EFER, %ecx
  rdmsr
  or $0x100, %eax                   // LME.
  wrmsr
  mov %cr0, %eax
  or $0x80000001, %eax              // PG and PE.
  mov %eax, %cr0
  ljmpl *PARK_LONG_MODE(%si)

  .code64
ApParkLongMode:
  // Relative to this instruction, so that it finds the copy's data.
  lea ApParkData(%rip), %rdi
  mov $1, %eax
  lock xadd %eax, PARK_COUNT(%rdi)
  mov %eax, %r8d                    // This processor's place.
  mov $1, %eax
  cpuid
  shr $24, %ebx                     // The initial APIC ID.
  mov %ebx, PARK_APIC_IDS(%rdi, %r8, 4)
  lea 1(%r8), %rax
  imul PARK_STACK_SIZE(%rdi), %rax
  add PARK_STACKS(%rdi), %rax
  mov %rax, %rsp
1:
  cli
  hlt
  jmp 1b

  .balign 16
ApParkData:
  .skip PARK_APIC_IDS
gcApParkTemplateEnd:

  .globl gcApParkDataOffset
  .hidden gcApParkDataOffset
gcApParkDataOffset:
  .word ApParkData - gcApParkTemplate
  .globl gcApParkLongModeOffset
  .hidden gcApParkLongModeOffset
gcApParkLongModeOffset:
  .word ApParkLongMode - gcApParkTemplate
